/*
 * Exercises a single parameter object: how a normalized position becomes a value and back, what
 * registration fixes, and how the value is shown, typed, cloned and written as JSON. The tests
 * register their own parameters with an Init call before using them, so no parameter passes from
 * one test to another. Expected texts mostly go through one helper that takes plain values, and
 * typed text takes the opposite way through StringToValue. The last two tests rely on order:
 * reference text is made before the locale object exists, and registration happens before
 * allocations are counted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/IParam.h"
#include "tests/platform/CommaLocale.h"
#include "tests/support/AllocationCounter.h"

namespace {

using plugin::IParam;

// The false marks the value as plain, not normalized. With withText false the registered texts are
// passed over and the number itself is formatted. The result is copied into a std::string, so
// comparisons are by content and outlive the local buffer.
std::string Display(const IParam& param, double value, bool withText = true)
{
    WDL_String text;
    param.GetDisplay(value, false, text, withText);
    return text.Get();
}

TEST(Param, ShapesMapNormalizedToValueAndBack)
{
    struct Row {
        const char* curve;
        double exponent; // power curve only
        double min, max;
        double normalized, value;
        int displayType;
        int shapeID;
    };
    // A power curve gives min + (max - min) * normalized^exponent, so exponent 3 on 10..20 at 0.5
    // gives 10 + 10 * 0.125 = 11.25. The exponential curve moves by equal ratios, so its middle is
    // the geometric mean of the ends. The display type depends on the exponent too: 1, 2 and 3
    // give 0, 4 and 6, while 0.5 and 0.3 give 3 and 5.
    const Row rows[] = {
        {"linear", 0, -10, 30, 0.0, -10, 0, 0},
        {"linear", 0, -10, 30, 0.25, 0, 0, 0},
        {"linear", 0, -10, 30, 1.0, 30, 0, 0},
        {"pow", 2.0, 0, 100, 0.5, 25, 4, 1},
        {"pow", 2.0, 0, 100, 0.1, 1, 4, 1},
        {"pow", 0.5, 0, 100, 0.25, 50, 3, 1},
        {"pow", 3.0, 10, 20, 0.5, 11.25, 6, 1},
        {"pow", 0.3, 0, 1, 1.0, 1, 5, 1},
        {"pow", 1.0, 0, 8, 0.75, 6, 0, 1},
        {"exp", 0, 20, 20000, 0.0, 20, 1, 2},
        {"exp", 0, 20, 20000, 0.5, std::sqrt(20.0 * 20000.0), 1, 2},
        {"exp", 0, 20, 20000, 1.0, 20000, 1, 2},
        {"exp", 0, 0, 1, 0.0, 1e-8, 1, 2}, // a minimum of 0 starts the curve at 1e-8
        {"exp", 0, 0, 1, 0.5, 1e-4, 1, 2},
    };
    for (const Row& row : rows) {
        IParam param;
        const std::string curve = row.curve;
        // Rounding to a step this small moves a value by at most 5e-10, which stays inside the
        // smallest tolerance used below.
        const double step = 1e-9;
        if (curve == "linear")
            param.InitDouble("p", row.min, row.min, row.max, step);
        else if (curve == "pow")
            param.InitDouble("p", row.min, row.min, row.max, step, "", 0, "", IParam::ShapePowCurve(row.exponent));
        else
            param.InitDouble("p", row.max, row.min, row.max, step, "", 0, "", IParam::ShapeExp());
        // Relative for large values, absolute for small ones: 20000 may be off by 2e-5, while 1e-8
        // is still held to 1e-9.
        const double tolerance = 1e-9 * std::max(1.0, std::fabs(row.value));
        EXPECT_NEAR(param.FromNormalized(row.normalized), std::max(row.value, row.min), tolerance)
            << curve << " " << row.exponent << " at " << row.normalized;
        if (row.value >= row.min) {
            // The way back has to undo the same curve. For the exponential row from 0 to 1, the
            // value 1e-4 is four of the eight decades above 1e-8, hence 0.5.
            EXPECT_NEAR(param.ToNormalized(row.value), row.normalized, 1e-9) << curve << " " << row.value;
        }
        EXPECT_EQ(param.GetShape()->GetDisplayType(), row.displayType) << curve << " " << row.exponent;
        EXPECT_EQ(param.GetShapeID(), row.shapeID);
        EXPECT_EQ(param.GetShapeValue(), curve == "pow" ? row.exponent : 0.0);
    }
}

TEST(Param, RegistrationRangePrecisionAndStepping)
{
    // A range whose ends are equal is widened at registration, here from 0..0 to 0..1, so
    // normalizing never divides by a zero width.
    IParam empty;
    empty.InitDouble("e", 0, 0, 0, 1);
    EXPECT_EQ(empty.GetMax(), 1.0);

    struct Precision {
        double step;
        int precision;
    };
    // The precision is the number of decimals needed to write the step: 0.25 needs two, 5 needs
    // none. A step that never ends, such as one third, stops at six.
    for (const Precision& row : {Precision{0.25, 2}, Precision{0.001, 3}, Precision{1.0 / 3.0, 6}, Precision{5, 0},
                                 Precision{0.1, 1}, Precision{0.07, 2}, Precision{0.00001, 5}}) {
        IParam param;
        param.InitDouble("p", 0, 0, 100, row.step);
        EXPECT_EQ(param.GetDisplayPrecision(), row.precision) << row.step;
    }

    IParam stepped;
    stepped.InitInt("i", 0, -10, 10);
    struct Set {
        double in, stored;
    };
    // Halves round away from zero, so 2.5 and -2.5 become 3 and -3. Values beyond the range stop
    // at its ends, and NaN becomes the minimum instead of being stored.
    for (const Set& row : {Set{2.5, 3}, Set{-2.5, -3}, Set{2.49, 2}, Set{99, 10}, Set{-99, -10},
                           Set{std::numeric_limits<double>::quiet_NaN(), -10}}) {
        stepped.Set(row.in);
        EXPECT_EQ(stepped.Value(), row.stored) << row.in;
    }
    EXPECT_EQ(stepped.Type(), IParam::kTypeInt);
    EXPECT_TRUE(stepped.GetStepped());

    IParam gain;
    gain.InitGain("Gain", -6, -70, 24, 0.5);
    EXPECT_DOUBLE_EQ(gain.GetDefault(), -6.0);
    // The normalized default is the distance from the minimum over the width: (-6 + 70) / (24 +
    // 70).
    EXPECT_DOUBLE_EQ(gain.GetDefault(true), 64.0 / 94.0);
    EXPECT_STREQ(gain.GetLabel(), "dB");
    EXPECT_EQ(gain.Unit(), IParam::kUnitDB);
    gain.SetNormalized(1.0);
    EXPECT_EQ(gain.Value(), 24.0);
    gain.SetToDefault();
    EXPECT_EQ(gain.Value(), -6.0);
    double lo, hi;
    gain.GetBounds(lo, hi);
    EXPECT_EQ(lo, -70.0);
    EXPECT_EQ(hi, 24.0);

    // A default outside the range is kept as registered; the value is clamped.
    IParam outside;
    outside.InitDouble("o", 50, 0, 10, 1);
    EXPECT_EQ(outside.GetDefault(), 50.0);
    EXPECT_EQ(outside.Value(), 10.0);

    // Over-long texts are cut, never inside a UTF-8 character.
    IParam longName;
    // The accented letter takes bytes 32 and 33. Keeping 32 bytes would leave half a character, so
    // the name has to end before it, at 31.
    const std::string name = std::string(31, 'a') + "\xC3\xA9" + "tail";
    longName.InitDouble(name.c_str(), 0, 0, 1, 1, std::string(40, 'l').c_str(), 0, std::string(40, 'g').c_str());
    EXPECT_EQ(std::string(longName.GetName()), std::string(31, 'a'));
    EXPECT_EQ(std::string(longName.GetLabel()).size(), 31u);
    EXPECT_EQ(std::string(longName.GetGroup()).size(), 31u);
}

TEST(Param, DisplayTexts)
{
    IParam mode;
    mode.InitEnum("Mode", 1, 3, "", 0, "Key", "Off", "On", "Auto");
    EXPECT_EQ(mode.Type(), IParam::kTypeEnum);
    EXPECT_EQ(mode.NDisplayTexts(), 3);
    EXPECT_EQ(Display(mode, 2), "Auto");
    EXPECT_EQ(Display(mode, 1.4), "1");  // between texts: the rounded number
    EXPECT_EQ(Display(mode, 2, false), "2");
    WDL_String fromNormalized;
    // Three choices span 0..2, so the normalized 0.5 is value 1.
    mode.GetDisplay(0.5, true, fromNormalized);
    EXPECT_STREQ(fromNormalized.Get(), "On");
    double value = -1;
    EXPECT_TRUE(mode.MapDisplayText("Auto", &value));
    EXPECT_EQ(value, 2.0);
    // Matching a text is case-sensitive.
    EXPECT_FALSE(mode.MapDisplayText("auto", &value));
    EXPECT_EQ(mode.StringToValue("On"), 1.0);
    EXPECT_EQ(mode.StringToValue("2"), 0.0); // unmatched text on an enum
    EXPECT_STREQ(mode.GetLabel(), "");
    EXPECT_STREQ(mode.GetDisplayTextAtIdx(2, &value), "Auto");
    // An index past the last text gives an empty string, not a null pointer.
    EXPECT_STREQ(mode.GetDisplayTextAtIdx(3), "");

    mode.SetDisplayText(1, "Again"); // the first text for a value wins
    EXPECT_EQ(Display(mode, 1), "On");

    IParam list;
    list.InitEnum("List", 0, {"A", "B"});
    EXPECT_EQ(list.GetMax(), 1.0);
    EXPECT_EQ(Display(list, 1), "B");

    IParam sw;
    sw.InitBool("Switch", true);
    EXPECT_EQ(sw.Type(), IParam::kTypeBool);
    EXPECT_EQ(Display(sw, sw.Value()), "on");

    IParam pitch;
    // The value counts up from the start note, so notes 36 to 38 become 0 to 2. By default the
    // octave is note / 12 - 2, which makes 36 "C 1". The final true below raises it by one, so 60
    // shows as "C 4" and 59 as "B 3".
    pitch.InitPitch("Note", 0, 36, 38);
    EXPECT_EQ(pitch.GetMax(), 2.0);
    EXPECT_EQ(Display(pitch, 0), "C 1");
    EXPECT_EQ(Display(pitch, 1), "C#1");
    IParam pitchC4;
    pitchC4.InitPitch("Note", 0, 59, 60, 0, "", true);
    EXPECT_EQ(Display(pitchC4, 0), "B 3");
    EXPECT_EQ(Display(pitchC4, 1), "C 4");

    IParam withFunction;
    withFunction.InitDouble("f", 0, 0, 1, 0.01, "", 0, "", IParam::ShapeLinear(), IParam::kUnitCustom,
                            [](double v, WDL_String& text) { text.SetFormatted(32, "<%.1f>", v * 10); });
    withFunction.SetDisplayText(0.5, "half");
    EXPECT_EQ(Display(withFunction, 0.5), "<5.0>"); // the function alone formats
}

TEST(Param, NumericDisplayAndTypedText)
{
    IParam negated;
    negated.InitDouble("n", 0, -10, 10, 1, "", IParam::kFlagNegateDisplay);
    EXPECT_EQ(Display(negated, 3), "-3");
    EXPECT_EQ(Display(negated, 0), "0");
    EXPECT_EQ(Display(negated, -0.0), "0");
    EXPECT_EQ(negated.StringToValue("3"), -3.0);
    // The sign is turned before clamping: "20" becomes -20, which then stops at the minimum -10.
    EXPECT_EQ(negated.StringToValue("20"), -10.0);

    IParam sign;
    sign.InitDouble("s", 0, -5, 5, 0.01, "", IParam::kFlagSignDisplay);
    EXPECT_EQ(Display(sign, 1.5), "+1.50");
    EXPECT_EQ(Display(sign, -1.5), "-1.50");
    // Zero gets neither a plus nor a minus.
    EXPECT_EQ(Display(sign, 0), "0.00");

    IParam plain;
    plain.InitDouble("p", 0, -1000, 1000, 0.001, "Hz");
    EXPECT_EQ(Display(plain, 2.5), "2.500");
    EXPECT_EQ(Display(plain, -0.0), "0.000");
    // Leading spaces and whatever follows the number, such as the unit, are ignored.
    EXPECT_EQ(plain.StringToValue(" 12.5 Hz"), 12.5);
    EXPECT_EQ(plain.StringToValue("junk"), 0.0);
    EXPECT_EQ(plain.StringToValue("nan"), -1000.0); // never NaN

    IParam whole;
    whole.InitDouble("w", 0, -1e12, 1e12, 1);
    // Ties go away from zero here too. A bare "%.0f" would round 2.5 to the even 2, and would
    // print -0.4 as "-0".
    EXPECT_EQ(Display(whole, 2.5), "3");
    EXPECT_EQ(Display(whole, -2.5), "-3");
    EXPECT_EQ(Display(whole, -0.4), "0");
    EXPECT_EQ(Display(whole, 5e11), "500000000000"); // no int overflow

    IParam huge;
    huge.InitDouble("h", 0, -1e300, 1e300, 0.5);
    EXPECT_EQ(Display(huge, 1e300).size(), 32u); // cut to 32 characters
}

TEST(Param, CloneWithSearchAndReplace)
{
    IParam upper;
    upper.InitEnum("Upper Wave Upper", 1, 3, "", IParam::kFlagCannotAutomate, "Upper", "Tri", "Saw", "Pulse");
    // Step 1 would give a precision of 0. The 4 set by hand shows that a clone copies the
    // precision and does not work it out again.
    upper.SetDisplayPrecision(4);
    IParam lower;
    lower.Init(upper, "Upper", "Lower", "Lower");
    // Just the first match in the name is replaced. The group is not searched but comes from the
    // last argument, and stays as it was when that is left out, as in the clone further down.
    EXPECT_STREQ(lower.GetName(), "Lower Wave Upper");
    EXPECT_STREQ(lower.GetGroup(), "Lower");
    EXPECT_EQ(lower.Type(), IParam::kTypeEnum);
    EXPECT_EQ(lower.GetFlags(), upper.GetFlags());
    EXPECT_FALSE(lower.GetCanAutomate());
    EXPECT_EQ(lower.GetDisplayPrecision(), 4);
    EXPECT_EQ(lower.Value(), 1.0);
    EXPECT_EQ(Display(lower, 2), "Pulse");
    IParam same;
    same.Init(upper, "absent", "x");
    EXPECT_STREQ(same.GetName(), "Upper Wave Upper");
    EXPECT_STREQ(same.GetGroup(), "Upper");
}

TEST(Param, JsonDescriptionParses)
{
    IParam quoted;
    quoted.InitDouble("Say \"hi\" C:\\path\n\ttab", 0.5, -1, 2, 0.5, "", 0, "", IParam::ShapePowCurve(3));
    WDL_String json;
    quoted.GetJSON(json, 12);
    const auto doc = nlohmann::json::parse(json.Get(), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.Get();
    EXPECT_EQ(doc["id"], 12);
    EXPECT_EQ(doc["name"], "Say \"hi\" C:\\path\n\ttab");
    EXPECT_EQ(doc["type"], "float");
    EXPECT_EQ(doc["min"], -1.0);
    EXPECT_EQ(doc["max"], 2.0);
    EXPECT_EQ(doc["default"], 0.5);
    EXPECT_EQ(doc["display_type"], 6);
    EXPECT_EQ(doc["rate"], "control");
    // Parsing would accept any spelling of the number, so the six decimals and the ", " separator
    // are checked on the raw text.
    EXPECT_NE(std::string(json.Get()).find("\"min\":-1.000000, "), std::string::npos) << json.Get();

    // A type-none parameter has no "type" member; descriptions join into a list.
    IParam none;
    // GetJSON appends to the string it is given and writes one object. The brackets and the comma
    // between objects are the caller's task.
    WDL_String list("[");
    quoted.GetJSON(list, 0);
    list.Append(",");
    none.GetJSON(list, 1);
    list.Append("]");
    const auto array = nlohmann::json::parse(list.Get(), nullptr, false);
    ASSERT_TRUE(array.is_array()) << list.Get();
    EXPECT_FALSE(array[1].contains("type"));
    EXPECT_EQ(array[1]["display_type"], 0);
}

TEST(Param, CommaLocaleChangesNoText)
{
    IParam param;
    param.InitDouble("Cutoff", 1.25, -2.5, 10, 0.01, "", IParam::kFlagSignDisplay);
    WDL_String jsonBefore;
    param.GetJSON(jsonBefore, 3);
    orl::test::CommaLocale comma;
    // Without an installed locale of this kind the rest would pass without proving anything, so
    // the test is skipped.
    if (!comma.Ok()) GTEST_SKIP() << "no comma-decimal locale available";
    WDL_String json;
    param.GetJSON(json, 3);
    EXPECT_STREQ(json.Get(), jsonBefore.Get());
    EXPECT_FALSE(nlohmann::json::parse(json.Get(), nullptr, false).is_discarded());
    EXPECT_EQ(Display(param, 1.25), "+1.25");
    EXPECT_EQ(param.StringToValue("2.75"), 2.75);
    EXPECT_EQ(param.StringToValue("2,75"), 2.0); // a comma is never a decimal point
}

} // namespace

namespace {

// Host automation and MIDI learn touch values on the audio thread.
TEST(Param, ValueOperationsAllocateNothing)
{
    IParam freq;
    freq.InitFrequency("Freq", 1000, 20, 20000, 1);
    IParam curve;
    // The stepped flag brings rounding to the step into the counted loop, next to the curve
    // itself.
    curve.InitDouble("Curve", 0, 0, 10, 0.1, "", IParam::kFlagStepped, "", IParam::ShapePowCurve(2));
    // Counting starts after registration, which may allocate. From here on only setting and
    // reading values is measured.
    orl::test::AllocationScope noAllocation;
    double sum = 0;
    for (int i = 0; i <= 100; ++i) {
        freq.SetNormalized(i / 100.0);
        curve.SetNormalized(i / 100.0);
        sum += freq.GetNormalized() + curve.GetNormalized() + curve.Value();
    }
    EXPECT_EQ(noAllocation.count(), 0u);
    EXPECT_GT(sum, 0.0);
    EXPECT_EQ(curve.Value(), 10.0);
    EXPECT_NEAR(freq.Value(), 20000.0, 1e-9 * 20000.0);
}

} // namespace
