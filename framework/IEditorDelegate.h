#pragma once
// The editor-side base of the plug-in object: it owns the parameter objects,
// keeps the editor size and its limits, and carries the messages between the
// editor and the plug-in. Every operation runs on the main thread unless its
// comment says otherwise. WebViewEditorDelegate puts a web page behind it.
#include "framework/EParamSource.h"
#include "framework/IByteChunk.h"
#include "framework/IKeyPress.h"
#include "framework/IMidiMsg.h"
#include "framework/IParam.h"
#include "platform/WDL_PtrList.h"

namespace plugin {

class IEditorDelegate {
public:
    // Creates nParams default parameters in index order.
    explicit IEditorDelegate(int nParams);
    virtual ~IEditorDelegate();
    IEditorDelegate(const IEditorDelegate&) = delete;
    IEditorDelegate& operator=(const IEditorDelegate&) = delete;

    // --- editor window ---
    virtual void* OpenWindow(void* parent);
    virtual void CloseWindow();
    virtual void OnParentWindowResize(int width, int height);
    // Pushes every parameter's normalized value to the editor.
    virtual void OnUIOpen();
    virtual void OnUIClose() {}

    // --- notifications ---
    // Any thread that changes a parameter (audio thread for host automation):
    // forwards to OnParamChange(idx).
    virtual void OnParamChange(int paramIdx, EParamSource source, int sampleOffset = -1);
    virtual void OnParamChange(int /*paramIdx*/) {}
    // After a change made from the user interface.
    virtual void OnParamChangeUI(int /*paramIdx*/, EParamSource /*source*/) {}
    // Every parameter: OnParamChange(i, source, -1), then OnParamChangeUI(i, source).
    virtual void OnParamReset(EParamSource source);
    virtual void OnMidiMsgUI(const IMidiMsg& /*msg*/) {}
    virtual void OnSysexMsgUI(const ISysEx& /*msg*/) {}
    // Application messages from the editor; true when handled.
    virtual bool OnMessage(int /*msgTag*/, int /*ctrlTag*/, int /*dataSize*/, const void* /*pData*/) { return false; }
    // After a state or preset was loaded: pushes every parameter to the editor.
    virtual void OnRestoreState();
    virtual bool OnKeyDown(const IKeyPress& /*key*/) { return false; }
    virtual bool OnKeyUp(const IKeyPress& /*key*/) { return false; }

    // --- plug-in to editor ---
    virtual void SendControlValueFromDelegate(int /*ctrlTag*/, double /*normalizedValue*/) {}
    virtual void SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* pData);
    virtual void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData);
    virtual void SendMidiMsgFromDelegate(const IMidiMsg& msg);
    virtual void SendSysexMsgFromDelegate(const ISysEx& msg);
    virtual void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized);

    // --- editor to plug-in (the API base implements these for the host) ---
    virtual void DirtyParametersFromUI() {}
    // Something the state keeps beyond the parameters changed (a port
    // chosen): the host is told the project has unsaved changes, and nothing
    // else is reported.
    virtual void InformHostOfStateChangeFromUI() {}
    virtual void BeginInformHostOfParamChangeFromUI(int paramIdx) = 0;
    // Sets the parameter from the normalized value, then OnParamChangeUI(idx, kUI).
    virtual void SendParameterValueFromUI(int paramIdx, double normalizedValue);
    virtual void EndInformHostOfParamChangeFromUI(int paramIdx) = 0;
    virtual bool EditorResizeFromUI(int /*width*/, int /*height*/, bool /*needsPlatformResize*/) { return false; }
    virtual void SendMidiMsgFromUI(const IMidiMsg& /*msg*/) {}
    virtual void SendSysexMsgFromUI(const ISysEx& /*msg*/) {}
    virtual void SendArbitraryMsgFromUI(int /*msgTag*/, int /*ctrlTag*/, int /*dataSize*/, const void* /*pData*/) {}
    virtual void DeferMidiMsg(const IMidiMsg& /*msg*/) {}
    virtual void DeferSysexMsg(const ISysEx& /*msg*/) {}

    // True when the size lies within the limits; otherwise clamps it and
    // returns false.
    virtual bool ConstrainEditorResize(int& width, int& height) const;
    virtual bool SerializeEditorState(IByteChunk& /*chunk*/) const { return true; }
    virtual int UnserializeEditorState(const IByteChunk& /*chunk*/, int startPos) { return startPos; }
    virtual void SetScreenScale(float /*scale*/) {}

    // --- parameters ---
    int NParams() const { return mParams.GetSize(); }
    // nullptr outside 0..NParams() - 1.
    IParam* GetParam(int paramIdx) const { return mParams.Get(paramIdx); }

    // --- editor size ---
    int GetEditorWidth() const { return mEditorWidth; }
    int GetEditorHeight() const { return mEditorHeight; }
    void SetEditorSize(int width, int height)
    {
        mEditorWidth = width;
        mEditorHeight = height;
    }
    // Each pair is stored in order, smaller first.
    void SetSizeConstraints(int widthLo, int widthHi, int heightLo, int heightHi);
    int GetMinWidth() const { return mMinWidth; }
    int GetMaxWidth() const { return mMaxWidth; }
    int GetMinHeight() const { return mMinHeight; }
    int GetMaxHeight() const { return mMaxHeight; }

protected:
    WDL_PtrList<IParam> mParams;
    int mEditorWidth = 0;
    int mEditorHeight = 0;
    int mMinWidth = 10;
    int mMaxWidth = 100000;
    int mMinHeight = 10;
    int mMaxHeight = 100000;
};

} // namespace plugin
