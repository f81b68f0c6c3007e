#pragma once
// The editor delegate whose editor is a web page in an IWebView. It parses the
// page's messages ("SPVFUI", "BPCFUI", "EPCFUI", "SAMFUI", "SMMFUI",
// "SKPFUI") and reaches the page through five script calls ("SPVFD",
// "SCVFD", "SCMFD", "SAMFD", "SMMFD"), each cut to the maximum script
// length. A cut call cannot run in the page: every cut is logged, and an
// application message that answers a page's request is replaced by a short
// error answer the page can show.
// Main thread only.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/IEditorDelegate.h"
#include "platform/IWebView.h"

namespace plugin {

class WebViewEditorDelegate : public IEditorDelegate, public IWebView {
public:
    static constexpr int kDefaultMaxJSStringLength = 8192;
    // A script limit that holds the patch library's largest page messages
    // whole: the library snapshot of 10,000 patches with names, tags and
    // summaries measures about 2.5 MB as a script (about 250 bytes a patch
    // with three tags; the library's page test measures it), and patch
    // documents read for the page about 12 KB each. Over eight times the
    // snapshot's size leaves room for long names and many tags.
    static constexpr int kLargePageMessageScriptLength = 32 * 1024 * 1024;

    explicit WebViewEditorDelegate(int nParams);
    ~WebViewEditorDelegate() override;

    // --- editor window ---
    // Opens the web view at the editor size (which runs the editor-init
    // function once the view is ready), then runs the editor-init function
    // once more; returns the platform view.
    void* OpenWindow(void* parent) override;
    void CloseWindow() override;
    void OnParentWindowResize(int width, int height) override;
    // Resizes the web view, then asks the host (EditorResizeFromUI(w, h, true)).
    bool Resize(int width, int height);
    void ResizeWebViewAndHelper(float width, float height);
    // The platform view OpenWindow returned, null before.
    void* GetHelperView() const { return mHelperView; }

    // --- plug-in to page ---
    // Sends nothing when the page already shows this value for ctrlTag.
    void SendControlValueFromDelegate(int ctrlTag, double normalizedValue) override;
    void SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* pData) override;
    void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData) override;
    // Any thread: the script that SendArbitraryMsgFromDelegate evaluates for
    // text, made ahead (a megabyte message made off the main thread spares
    // it the work and the fresh memory).
    static std::string ArbitraryMsgScript(int msgTag, const std::string& text);
    // The message text, sent with its script from ArbitraryMsgScript(msgTag, text).
    void SendArbitraryMsgWithScript(int msgTag, const std::string& text, const std::string& script);
    void SendMidiMsgFromDelegate(const IMidiMsg& msg) override;
    void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) override;
    // The compact UTF-8 dump of json as application message -1.
    void SendJSONFromDelegate(const nlohmann::json& json);

    bool OnKeyDown(const IKeyPress&) override { return false; }
    bool OnKeyUp(const IKeyPress&) override { return false; }

    // --- web view ---
    void OnMessageFromWebView(const char* json) override;
    void OnWebViewReady() override;
    // Sends the parameter list ({"id":"params","params":[...]}, ParamList.h), then OnUIOpen();
    // control values are all sent again from then on.
    void OnWebContentLoaded() override;
    bool FindBundleResource(const char* fileName, const char* ext, WDL_String& path, const char* bundleID) override;

    void SetMaxJSStringLength(int length) { mMaxJSStringLength = length > 0 ? length : 0; }
    int GetMaxJSStringLength() const { return mMaxJSStringLength; }
    void SetEditorInitFunc(std::function<void()> func) { mEditorInitFunc = std::move(func); }

    static IKeyPress ConvertToIKeyPress(unsigned int keyCode, const char* utf8, bool shift, bool ctrl, bool alt);
    static int DOMKeyToVirtualKey(unsigned int keyCode);

private:
    // Evaluates the script when it fits the maximum script length. Else logs
    // the cut with what (e.g. "SAMFD 203"), sends the cut script only when
    // cutIfTooLong, and returns false.
    bool EvaluateScript(const std::string& script, const char* what, bool cutIfTooLong = true);
    // Application message msgTag (the data) by its script.
    void SendArbitraryMsgScript(int msgTag, int dataSize, const void* pData, const std::string& script);

    // Control values the page shows (the meters, every 20 ms): a value equal
    // to the one shown is not sent again. Forgotten when a page loads.
    static constexpr int kShownControls = 16;
    void ForgetShownControlValues();

    int mMaxJSStringLength = kDefaultMaxJSStringLength;
    std::array<double, kShownControls> mShownControlValues{};
    std::function<void()> mEditorInitFunc;
    void* mHelperView = nullptr;
};

} // namespace plugin
