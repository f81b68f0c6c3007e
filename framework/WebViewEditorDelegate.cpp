#include "framework/WebViewEditorDelegate.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/Logger.h"
#include "framework/PageReply.h"
#include "framework/ParamList.h"
#include "framework/PluginPaths.h"
#include "platform/Base64.h"
#include "platform/NumberText.h"

namespace plugin {

namespace {

// "%f": six decimals, the same in every locale (the meters).
std::string Fixed6(double value)
{
    char text[400];
    orl::platform::FormatFixed(value, 6, text, sizeof(text));
    return text;
}

// A parameter's value for the page: the shortest text that JavaScript reads
// back as the very same double, the same in every locale. The page derives
// bytes from the values it holds (a MIDI file of the sound) that must be the
// plug-in's own, also where a value sits exactly between two of them.
std::string ExactValue(double value)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, written.ptr);
}

// Standard base64 of the bytes, "" for none.
std::string Base64(const void* data, int size)
{
    if (size <= 0)
        return {};
    return orl::Base64Encode(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
}

// The integer member key of obj, when it is a JSON integer within int range.
bool GetInt(const nlohmann::json& obj, const char* key, int& out)
{
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer())
        return false;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT32_MAX))
            return false;
        out = static_cast<int>(v);
        return true;
    }
    const auto v = it->get<std::int64_t>();
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool GetByte(const nlohmann::json& obj, const char* key, uint8_t& out)
{
    int v = 0;
    if (!GetInt(obj, key, v) || v < 0 || v > 255)
        return false;
    out = static_cast<uint8_t>(v);
    return true;
}

bool GetBool(const nlohmann::json& obj, const char* key, bool& out)
{
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean())
        return false;
    out = it->get<bool>();
    return true;
}

// Byte count of a base64 text of length L: (3 L) / 4, less the padding.
int Base64PayloadSize(const std::string& text)
{
    const int length = static_cast<int>(text.size());
    int size = (3 * length) / 4;
    if (length >= 2 && text[static_cast<std::size_t>(length - 2)] == '=')
        size -= 2;
    else if (length >= 1 && text[static_cast<std::size_t>(length - 1)] == '=')
        size -= 1;
    return size;
}

} // namespace

WebViewEditorDelegate::WebViewEditorDelegate(int nParams)
    : IEditorDelegate(nParams)
    , IWebView(/*opaque=*/true, /*enableDevTools=*/false, /*customUrlScheme=*/"")
{
    ForgetShownControlValues();
}

void WebViewEditorDelegate::ForgetShownControlValues()
{
    mShownControlValues.fill(std::numeric_limits<double>::quiet_NaN());
}

WebViewEditorDelegate::~WebViewEditorDelegate()
{
    CloseWebView();
    mHelperView = nullptr;
}

void* WebViewEditorDelegate::OpenWindow(void* parent)
{
    // Opening the view calls OnWebViewReady, which runs the editor-init
    // function; it runs once more now that the view is attached, and the later
    // load supersedes the earlier one.
    mHelperView = OpenWebView(parent, 0.f, 0.f, static_cast<float>(GetEditorWidth()),
                              static_cast<float>(GetEditorHeight()), 1.0f);
    if (mEditorInitFunc)
        mEditorInitFunc();
    return mHelperView;
}

void WebViewEditorDelegate::CloseWindow()
{
    CloseWebView();
}

void WebViewEditorDelegate::ResizeWebViewAndHelper(float width, float height)
{
    SetWebViewBounds(0.f, 0.f, width, height, 1.0f);
}

bool WebViewEditorDelegate::Resize(int width, int height)
{
    ResizeWebViewAndHelper(static_cast<float>(width), static_cast<float>(height));
    return EditorResizeFromUI(width, height, true);
}

void WebViewEditorDelegate::OnParentWindowResize(int width, int height)
{
    ResizeWebViewAndHelper(static_cast<float>(width), static_cast<float>(height));
    EditorResizeFromUI(width, height, false);
}

