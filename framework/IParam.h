#pragma once
// One automatable parameter: kind, range, step, default, names, display rules,
// value curve and current value. Registered once by one Init call (plus
// display texts) on the constructing thread; afterwards only the value
// changes. The value is an atomic double in real units: any thread reads and
// writes it without a lock (each write stores an already constrained value,
// the last store wins). Every other field is immutable after registration.
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/WDL_String.h"

namespace plugin {

class IParam {
public:
    enum EParamType { kTypeNone = 0, kTypeBool = 1, kTypeInt = 2, kTypeEnum = 3, kTypeDouble = 4 };

    enum EParamUnit {
        kUnitPercentage = 0,
        kUnitSeconds = 1,
        kUnitMilliseconds = 2,
        kUnitDB = 4,
        kUnitDegrees = 8,
        kUnitFrequency = 12,
        kUnitCustom = 21,
    };

    enum EFlags {
        kFlagsNone = 0,
        kFlagCannotAutomate = 1,
        kFlagStepped = 2,
        kFlagNegateDisplay = 4,
        kFlagSignDisplay = 8,
    };

    static constexpr int kMaxNameLen = 32;  // characters of a name
    static constexpr int kMaxLabelLen = 31; // characters of a label, group or display text

    using DisplayFunc = std::function<void(double value, WDL_String& display)>;
    // A typed text to a value (before it is constrained): the way back from a
    // display function's texts.
    using ParseFunc = std::function<double(const char* text)>;

    // Value curve between the normalized range 0..1 and real units. Curves
    // are stateless after Init and shared by every thread.
    class Shape {
    public:
        virtual ~Shape() = default;
        virtual Shape* Clone() const = 0;
        // Called once after the parameter's range is set.
        virtual void Init(const IParam&) {}
        // How the page relates position to value: 0 linear, 1 exponential,
        // 3..6 power curves.
        virtual int GetDisplayType() const = 0;
        virtual double NormalizedToValue(double normalized, const IParam& param) const = 0;
        virtual double ValueToNormalized(double value, const IParam& param) const = 0;
    };

    // min + n * (max - min)
    class ShapeLinear : public Shape {
    public:
        Shape* Clone() const override { return new ShapeLinear(*this); }
        int GetDisplayType() const override { return 0; }
        double NormalizedToValue(double normalized, const IParam& param) const override;
        double ValueToNormalized(double value, const IParam& param) const override;
    };

    // min + n^s * (max - min)
    class ShapePowCurve : public Shape {
    public:
        explicit ShapePowCurve(double shape) : mShape(shape) {}
        Shape* Clone() const override { return new ShapePowCurve(*this); }
        int GetDisplayType() const override;
        double NormalizedToValue(double normalized, const IParam& param) const override;
        double ValueToNormalized(double value, const IParam& param) const override;
        double GetShape() const { return mShape; }

    private:
        double mShape;
    };

    // exp(a + n * b): from max(min, 1e-8) at 0 to max at 1, equal ratios per step.
    class ShapeExp : public Shape {
    public:
        Shape* Clone() const override { return new ShapeExp(*this); }
        void Init(const IParam& param) override;
        int GetDisplayType() const override { return 1; }
        double NormalizedToValue(double normalized, const IParam& param) const override;
        double ValueToNormalized(double value, const IParam& param) const override;

    private:
        double mAdd = 1.0; // a = ln m
        double mMul = 1.0; // b = ln(max / m)
    };

    IParam();
    ~IParam();
    IParam(const IParam&) = delete;
    IParam& operator=(const IParam&) = delete;

    // Registration. Texts longer than their field are cut (at a character
    // boundary of UTF-8).
    void InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                    const char* label = "", int flags = 0, const char* group = "",
                    const Shape& shape = ShapeLinear(), EParamUnit unit = kUnitCustom,
                    DisplayFunc displayFunc = nullptr);
    // Display texts {0, firstItem}, {1, next item}, ... up to nEnums - 1 when
    // firstItem is given (the further items are const char*).
    void InitEnum(const char* name, int defaultVal, int nEnums, const char* label = "", int flags = 0,
                  const char* group = "", const char* firstItem = nullptr, ...);
    void InitEnum(const char* name, int defaultVal, const std::initializer_list<const char*>& items,
                  int flags = 0, const char* group = "");
    void InitBool(const char* name, bool defaultVal, const char* label = "", int flags = 0,
                  const char* group = "", const char* offText = "off", const char* onText = "on");
    void InitInt(const char* name, int defaultVal, int minVal, int maxVal, const char* label = "",
                 int flags = 0, const char* group = "");
    void InitGain(const char* name, double defaultVal = 0., double minVal = -70., double maxVal = 24.,
                  double step = 0.5, int flags = 0, const char* group = "");
    void InitFrequency(const char* name, double defaultVal = 1000., double minVal = 0.1,
                       double maxVal = 10000., double step = 0.1, int flags = 0, const char* group = "");
    void InitSeconds(const char* name, double defaultVal = 1., double minVal = 0., double maxVal = 10.,
                     double step = 0.1, int flags = 0, const char* group = "");
    void InitMilliseconds(const char* name, double defaultVal = 1., double minVal = 0.,
                          double maxVal = 100., int flags = 0, const char* group = "");
    void InitPercentage(const char* name, double defaultVal = 0., double minVal = 0., double maxVal = 100.,
                        int flags = 0, const char* group = "");
    void InitAngleDegrees(const char* name, double defaultVal = 0., double minVal = 0.,
                          double maxVal = 360., int flags = 0, const char* group = "");
    // Enum of MIDI notes minVal..maxVal named "C 4", "C#4", ...
    void InitPitch(const char* name, int defaultVal = 60, int minVal = 0, int maxVal = 128, int flags = 0,
                   const char* group = "", bool middleCisC4 = false);
    // A copy of other with the first searchText of its name replaced by
    // replaceText, and newGroup as group when not empty.
    void Init(const IParam& other, const char* searchText, const char* replaceText,
              const char* newGroup = "");
    // Appends {value, text}; an earlier text for the same value wins lookups.
    void SetDisplayText(double value, const char* text);
    // How a typed text becomes a value, for a display function's texts.
    void SetParseFunction(ParseFunc parse) { mParseFunction = std::move(parse); }
    void SetDisplayPrecision(int precision) { mDisplayPrecision = precision; }

