/*
 * Carries out on the plugin what the message dispatcher asks for through the AppMessageHost
 * interface, so the dispatcher needs no knowledge of Orlune itself. Nearly every method is a
 * single forward to mPlug and keeps no state of its own. Text from the page takes the other
 * direction: Orlune hands it in, framework key messages are filtered out, and the rest goes to the
 * base class's page protocol.
 */
#include "instrument/OrluneAppMessages.h"

#include "framework/Logger.h"
#include "instrument/EditorViewSize.h"
#include "instrument/Orlune.h"

namespace orl {

// The base class is named in the call to bypass virtual dispatch. A plain call would reach
// Orlune's override, which calls back here, and the two would recurse without end.
void OrluneAppMessages::OnMessageFromWebView(const char* json)
{
    if (IsFrameworkKeyMessage(json)) return;
    // The page protocol itself, not Orlune's override (which forwards here).
    mPlug.plugin::WebViewEditorDelegate::OnMessageFromWebView(json);
}

void OrluneAppMessages::SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* data)
{
    mPlug.SendArbitraryMsgFromDelegate(msgTag, dataSize, data);
}

int OrluneAppMessages::GetEditorWidth() const
{
    return mPlug.GetEditorWidth();
}

int OrluneAppMessages::GetEditorHeight() const
{
    return mPlug.GetEditorHeight();
}

// Corrects width and height in place. The bool that tells whether they already fitted is dropped,
// so a caller has to compare the values to notice a change.
void OrluneAppMessages::ConstrainEditorSize(int& width, int& height) const
{
    mPlug.ConstrainEditorResize(width, height);
}

void OrluneAppMessages::EditorResizeFromUI(int width, int height)
{
    mPlug.EditorResizeFromUI(width, height, true);
}

void OrluneAppMessages::BeginActualEditorSizeTracking()
{
    mPlug.BeginActualEditorSizeTracking();
}

void OrluneAppMessages::SetUIState(const std::string& text)
{
    mPlug.setUIState(text);
}

void OrluneAppMessages::SetExpandedTones(bool expanded)
{
    mPlug.setExpandedTones(expanded);
}

void OrluneAppMessages::UpdateEditorSizeConstraintsForExpandedState()
{
    mPlug.UpdateEditorSizeConstraintsForExpandedState();
}

void OrluneAppMessages::SaveUIPrefsToDisk(const std::string& text)
{
    mPlug.SaveUIPrefsToDisk(text);
}

void OrluneAppMessages::ClearUIPrefs()
{
    mPlug.ClearUIPrefs();
}

void OrluneAppMessages::SyncKnobModeFromUIPrefs()
{
    mPlug.SyncKnobModeFromUIPrefs();
}

void OrluneAppMessages::HandlePresetAction(const std::string& text)
{
    mPlug.HandlePresetAction(text);
}

void OrluneAppMessages::HandleMidiPortSelect(const std::string& text)
{
    mPlug.HandleMidiPortSelect(text);
}

void OrluneAppMessages::SendMidiPortListToWeb(const std::string& failedDirection, const std::string& failedName)
{
    mPlug.SendMidiPortListToWeb(failedDirection, failedName);
}

void OrluneAppMessages::HandleMidiLearnMessage(const void* data, int size)
{
    mPlug.HandleMidiLearnMessage(data, size);
}

void OrluneAppMessages::SendInitialStateToUI()
{
    mPlug.SendInitialStateToUI();
}

int OrluneAppMessages::HostId() const
{
    // Passed as a plain int, which keeps the framework's host type out of the interface.
    return static_cast<int>(mPlug.GetHost());
}

void* OrluneAppMessages::KeyForwardingView() const
{
    // Keys go to the host's window that holds the editor, not to the view's handle.
    return reinterpret_cast<void*>(orl::HostEditorWindow(mPlug.GetHelperView()));
}

} // namespace orl
