#pragma once
// What the instrument and its effects build do alike on the main thread: the
// page's parameter values (message 207), its UI state and preferences, the
// viewport probe of the state push, the pump's meters and its log of resets.
#include <string>

#include "framework/WebViewEditorDelegate.h"
#include "instrument/InstrumentEngine.h"
#include "instrument/ParamValues.h"

namespace orl {

// Message 207 with one parameter's plain value.
void SendParamValueToPage(plugin::IEditorDelegate& page, int paramIdx, double value);
// Message 207 with the plain values of parameters 0 .. count-1.
void SendAllParamValuesToPage(plugin::IEditorDelegate& page, const ParamValues& params, int count);
// Message 201 with the page's UI state, or the log line that there is none.
void SendUIStateToPage(plugin::IEditorDelegate& page, const std::string& uiState);
// Message 205 with the UI preferences, or the log line that there are none.
void SendUIPrefsToPage(plugin::IEditorDelegate& page, const std::string& uiPrefs);
// The page describes its viewport for the log; nothing waits for it.
void ProbePageViewport(plugin::WebViewEditorDelegate& page);

// The resets the audio thread noted since the last tick, logged.
void LogResetNotes(InstrumentEngine& engine);
// The meters' values to the page: the peaks (decayed as they are taken), the
// controllers and the tempo.
void SendMetersToPage(plugin::IEditorDelegate& page, InstrumentEngine& engine, double tempo);

} // namespace orl