    // Value operations: any thread, lock-free.
    double Value() const { return mValue.load(std::memory_order_relaxed); }
    // Rounded to the step (halves away from zero) when stepped, then clamped.
    // NaN becomes the minimum, so no parameter ever holds NaN.
    double Constrain(double value) const;
    void Set(double value) { mValue.store(Constrain(value), std::memory_order_relaxed); }
    double FromNormalized(double normalized) const;
    double ToNormalized(double value) const;
    double GetNormalized() const { return ToNormalized(Value()); }
    void SetNormalized(double normalized) { Set(FromNormalized(normalized)); }
    void SetToDefault() { mValue.store(mDefault, std::memory_order_relaxed); }

    EParamType Type() const { return mType; }
    EParamUnit Unit() const { return mUnit; }
    int GetFlags() const { return mFlags; }
    bool GetCanAutomate() const { return !(mFlags & kFlagCannotAutomate); }
    bool GetStepped() const { return mFlags & kFlagStepped; }
    // Real-unit default as registered, or its normalized form.
    double GetDefault(bool normalized = false) const { return normalized ? ToNormalized(mDefault) : mDefault; }
    double GetMin() const { return mMin; }
    double GetMax() const { return mMax; }
    double GetRange() const { return mMax - mMin; }
    double GetStep() const { return mStep; }
    void GetBounds(double& lo, double& hi) const
    {
        lo = mMin;
        hi = mMax;
    }
    int GetDisplayPrecision() const { return mDisplayPrecision; }
    const Shape* GetShape() const { return mShape.get(); }

    // Display and text (main thread). Numbers never depend on the locale.
    void GetDisplay(double value, bool normalized, WDL_String& display, bool withDisplayText = true) const;
    void GetDisplay(WDL_String& display, bool withDisplayText = true) const
    {
        GetDisplay(Value(), false, display, withDisplayText);
    }
    // Text of the first display text for exactly this value, else "".
    const char* GetDisplayText(double value) const;
    int NDisplayTexts() const { return static_cast<int>(mDisplayTexts.size()); }
    // Text of entry index ("" out of range), its value into *value when given.
    const char* GetDisplayTextAtIdx(int index, double* value = nullptr) const;
    bool MapDisplayText(const char* text, double* value) const;
    double StringToValue(const char* text) const;

    const char* GetName() const { return mName; }
    // "" while the current value (truncated) has a non-empty display text,
    // and with a display function, whose texts carry their unit.
    const char* GetLabel() const;
    // The label as registered, whatever the value.
    const char* GetRegisteredLabel() const { return mLabel; }
    const char* GetGroup() const { return mGroup; }

    // Appends the page's description of this parameter: a JSON object.
    void GetJSON(WDL_String& json, int index) const;

    int GetShapeID() const;        // 0 linear, 1 power curve, 2 exponential, 3 other
    double GetShapeValue() const;  // the power curve's exponent, else 0
    void PrintDetails() const {}

private:
    struct DisplayText {
        double mValue;
        char mText[kMaxLabelLen + 1];
    };

    EParamType mType = kTypeNone;
    EParamUnit mUnit = kUnitCustom;
    std::atomic<double> mValue{0.0};
    double mMin = 0.0;
    double mMax = 1.0;
    double mStep = 1.0;
    double mDefault = 0.0;
    int mDisplayPrecision = 0;
    int mFlags = 0;
    char mName[kMaxNameLen + 1] = {};
    char mLabel[kMaxLabelLen + 1] = {};
    char mGroup[kMaxLabelLen + 1] = {};
    std::unique_ptr<Shape> mShape;
    DisplayFunc mDisplayFunction;
    ParseFunc mParseFunction;
    std::vector<DisplayText> mDisplayTexts;
};

} // namespace plugin
