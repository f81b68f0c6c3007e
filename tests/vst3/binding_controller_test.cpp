// The controller half: parameters, units, text conversion and edits.
#include "tests/vst3/BindingTestSupport.h"

namespace orl::test {
namespace {
using namespace Steinberg;

// Parameter infos are fetched by index, not by id, so this searches the whole list. A missing id
// records a failure without ending the test and returns a zeroed info, so the caller's comparisons
// still run.
Vst::ParameterInfo InfoOf(Vst::IEditController* controller, Vst::ParamID id)
{
    for (int32 i = 0; i < controller->getParameterCount(); ++i) {
        Vst::ParameterInfo info{};
        if (controller->getParameterInfo(i, info) == kResultTrue && info.id == id) return info;
    }
    ADD_FAILURE() << "no parameter " << id;
    return {};
}

TEST_F(BindingTest, ParametersShowTitlesUnitsStepsAndFlags)
{
    Open();
    auto* c = host->controller();
    struct Row {
        Vst::ParamID id;
        const char* title;
        const char* units;
        int32 stepCount;
        int32 flags;
        Vst::UnitID unit;
    };
    const int32 automate = Vst::ParameterInfo::kCanAutomate;
    // stepCount 0 means continuous, and n means n + 1 values: Voices runs from 1 to 16, hence 15.
    // The MIDI ids are 65538 plus the VST3 controller number: 7 and 66 are ordinary controllers,
    // 128 (65666) is aftertouch and 129 (65667) is pitch bend. These and Learn CC carry no
    // automation flag. Titles are compared exactly, so the trailing space in "Sostenuto " counts.
    const Row rows[] = {
        {kFxGain, "Gain", "dB", 0, automate, 1},
        {kFxCutoff, "Cutoff", "Hz", 0, automate, 2},
        {kFxVoices, "Voices", "", 15, automate, 1},
        {kFxWave, "Wave", "", 3, automate | Vst::ParameterInfo::kIsList, 3},
        {kFxActive, "Active", "", 1, automate, 0},
        {kFxLearn, "Learn CC", "", 0, 0, 0},
        {65538 + 7, "MainVolume", "", 0, 0, 6},
        {65538 + 66, "Sostenuto ", "", 0, 0, 6},
        {65666, "Channel Aftertouch", "", 0, 0, 6},
        {65667, "Pitch Bend", "", 0, 0, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const Vst::ParameterInfo info = InfoOf(c, row.id);
        EXPECT_EQ(Ascii(info.title), row.title);
        EXPECT_EQ(Ascii(info.shortTitle), "");
        EXPECT_EQ(Ascii(info.units), row.units);
        EXPECT_EQ(info.stepCount, row.stepCount);
        EXPECT_EQ(info.flags, row.flags);
        EXPECT_EQ(info.unitId, row.unit);
    }
    // Pitch bend rests at its centre, unlike a controller that starts at an end of its range.
    EXPECT_DOUBLE_EQ(InfoOf(c, 65667).defaultNormalizedValue, 0.5);
    // Gain runs from -70 to 24 dB, a span of 94, so its default of 0 dB is (0 + 70) / 94.
    EXPECT_DOUBLE_EQ(InfoOf(c, kFxGain).defaultNormalizedValue, 70.0 / 94.0);
    EXPECT_DOUBLE_EQ(c->getParamNormalized(kFxGain), 70.0 / 94.0);
    // Reading an unknown id gives 0.0, with no way to tell it from a parameter at its minimum.
    EXPECT_EQ(c->getParamNormalized(4242), 0.0);
    Vst::ParameterInfo info{};
    EXPECT_EQ(c->getParameterInfo(-1, info), kResultFalse);
    EXPECT_EQ(c->getParameterInfo(c->getParameterCount(), info), kResultFalse);
    EXPECT_DOUBLE_EQ(c->normalizedParamToPlain(kFxGain, 1.0), 24.0);
    EXPECT_DOUBLE_EQ(c->plainParamToNormalized(kFxVoices, 16.0), 1.0);
}

// Walks the units by index and compares ids, parents and names. Index and id part ways at the MIDI
// units: index 4 holds id 5, as id 4 is not used.
TEST_F(BindingTest, UnitsFollowTheParameterGroups)
{
    Open();
    auto* units = Query<Vst::IUnitInfo>(host->component());
    ASSERT_NE(units, nullptr);
    struct Row {
        Vst::UnitID id, parent;
        const char* name;
    };
    // The MIDI units count on from the number of units before them (4), plus one.
    const Row rows[] = {{0, -1, "Root"}, {1, 0, "Amp"}, {2, 0, "Filter"}, {3, 0, "Osc"}, {5, 0, "MIDI CCs"}, {6, 5, "CH1"}};
    ASSERT_EQ(units->getUnitCount(), 6);
    for (int32 i = 0; i < 6; ++i) {
        Vst::UnitInfo info{};
        ASSERT_EQ(units->getUnitInfo(i, info), kResultTrue);
        EXPECT_EQ(info.id, rows[i].id);
        EXPECT_EQ(info.parentUnitId, rows[i].parent);
        EXPECT_EQ(Ascii(info.name), rows[i].name);
        EXPECT_EQ(info.programListId, Vst::kNoProgramListId);
    }
    Vst::UnitInfo info{};
    EXPECT_EQ(units->getUnitInfo(6, info), kResultFalse);
    EXPECT_EQ(units->getUnitInfo(-1, info), kResultFalse);
    EXPECT_EQ(units->getProgramListCount(), 0);
    Vst::String128 name{};
    // The name is answered for list id 65537 although the program list count is 0 and every unit
    // says it has no list.
    ASSERT_EQ(units->getProgramName(65537, 0, name), kResultOk);
    EXPECT_EQ(Ascii(name), "Fixture Init");
    EXPECT_EQ(units->getProgramName(1, 0, name), kResultFalse);
    // Gives back the reference that came with the queried interface.
    units->release();
}

TEST_F(BindingTest, TextToValueAndBack)
{
    Open();
    auto* c = host->controller();
    struct Row {
        Vst::ParamID id;
        const char* text;
        bool ok;
        double normalized;
    };
    // Surrounding blanks are ignored. A list parameter takes an entry's name, also with more text
    // after it, or its index: Pulse is entry 2 of 0 to 3, so 2/3. Numbers are plain values held to
    // the range: 12 dB is (12 + 70) / 94, 99 ends at the 24 dB maximum, and 4 voices is (4 - 1) /
    // 15. Text without a number is refused for the list but gives 0 dB for Gain.
    const Row rows[] = {
        {kFxWave, "Pulse", true, 2.0 / 3.0},
        {kFxWave, "  Pulse\t", true, 2.0 / 3.0},
        {kFxWave, "Pulse wave", true, 2.0 / 3.0},
        {kFxWave, "2", true, 2.0 / 3.0},
        {kFxWave, "Bogus", false, 0.0},
        {kFxMode, "On", true, 1.0},
        {kFxActive, "1", true, 1.0},
        {kFxActive, "on", true, 1.0},
        {kFxGain, " 12 ", true, 82.0 / 94.0},
        {kFxGain, "99", true, 1.0},
        {kFxGain, "loud", true, 70.0 / 94.0},
        {kFxVoices, "4", true, 3.0 / 15.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Vst::String128 text{};
        ToTChar(row.text, text);
        // -1 lies outside the normalized range, so finding it afterwards proves that a refused
        // text left the value untouched.
        Vst::ParamValue value = -1.0;
        EXPECT_EQ(c->getParamValueByString(row.id, text, value), row.ok ? kResultTrue : kResultFalse);
        if (row.ok) {
            EXPECT_NEAR(value, row.normalized, 1e-12);
        } else {
            EXPECT_EQ(value, -1.0);
        }
    }
    struct Back {
        Vst::ParamID id;
        double normalized;
        const char* text;
    };
    // The text comes without its unit, and Gain is shown with one decimal.
    const Back back[] = {{kFxWave, 1.0 / 3.0, "Saw"}, {kFxActive, 0.0, "off"}, {kFxVoices, 1.0, "16"},
                         {kFxGain, 82.0 / 94.0, "12.0"}};
    for (const Back& row : back) {
        Vst::String128 text{};
        ASSERT_EQ(c->getParamStringByValue(row.id, row.normalized, text), kResultTrue);
        EXPECT_EQ(Ascii(text), row.text);
    }
    Vst::String128 text{};
    EXPECT_EQ(c->getParamStringByValue(4242, 0.5, text), kResultFalse);
}

// An edit from the editor must arrive as a begin, perform, end group, and both the controller's
// and the plug-in's value must follow it.
TEST_F(BindingTest, EditorEditsReachTheHostsComponentHandler)
{
    Open();
    auto& edits = host->componentHandler().edits;
    edits.clear();
    probe->sendParamFromUI(kFxGain, 0.25, true);
    // Fatal on a wrong count, because the lines below index the three records.
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].kind, 'b');
    EXPECT_EQ(edits[1].kind, 'p');
    EXPECT_EQ(edits[1].id, static_cast<Vst::ParamID>(kFxGain));
    EXPECT_DOUBLE_EQ(edits[1].value, 0.25);
    EXPECT_EQ(edits[2].kind, 'e');
    EXPECT_DOUBLE_EQ(host->controller()->getParamNormalized(kFxGain), 0.25);
    // -70 + 0.25 * 94 = -46.5 dB.
    EXPECT_DOUBLE_EQ(probe->paramValue(kFxGain), -46.5);

    // Every parameter's value once more, in index order.
    edits.clear();
    probe->dirtyParams();
    // One record per parameter and all of kind 'p': this report has no begin or end around it.
    ASSERT_EQ(edits.size(), static_cast<std::size_t>(kFxNumParams));
    for (int32 i = 0; i < kFxNumParams; ++i) {
        EXPECT_EQ(edits[static_cast<std::size_t>(i)].kind, 'p');
        EXPECT_EQ(edits[static_cast<std::size_t>(i)].id, static_cast<Vst::ParamID>(i));
    }
}

// A value set by the host must reach the plug-in and its editor but must not come back to the
// component handler, where it would look like a new edit by the user.
TEST_F(BindingTest, HostParameterSetsUpdateThePlugInWithoutEcho)
{
    Open();
    auto& edits = host->componentHandler().edits;
    edits.clear();
    probe->clearRecords();
    EXPECT_EQ(host->controller()->setParamNormalized(kFxVoices, 1.0), kResultOk);
    EXPECT_EQ(host->controller()->getParamNormalized(kFxVoices), 1.0);
    EXPECT_EQ(probe->paramValue(kFxVoices), 16.0);
    const auto ui = Records(kProbeParamChangeUI);
    ASSERT_FALSE(ui.empty());
    EXPECT_EQ(ui[0].a, kFxVoices);
    EXPECT_EQ(ui[0].b, 1); // from the host
    EXPECT_TRUE(edits.empty());
    // MIDI-controller parameters only keep their value here.
    EXPECT_EQ(host->controller()->setParamNormalized(65545, 0.5), kResultOk);
    // 65545 is 65538 + 7, the MainVolume parameter.
    EXPECT_EQ(host->controller()->getParamNormalized(65545), 0.5);
    EXPECT_EQ(host->controller()->setParamNormalized(4242, 0.5), kResultFalse);
}

} // namespace
} // namespace orl::test