bool WebViewEditorDelegate::EvaluateScript(const std::string& script, const char* what, bool cutIfTooLong)
{
    if (static_cast<int>(script.size()) <= mMaxJSStringLength) {
        EvaluateJavaScript(script.c_str(), {});
        return true;
    }
    // A cut call cannot run in the page: never silently.
    orl::Logger::instance().log("Script cut: %s, %zu bytes (limit %d)", what, script.size(), mMaxJSStringLength);
    if (cutIfTooLong)
        EvaluateJavaScript(script.substr(0, static_cast<std::size_t>(mMaxJSStringLength)).c_str(), {});
    return false;
}

void WebViewEditorDelegate::SendControlValueFromDelegate(int ctrlTag, double normalizedValue)
{
    if (ctrlTag >= 0 && ctrlTag < kShownControls) {
        double& shown = mShownControlValues[static_cast<std::size_t>(ctrlTag)];
        if (shown == normalizedValue)
            return; // a still meter costs the page nothing
        shown = normalizedValue;
    }
    EvaluateScript("SCVFD(" + std::to_string(ctrlTag) + ", " + Fixed6(normalizedValue) + ")", "SCVFD");
}

void WebViewEditorDelegate::SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* pData)
{
    const std::string what = "SCMFD " + std::to_string(msgTag);
    EvaluateScript("SCMFD(" + std::to_string(ctrlTag) + ", " + std::to_string(msgTag) + ", " +
                       std::to_string(dataSize) + ", '" + Base64(pData, dataSize) + "')",
                   what.c_str());
}

namespace {

// The page waits for answers to its requests: JSON objects that name the
// request ("operation", or "op") and carry a "status". Such an answer that
// is too long to send is replaced by a short error answer of the same form.
std::string ShortErrorAnswer(int dataSize, const void* pData)
{
    if (!pData || dataSize <= 0 || static_cast<const char*>(pData)[0] != '{')
        return {};
    const char* text = static_cast<const char*>(pData);
    const nlohmann::json answer = nlohmann::json::parse(text, text + dataSize, nullptr, false, false);
    if (!answer.is_object() || !answer.contains("status"))
        return {};
    for (const char* key : {"operation", "op"}) {
        const auto it = answer.find(key);
        if (it != answer.end() && it->is_string()) {
            const nlohmann::json error = {{key, *it},
                                          {"status", "error"},
                                          {"message", "The answer is too large to show (" +
                                                          std::to_string(dataSize) + " bytes)."}};
            return orl::PageJsonText(error);
        }
    }
    return {};
}

std::string SAMFDScript(int msgTag, int dataSize, const void* pData)
{
    // The page is told the base64 buffer size with its terminating zero. The
    // base64 is written straight into the script: a library listing is
    // megabytes, and every fresh buffer of that size costs its page faults.
    const std::size_t encoded = dataSize > 0 ? (static_cast<std::size_t>(dataSize) + 2) / 3 * 4 : 0;
    const std::size_t bufferSize = encoded == 0 ? 0 : encoded + 1;
    std::string script = "SAMFD(" + std::to_string(msgTag) + ", " + std::to_string(bufferSize) + ", '";
    const std::size_t head = script.size();
    script.reserve(head + encoded + 3);
    script.resize(head + encoded + 1); // room for the encoder's terminating zero
    wdl_base64encode(static_cast<const unsigned char*>(pData), script.data() + head, dataSize);
    script.resize(head + encoded);
    script += "')";
    return script;
}

} // namespace

void WebViewEditorDelegate::SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData)
{
    const std::string script = SAMFDScript(msgTag, dataSize, pData);
    SendArbitraryMsgScript(msgTag, dataSize, pData, script);
}

