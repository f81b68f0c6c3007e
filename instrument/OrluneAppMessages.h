#pragma once
// The instrument's side of the application messages: the dispatcher, and the
// operations it needs implemented on Orlune's members. Orlune holds one and
// forwards its page hooks to it (OnMessage, OnMessageFromWebView). Main thread only.
#include "instrument/AppMessages.h"

class Orlune;

namespace orl {

class OrluneAppMessages : public AppMessageHost {
public:
    explicit OrluneAppMessages(Orlune& plug) : mPlug(plug), mDispatcher(*this) {}

    // Main thread: Orlune::OnMessage.
    bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* data)
    {
        return mDispatcher.OnMessage(msgTag, ctrlTag, dataSize, data);
    }
    // Main thread: Orlune::OnMessageFromWebView. The framework's own key
    // messages are dropped; everything else goes to the page protocol.
    void OnMessageFromWebView(const char* json);

    AppMessageDispatcher& dispatcher() { return mDispatcher; }

    void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* data) override;
    int GetEditorWidth() const override;
    int GetEditorHeight() const override;
    void ConstrainEditorSize(int& width, int& height) const override;
    void EditorResizeFromUI(int width, int height) override;
    void BeginActualEditorSizeTracking() override;
    void SetUIState(const std::string& text) override;
    void SetExpandedTones(bool expanded) override;
    void UpdateEditorSizeConstraintsForExpandedState() override;
    void SaveUIPrefsToDisk(const std::string& text) override;
    void ClearUIPrefs() override;
    void SyncKnobModeFromUIPrefs() override;
    void HandlePresetAction(const std::string& text) override;
    void HandleMidiPortSelect(const std::string& text) override;
    void SendMidiPortListToWeb(const std::string& failedDirection, const std::string& failedName) override;
    void HandleMidiLearnMessage(const void* data, int size) override;
    void SendInitialStateToUI() override;
    int HostId() const override;
    void* KeyForwardingView() const override;

protected:
    Orlune& mPlug;

private:
    AppMessageDispatcher mDispatcher;
};

} // namespace orl
