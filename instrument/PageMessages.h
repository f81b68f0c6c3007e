#pragma once
// Messages to the instrument's page. Main thread.
#include <string>

#include <nlohmann/json.hpp>

#include "framework/IEditorDelegate.h"
#include "instrument/ParamIds.h"

namespace orl {

// Sends the page the compact text of a JSON value as an application message.
inline void SendJsonToPage(plugin::IEditorDelegate& plug, PageTag tag, const nlohmann::json& value)
{
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    plug.SendArbitraryMsgFromDelegate(tag, static_cast<int>(text.size()), text.data());
}

} // namespace orl