std::string WebViewEditorDelegate::ArbitraryMsgScript(int msgTag, const std::string& text)
{
    return SAMFDScript(msgTag, static_cast<int>(text.size()), text.data());
}

void WebViewEditorDelegate::SendArbitraryMsgWithScript(int msgTag, const std::string& text, const std::string& script)
{
    SendArbitraryMsgScript(msgTag, static_cast<int>(text.size()), text.data(), script);
}

void WebViewEditorDelegate::SendArbitraryMsgScript(int msgTag, int dataSize, const void* pData,
                                                   const std::string& script)
{
    const std::string what = "SAMFD " + std::to_string(msgTag);
    // An answer the page waits for gets the short error answer instead; only
    // a script too long to send is read for one.
    const bool fits = static_cast<int>(script.size()) <= mMaxJSStringLength;
    const std::string error = fits ? std::string() : ShortErrorAnswer(dataSize, pData);
    if (!EvaluateScript(script, what.c_str(), error.empty()) && !error.empty())
        EvaluateScript(SAMFDScript(msgTag, static_cast<int>(error.size()), error.data()), what.c_str(), true);
}

void WebViewEditorDelegate::SendJSONFromDelegate(const nlohmann::json& json)
{
    const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    SendArbitraryMsgFromDelegate(-1, static_cast<int>(text.size()), text.data());
}

void WebViewEditorDelegate::SendMidiMsgFromDelegate(const IMidiMsg& msg)
{
    EvaluateScript("SMMFD(" + std::to_string(msg.mStatus) + ", " + std::to_string(msg.mData1) + ", " +
                       std::to_string(msg.mData2) + ")",
                   "SMMFD");
}

void WebViewEditorDelegate::SendParameterValueFromDelegate(int paramIdx, double value, bool normalized)
{
    if (!normalized) {
        const IParam* param = GetParam(paramIdx);
        if (!param)
            return; // a real value needs its parameter to be converted
        value = param->ToNormalized(value);
    }
    EvaluateScript("SPVFD(" + std::to_string(paramIdx) + ", " + ExactValue(value) + ")", "SPVFD");
}

void WebViewEditorDelegate::OnWebViewReady()
{
    if (mEditorInitFunc)
        mEditorInitFunc();
}

void WebViewEditorDelegate::OnWebContentLoaded()
{
    SendJSONFromDelegate(ParamListDocument(NParams(), [this](int i) -> const IParam* { return GetParam(i); }));
    OnUIOpen();
    ForgetShownControlValues(); // a fresh page shows none yet
}

bool WebViewEditorDelegate::FindBundleResource(const char* fileName, const char* ext, WDL_String& path,
                                               const char* bundleID)
{
    return GetResourcePathFromBundle(fileName, ext, path, bundleID);
}

