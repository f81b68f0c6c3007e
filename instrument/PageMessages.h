#pragma once
// Messages to the instrument's page. Main thread.
#include <string>

#include <nlohmann/json.hpp>

#include "framework/IEditorDelegate.h"
#include "instrument/AppMessages.h"
#include "params/ParamIds.h"

namespace orl {

// Sends the page the compact text of a JSON value as an application message.
inline void SendJsonToPage(plugin::IEditorDelegate& plug, AppMessageTag tag, const nlohmann::json& value)
{
    SendJsonToWeb(plug, tag, value);
}

} // namespace orl
