/*
 * Converts a parameter between the normalized 0..1 scale, plain values and text. The Init variants
 * all go through InitDouble, which stores the limits, sets the default and prepares a private copy
 * of the shape; enum, bool and pitch variants then add a text for each value. FromNormalized
 * applies the shape and then Constrain, ToNormalized the same two in reverse. GetDisplay and
 * StringToValue share the display texts and the negate flag, so a change to one usually needs its
 * mirror in the other.
 */
#include "framework/IParam.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <typeinfo>

#include "platform/NumberText.h"

namespace plugin {

namespace {
// Copies at most maxBytes of src into dst (which holds maxBytes + 1), never
// ending inside a UTF-8 sequence.
void CopyText(char* dst, const char* src, int maxBytes)
{
    if (!src) src = "";
    size_t length = std::strlen(src);
    if (length > static_cast<size_t>(maxBytes)) {
        // The cut then moves back while the first dropped byte is a continuation byte. With
        // maxBytes 3, "ab" and a two-byte character make 4 bytes: byte 3 is a continuation, so
        // length falls to 2 and the character is dropped whole.
        length = static_cast<size_t>(maxBytes);
        while (length > 0 && (static_cast<unsigned char>(src[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(dst, src, length);
    dst[length] = '\0';
}

bool IsWhole(double x)
{
    // The tolerance is 1e-9, scaled up for values above 1, because a decimal step multiplied by
    // ten can miss the whole number by a rounding error.
    return std::fabs(x - std::round(x)) <= 1e-9 * std::max(1.0, std::fabs(x));
}

// Characters that JSON requires escaped inside a string; bytes of UTF-8
// sequences pass as they are.
void AppendJsonString(WDL_String& json, const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                static const char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    json.Append(out.c_str());
}

// JSON has no infinity or NaN: those become null.
void AppendJsonNumber(WDL_String& json, double value)
{
    if (!std::isfinite(value)) {
        json.Append("null");
        return;
    }
    // The largest double has 309 digits before the point; with sign, point, six decimals and
    // terminator that makes 318 bytes.
    char text[400];
    orl::platform::FormatFixed(value, 6, text, sizeof(text));
    json.Append(text);
}

const char* TypeName(IParam::EParamType type)
{
    switch (type) {
    case IParam::kTypeBool: return "bool";
    case IParam::kTypeInt: return "int";
    case IParam::kTypeEnum: return "enum";
    case IParam::kTypeDouble: return "float";
    // A parameter without a registered type has no name here, and GetJSON then leaves the type
    // field out.
    default: return nullptr;
    }
}
} // namespace

// ---- shapes ----

double IParam::ShapeLinear::NormalizedToValue(double normalized, const IParam& param) const
{
    return param.GetMin() + normalized * (param.GetMax() - param.GetMin());
}

double IParam::ShapeLinear::ValueToNormalized(double value, const IParam& param) const
{
    return (value - param.GetMin()) / (param.GetMax() - param.GetMin());
}

int IParam::ShapePowCurve::GetDisplayType() const
{
    // The outer thresholds must be tested first: shape 3 gives 6 and shape 2 gives 4, while 0.33
    // gives 5 and 0.5 gives 3. Shape 1 passes every test and gives 0.
    if (mShape > 2.5) return 6;
    if (mShape > 1.5) return 4;
    if (mShape < 0.4) return 5;
    if (mShape < 0.6666666666666666) return 3;
    return 0;
}

double IParam::ShapePowCurve::NormalizedToValue(double normalized, const IParam& param) const
{
    // With shape 2 over 0..100, normalized 0.5 becomes 0.25 of the range, which is 25; the inverse
    // takes the root of 0.25 and returns to 0.5.
    return param.GetMin() + std::pow(normalized, mShape) * (param.GetMax() - param.GetMin());
}

double IParam::ShapePowCurve::ValueToNormalized(double value, const IParam& param) const
{
    return std::pow((value - param.GetMin()) / (param.GetMax() - param.GetMin()), 1.0 / mShape);
}

void IParam::ShapeExp::Init(const IParam& param)
{
    // A logarithm needs a positive start, so a minimum of zero or less is replaced by a tiny one.
    const double lowest = param.GetMin() > 0.0 ? param.GetMin() : 0.00000001;
    mAdd = std::log(lowest);
    // The span is the log of a ratio: 20 to 20000 gives ln 1000, so normalized 0.5 lands at 20 *
    // sqrt(1000), about 632. Equal moves multiply the value by equal factors.
    mMul = std::log(param.GetMax() / lowest);
}

double IParam::ShapeExp::NormalizedToValue(double normalized, const IParam&) const
{
    return std::exp(mAdd + normalized * mMul);
}

double IParam::ShapeExp::ValueToNormalized(double value, const IParam&) const
{
    // A value of 0 gives minus infinity here, which ToNormalized clamps to 0.
    return (std::log(value) - mAdd) / mMul;
}

// ---- registration ----

IParam::IParam() : mShape(std::make_unique<ShapeLinear>()) {}

IParam::~IParam() = default;

void IParam::InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                        const char* label, int flags, const char* group, const Shape& shape, EParamUnit unit,
                        DisplayFunc displayFunc)
{
    // Only an untyped parameter becomes a double: the int, enum, bool and pitch variants claim
    // their type before they call this, and a second registration keeps the first type.
    if (mType == kTypeNone) mType = kTypeDouble;
    CopyText(mName, name, kMaxNameLen);
    CopyText(mLabel, label, kMaxLabelLen);
    CopyText(mGroup, group, kMaxLabelLen);
    mMin = minVal;
    // Keeps the range at least one step wide: an enum with a single item arrives with limits 0 and
    // 0 and gets 0..1.
    mMax = std::max(maxVal, minVal + step);
    mStep = step;
    mDefault = defaultVal;
    mUnit = unit;
    mFlags = flags;
    mDisplayFunction = std::move(displayFunc);
    Set(defaultVal);

    mDisplayPrecision = 0;
    if (!IsWhole(step)) {
        // Finds the fewest decimals that show the step: 0.25 becomes 2.5, then 25, which is whole
        // at p = 2. A step that is not whole after five tries keeps 6.
        mDisplayPrecision = 6;
        double scaled = step;
        for (int p = 1; p <= 5; ++p) {
            scaled *= 10.0;
            if (IsWhole(scaled)) {
                mDisplayPrecision = p;
                break;
            }
        }
    }

    // The parameter owns a clone, so callers can pass a temporary shape. Init must follow the
    // storing of the limits, because ShapeExp computes its constants from them and does not read
    // them again.
    mShape.reset(shape.Clone());
    mShape->Init(*this);
}

void IParam::InitEnum(const char* name, int defaultVal, int nEnums, const char* label, int flags, const char* group,
                      const char* firstItem, ...)
{
    if (mType == kTypeNone) mType = kTypeEnum;
    InitDouble(name, defaultVal, 0.0, nEnums - 1, 1.0, label, flags | kFlagStepped, group, ShapeLinear(), kUnitCustom);
    if (!firstItem) return;
    SetDisplayText(0, firstItem);
    va_list items;
    va_start(items, firstItem);
    // The caller must pass nEnums - 1 further strings; va_arg cannot tell when they run out.
    for (int i = 1; i < nEnums; ++i) SetDisplayText(i, va_arg(items, const char*));
    va_end(items);
}

void IParam::InitEnum(const char* name, int defaultVal, const std::initializer_list<const char*>& items, int flags,
                      const char* group)
{
    if (mType == kTypeNone) mType = kTypeEnum;
    const int count = static_cast<int>(items.size());
    InitDouble(name, defaultVal, 0.0, count - 1, 1.0, "", flags | kFlagStepped, group, ShapeLinear(), kUnitCustom);
    int i = 0;
    for (const char* item : items) SetDisplayText(i++, item);
}

void IParam::InitBool(const char* name, bool defaultVal, const char* label, int flags, const char* group,
                      const char* offText, const char* onText)
{
    if (mType == kTypeNone) mType = kTypeBool;
    InitDouble(name, defaultVal ? 1.0 : 0.0, 0.0, 1.0, 1.0, label, flags | kFlagStepped, group, ShapeLinear(),
               kUnitCustom);
    SetDisplayText(0, offText);
    SetDisplayText(1, onText);
}

void IParam::InitInt(const char* name, int defaultVal, int minVal, int maxVal, const char* label, int flags,
                     const char* group)
{
    if (mType == kTypeNone) mType = kTypeInt;
    InitDouble(name, defaultVal, minVal, maxVal, 1.0, label, flags | kFlagStepped, group, ShapeLinear(), kUnitCustom);
}

void IParam::InitGain(const char* name, double defaultVal, double minVal, double maxVal, double step, int flags,
                      const char* group)
{
    // Like the unit variants below, this leaves the type to InitDouble and adds no kFlagStepped.
    // The step then sets the decimals shown, and values are not rounded to it unless the caller's
    // flags ask for that.
    InitDouble(name, defaultVal, minVal, maxVal, step, "dB", flags, group, ShapeLinear(), kUnitDB);
}

void IParam::InitFrequency(const char* name, double defaultVal, double minVal, double maxVal, double step, int flags,
                           const char* group)
{
    InitDouble(name, defaultVal, minVal, maxVal, step, "Hz", flags, group, ShapeExp(), kUnitFrequency);
}

void IParam::InitSeconds(const char* name, double defaultVal, double minVal, double maxVal, double step, int flags,
                         const char* group)
{
    InitDouble(name, defaultVal, minVal, maxVal, step, "Seconds", flags, group, ShapeLinear(), kUnitSeconds);
}

void IParam::InitMilliseconds(const char* name, double defaultVal, double minVal, double maxVal, int flags,
                              const char* group)
{
    InitDouble(name, defaultVal, minVal, maxVal, 1.0, "ms", flags, group, ShapeLinear(), kUnitMilliseconds);
}

void IParam::InitPercentage(const char* name, double defaultVal, double minVal, double maxVal, int flags,
                            const char* group)
{
    InitDouble(name, defaultVal, minVal, maxVal, 1.0, "%", flags, group, ShapeLinear(), kUnitPercentage);
}

void IParam::InitAngleDegrees(const char* name, double defaultVal, double minVal, double maxVal, int flags,
                              const char* group)
{
    InitDouble(name, defaultVal, minVal, maxVal, 1.0, "degrees", flags, group, ShapeLinear(), kUnitDegrees);
}

void IParam::InitPitch(const char* name, int defaultVal, int minVal, int maxVal, int flags, const char* group,
                       bool middleCisC4)
{
    static const char* const kNoteNames[12] = {"C ", "C#", "D ", "D#", "E ", "F ", "F#", "G ", "G#", "A ", "A#", "B "};
    if (mType == kTypeNone) mType = kTypeEnum;
    InitDouble(name, defaultVal, 0.0, maxVal - minVal, 1.0, "", flags | kFlagStepped, group, ShapeLinear(),
               kUnitCustom);
    for (int i = 0; i <= maxVal - minVal; ++i) {
        const int note = minVal + i;
        // Integer division truncates towards zero, so negative notes are shifted by 11 to round
        // down: note -1 gives -12 / 12 = -1, one octave below note 0. Note 60 gives 5, which
        // becomes 4 with middleCisC4 and 3 without.
        const int octave = (note < 0 ? (note - 11) / 12 : note / 12) - (middleCisC4 ? 1 : 2);
        WDL_String text;
        // Adding 12 keeps the index in 0..11 for negative notes: -1 % 12 is -1, which becomes 11,
        // a B.
        text.SetFormatted(kMaxLabelLen, "%s%i", kNoteNames[((note % 12) + 12) % 12], octave);
        SetDisplayText(i, text.Get());
    }
}

void IParam::Init(const IParam& other, const char* searchText, const char* replaceText, const char* newGroup)
{
    std::string name = other.mName;
    if (searchText && *searchText) {
        const auto at = name.find(searchText);
        if (at != std::string::npos) name.replace(at, std::strlen(searchText), replaceText ? replaceText : "");
    }
    if (mType == kTypeNone) mType = other.mType;
    InitDouble(name.c_str(), other.mDefault, other.mMin, other.mMax, other.mStep, other.mLabel, other.mFlags,
               (newGroup && *newGroup) ? newGroup : other.mGroup, *other.mShape, other.mUnit, other.mDisplayFunction);
    // InitDouble derives the precision from the step and takes no parse function, so both are
    // copied after it, as are the texts.
    mDisplayPrecision = other.mDisplayPrecision;
    mParseFunction = other.mParseFunction;
    for (const DisplayText& text : other.mDisplayTexts) mDisplayTexts.push_back(text);
}

void IParam::SetDisplayText(double value, const char* text)
{
    DisplayText entry{};
    entry.mValue = value;
    CopyText(entry.mText, text, kMaxLabelLen);
    mDisplayTexts.push_back(entry);
}

// ---- values ----

double IParam::Constrain(double value) const
{
    if (std::isnan(value)) return mMin;
    // Rounds to multiples of the step counted from zero, not from the minimum. Clamping comes last
    // because rounding can pass a limit: with step 5 and maximum 12, 13 rounds to 15 and ends at
    // 12.
    if ((mFlags & kFlagStepped) && mStep != 0.0) value = std::round(value / mStep) * mStep;
    return std::clamp(value, mMin, mMax);
}

double IParam::FromNormalized(double normalized) const
{
    // A NaN from a host or a damaged state means "no usable value": the default,
    // never a rounding or a table lookup of NaN.
    if (std::isnan(normalized)) return mDefault;
    return Constrain(mShape->NormalizedToValue(normalized, *this));
}

double IParam::ToNormalized(double value) const
{
    // Constrained first, so that the shape works on a value in range; a NaN, as from 0 / 0 in an
    // empty range, becomes 0.
    const double normalized = mShape->ValueToNormalized(Constrain(value), *this);
    return std::isnan(normalized) ? 0.0 : std::clamp(normalized, 0.0, 1.0);
}

// ---- display and text ----

void IParam::GetDisplay(double value, bool normalized, WDL_String& display, bool withDisplayText) const
{
    if (normalized) value = FromNormalized(value);
    if (mDisplayFunction) {
        mDisplayFunction(value, display);
        return;
    }
    if (withDisplayText) {
        const char* text = GetDisplayText(value);
        if (*text) {
            display.Set(text, kMaxNameLen);
            return;
        }
    }
    double v = (mFlags & kFlagNegateDisplay) ? -value : value;
    if (v == 0.0) v = 0.0; // no "-0"
    char text[400];
    int length = 0;
    if (mDisplayPrecision == 0) {
        double whole = std::round(v);
        // Rounding can bring the minus zero back: -0.3 rounds to -0.
        if (whole == 0.0) whole = 0.0;
        length = orl::platform::FormatFixed(whole, 0, text, sizeof(text));
    } else if ((mFlags & kFlagSignDisplay) && v != 0.0) {
        text[0] = '+';
        const bool plus = !(v < 0.0);
        // A positive number is written after the plus sign; a negative one starts at the first
        // byte, so its minus replaces the plus. The size is one less because the plus may have
        // used a byte.
        length = orl::platform::FormatFixed(v, mDisplayPrecision, text + (plus ? 1 : 0), sizeof(text) - 1) + (plus ? 1 : 0);
    } else {
        length = orl::platform::FormatFixed(v, mDisplayPrecision, text, sizeof(text));
    }
    display.Set(text, std::min(length, kMaxNameLen));
    if (length == 0) display.Set("");
}

const char* IParam::GetDisplayText(double value) const
{
    // The comparison is exact, which suits stepped values that Constrain has rounded. If a value
    // is listed twice, the first entry wins.
    for (const DisplayText& entry : mDisplayTexts)
        if (entry.mValue == value) return entry.mText;
    return "";
}

const char* IParam::GetDisplayTextAtIdx(int index, double* value) const
{
    if (index < 0 || index >= NDisplayTexts()) return "";
    const DisplayText& entry = mDisplayTexts[static_cast<size_t>(index)];
    if (value) *value = entry.mValue;
    return entry.mText;
}

bool IParam::MapDisplayText(const char* text, double* value) const
{
    if (!text) return false;
    for (const DisplayText& entry : mDisplayTexts) {
        if (std::strcmp(entry.mText, text) == 0) {
            if (value) *value = entry.mValue;
            return true;
        }
    }
    return false;
}

double IParam::StringToValue(const char* text) const
{
    double value = 0.0;
    if (MapDisplayText(text, &value)) return value;
    // A bool or enum text that matches no entry gives 0.0 and is not read as a number.
    if (mType == kTypeBool || mType == kTypeEnum) return 0.0;
    if (mParseFunction) return Constrain(mParseFunction(text));
    value = orl::platform::ParseDouble(text);
    // Undoes the sign flip of GetDisplay. Custom parse functions return before this, just as
    // custom display functions receive the value unflipped.
    if (mFlags & kFlagNegateDisplay) value = -value;
    return Constrain(value);
}

const char* IParam::GetLabel() const
{
    // The label is left out when a display function is set or the truncated value has a text of
    // its own.
    return (mDisplayFunction || *GetDisplayText(std::trunc(Value()))) ? "" : mLabel;
}

void IParam::GetJSON(WDL_String& json, int index) const
{
    json.Append("{");
    json.AppendFormatted(8192, "\"id\":%i, ", index);
    json.Append("\"name\":\"");
    AppendJsonString(json, mName);
    json.Append("\", ");
    if (const char* type = TypeName(mType)) json.AppendFormatted(8192, "\"type\":\"%s\", ", type);
    json.Append("\"min\":");
    AppendJsonNumber(json, mMin);
    json.Append(", \"max\":");
    AppendJsonNumber(json, mMax);
    json.Append(", \"default\":");
    AppendJsonNumber(json, mDefault);
    json.AppendFormatted(8192, ", \"display_type\":%i, ", mShape->GetDisplayType());
    json.Append("\"rate\":\"control\"");
    json.Append("}");
}

int IParam::GetShapeID() const
{
    const Shape& shape = *mShape;
    // typeid compares exact types, so a class derived from one of these shapes would give 3.
    if (typeid(shape) == typeid(ShapeLinear)) return 0;
    if (typeid(shape) == typeid(ShapePowCurve)) return 1;
    if (typeid(shape) == typeid(ShapeExp)) return 2;
    return 3;
}

double IParam::GetShapeValue() const
{
    const Shape& shape = *mShape;
    if (typeid(shape) == typeid(ShapePowCurve)) return static_cast<const ShapePowCurve&>(shape).GetShape();
    return 0.0;
}

} // namespace plugin