void WebViewEditorDelegate::OnMessageFromWebView(const char* jsonText)
{
    if (!jsonText)
        return;
    const nlohmann::json msg = nlohmann::json::parse(jsonText, nullptr, false, false);
    if (!msg.is_object())
        return;
    const auto kind = msg.find("msg");
    if (kind == msg.end() || !kind->is_string())
        return;
    const std::string& name = kind->get_ref<const std::string&>();

    // Messages whose members are missing or of the wrong type are ignored.
    if (name == "SPVFUI") {
        int paramIdx = 0;
        const auto value = msg.find("value");
        if (!GetInt(msg, "paramIdx", paramIdx) || !GetParam(paramIdx) || value == msg.end() || !value->is_number())
            return;
        const double sent = value->get<double>();
        SendParameterValueFromUI(paramIdx, sent);
        // A step, a flat stretch of the curve or the round trip through the
        // real value keeps another value than the page sent, if only in its
        // last bit: the page shows (and saves) the kept one.
        const double kept = GetParam(paramIdx)->GetNormalized();
        if (kept != sent)
            SendParameterValueFromDelegate(paramIdx, kept, true);
    } else if (name == "BPCFUI") {
        int paramIdx = 0;
        if (GetInt(msg, "paramIdx", paramIdx) && GetParam(paramIdx))
            BeginInformHostOfParamChangeFromUI(paramIdx);
    } else if (name == "EPCFUI") {
        int paramIdx = 0;
        if (GetInt(msg, "paramIdx", paramIdx) && GetParam(paramIdx))
            EndInformHostOfParamChangeFromUI(paramIdx);
    } else if (name == "SAMFUI") {
        int msgTag = 0;
        int ctrlTag = 0;
        if (!GetInt(msg, "msgTag", msgTag) || !GetInt(msg, "ctrlTag", ctrlTag))
            return;
        std::vector<unsigned char> payload;
        const auto data = msg.find("data");
        if (data != msg.end() && data->is_string()) {
            const std::string& text = data->get_ref<const std::string&>();
            const int size = Base64PayloadSize(text);
            if (size < 0)
                return;
            if (size > 0) {
                payload.resize(static_cast<std::size_t>(size));
                if (wdl_base64decode(text.c_str(), payload.data(), size) != size)
                    return; // not base64: a damaged message, not a shorter payload
            }
        }
        SendArbitraryMsgFromUI(msgTag, ctrlTag, static_cast<int>(payload.size()),
                               payload.empty() ? nullptr : payload.data());
    } else if (name == "SMMFUI") {
        uint8_t status = 0;
        uint8_t data1 = 0;
        uint8_t data2 = 0;
        if (GetByte(msg, "statusByte", status) && GetByte(msg, "dataByte1", data1) &&
            GetByte(msg, "dataByte2", data2))
            SendMidiMsgFromUI(IMidiMsg(0, status, data1, data2));
    } else if (name == "SKPFUI") {
        int keyCode = 0;
        bool shift = false;
        bool ctrl = false;
        bool alt = false;
        bool isUp = false;
        const auto utf8 = msg.find("utf8");
        if (!GetInt(msg, "keyCode", keyCode) || utf8 == msg.end() || !utf8->is_string() ||
            !GetBool(msg, "S", shift) || !GetBool(msg, "C", ctrl) || !GetBool(msg, "A", alt) ||
            !GetBool(msg, "isUp", isUp))
            return;
        const IKeyPress key = ConvertToIKeyPress(static_cast<unsigned int>(keyCode),
                                                 utf8->get_ref<const std::string&>().c_str(), shift, ctrl, alt);
        if (isUp)
            OnKeyUp(key);
        else
            OnKeyDown(key);
    }
}

IKeyPress WebViewEditorDelegate::ConvertToIKeyPress(unsigned int keyCode, const char* utf8, bool shift, bool ctrl,
                                                    bool alt)
{
    IKeyPress key;
    key.VK = DOMKeyToVirtualKey(keyCode);
    // At most four bytes, never splitting a UTF-8 sequence.
    std::size_t length = utf8 ? std::strlen(utf8) : 0;
    if (length > 4) {
        length = 4;
        while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80)
            --length;
    }
    if (length > 0)
        std::memcpy(key.utf8, utf8, length);
    key.utf8[length] = '\0';
    key.S = shift;
    key.C = ctrl;
    key.A = alt;
    return key;
}

int WebViewEditorDelegate::DOMKeyToVirtualKey(unsigned int keyCode)
{
    const unsigned int k = keyCode;
    if (k < 8 || k > 123)
        return 0;
    if (k >= 96 && k <= 105)
        return static_cast<int>(k - 96 + 48); // keypad digits as the digit row
    const bool same = k == 8 || k == 9 || k == 13 || (k >= 16 && k <= 20) || k == 27 || (k >= 32 && k <= 40) ||
                      k == 45 || k == 46 || (k >= 48 && k <= 57) || (k >= 65 && k <= 90) || (k >= 112 && k <= 123);
    return same ? static_cast<int>(k) : 0;
}

} // namespace plugin
