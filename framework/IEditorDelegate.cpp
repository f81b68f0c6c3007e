/*
 * Supplies the default wiring between plug-in and editor. Messages sent towards the editor go
 * straight to the matching callbacks, and opening the window or restoring state pushes the
 * parameters through SendParameterValueFromDelegate. These steps are virtual calls, so a derived
 * editor can replace the transport and keep the sequence.
 */
#include "framework/IEditorDelegate.h"

#include <algorithm>

namespace plugin {

IEditorDelegate::IEditorDelegate(int nParams)
{
    for (int i = 0; i < nParams; ++i)
        mParams.Add(new IParam());
}

IEditorDelegate::~IEditorDelegate()
{
    // With true the list deletes the IParam objects that the constructor allocated, instead of
    // only dropping the pointers.
    mParams.Empty(true);
}

void* IEditorDelegate::OpenWindow(void* /*parent*/)
{
    OnUIOpen();
    return nullptr;
}

void IEditorDelegate::CloseWindow()
{
    OnUIClose();
}

void IEditorDelegate::OnParentWindowResize(int /*width*/, int /*height*/) {}

void IEditorDelegate::OnUIOpen()
{
    for (int i = 0; i < NParams(); ++i)
        SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);
}

void IEditorDelegate::OnParamChange(int paramIdx, EParamSource /*source*/, int /*sampleOffset*/)
{
    OnParamChange(paramIdx);
}

void IEditorDelegate::OnParamReset(EParamSource source)
{
    for (int i = 0; i < NParams(); ++i) {
        OnParamChange(i, source, -1);
        OnParamChangeUI(i, source);
    }
}

void IEditorDelegate::OnRestoreState()
{
    OnUIOpen();
}

void IEditorDelegate::SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* pData)
{
    OnMessage(msgTag, ctrlTag, dataSize, pData);
}

void IEditorDelegate::SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData)
{
    // -1 takes the place of the control tag, as this message is addressed to no control.
    OnMessage(msgTag, -1, dataSize, pData);
}

void IEditorDelegate::SendMidiMsgFromDelegate(const IMidiMsg& msg)
{
    OnMidiMsgUI(msg);
}

void IEditorDelegate::SendSysexMsgFromDelegate(const ISysEx& msg)
{
    OnSysexMsgUI(msg);
}

void IEditorDelegate::SendParameterValueFromDelegate(int paramIdx, double /*value*/, bool /*normalized*/)
{
    // The value is not passed on; a handler can read it from the parameter by its index.
    OnParamChangeUI(paramIdx, kDelegate);
}

void IEditorDelegate::SendParameterValueFromUI(int paramIdx, double normalizedValue)
{
    IParam* param = GetParam(paramIdx);
    if (!param)
        return;
    // Set before the notification, so that a handler reading the parameter finds the new value.
    param->SetNormalized(normalizedValue);
    OnParamChangeUI(paramIdx, kUI);
}

bool IEditorDelegate::ConstrainEditorResize(int& width, int& height) const
{
    // Tested before the clamping below, which overwrites both sizes.
    const bool inside =
        width >= mMinWidth && width <= mMaxWidth && height >= mMinHeight && height <= mMaxHeight;
    width = std::clamp(width, mMinWidth, mMaxWidth);
    height = std::clamp(height, mMinHeight, mMaxHeight);
    return inside;
}

void IEditorDelegate::SetSizeConstraints(int widthLo, int widthHi, int heightLo, int heightHi)
{
    // Ordering each pair keeps low <= high, which std::clamp in ConstrainEditorResize requires.
    mMinWidth = std::min(widthLo, widthHi);
    mMaxWidth = std::max(widthLo, widthHi);
    mMinHeight = std::min(heightLo, heightHi);
    mMaxHeight = std::max(heightLo, heightHi);
}

} // namespace plugin
