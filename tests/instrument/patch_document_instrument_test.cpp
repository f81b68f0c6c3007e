// Patch documents against the real instrument: the default instrument is the
// Init patch, every parameter survives a document, and the host's view of
// every parameter is current after a patch is applied.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "instrument/OrlunePatchTarget.h"
#include "library/PatchApply.h"
#include "library/PatchDocument.h"
#include "tests/instrument/InstrumentFixture.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#pragma GCC diagnostic pop

namespace {

namespace P = orl::params;
using orl::preset::json;

// Checks the route between an instrument's parameters and its patch documents in both directions:
// a target wraps an instrument, a document is built from it, turned into text, parsed and applied
// to a target again. A fixed column of expected values anchors the default state, while seeded
// random values exercise the rest. The fixture lists the parameter indices a document carries, and
// the tests share that list to fill and compare instances. The last test also puts a recording
// host handler on the controller, which must be initialized before the handler is set and released
// from it before the handler goes away.
struct InitRow {
    const char* key;
    int paramIdx; // tone rows: tone A's
    // Normalized value in 0..1, the form in which documents store parameters, not the parameter's
    // real-world value.
    double init;
};

// The Init column: 78 patch rows, then the 49 tone rows and the 2 tone sync rows.
const InitRow kInitColumn[] = {
    {"patch.keyMode",                     P::kKeyMode,                               0},
    {"patch.splitPoint",                  P::kSplitPoint,                            0.4482758620689655},
    {"patch.balance",                     P::kBalance,                               0.5},
    {"patch.octaveShift",                 P::kOctaveShift,                           0.5},
    {"patch.assignMode",                  P::kAssignMode,                            0.75},
    {"patch.unisonDetune",                P::kUnisonDetune,                          0},
    {"patch.holdMode",                    P::kHold,                                  0},
    {"patch.portamentoTime",              P::kPortamento,                            0},
    {"patch.bendRange",                   P::kBendRange,                             0.16},
    {"patch.vco1BendMode",                P::kVco1Bend,                              0.5},
    {"patch.vco2BendMode",                P::kVco2Bend,                              0.5},
    {"patch.aftertouchSensitivity",       P::kAftertouchSens,                        0},
    {"patch.lfo2Rate",                    P::kLfo2Rate,                              0.21121042166647297},
    {"patch.lfo2Mode",                    P::kAftertouchMode,                        0},
    {"patch.lower.octaveShift",           P::kOctaveShift + P::kLowerPatchOffset,    0.5},
    {"patch.lower.assignMode",            P::kAssignMode + P::kLowerPatchOffset,     0.75},
    {"patch.lower.unisonDetune",          P::kUnisonDetune + P::kLowerPatchOffset,   0},
    {"patch.lower.holdMode",              P::kHold + P::kLowerPatchOffset,           0},
    {"patch.lower.portamentoTime",        P::kPortamento + P::kLowerPatchOffset,     0},
    {"patch.lower.bendRange",             P::kBendRange + P::kLowerPatchOffset,      0.16},
    {"patch.lower.vco1BendMode",          P::kVco1Bend + P::kLowerPatchOffset,       0.5},
    {"patch.lower.vco2BendMode",          P::kVco2Bend + P::kLowerPatchOffset,       0.5},
    {"patch.lower.aftertouchSensitivity", P::kAftertouchSens + P::kLowerPatchOffset, 0},
    {"patch.lower.lfo2Rate",              P::kLfo2Rate + P::kLowerPatchOffset,       0.21121042166647297},
    {"patch.lower.lfo2Mode",              P::kAftertouchMode + P::kLowerPatchOffset, 0},
    {"patch.lfo2Sync",                    P::kLfo2Sync,                              0},
    {"patch.lfo2SyncDiv",                 P::kLfo2SyncDiv,                           0.38095238095238093},
    {"patch.lower.lfo2Sync",              P::kLowerLfo2Sync,                         0},
    {"patch.lower.lfo2SyncDiv",           P::kLowerLfo2SyncDiv,                      0.38095238095238093},
    {"patch.tune",                        P::kMasterTune,                            0.5},
    {"patch.dynamicsSens",                P::kDynamicsSens,                          1},
    {"patch.volume",                      P::kPatchVolume,                           0.5},
    {"patch.stereoMode",                  P::kStereoMode,                            0},
    {"patch.fx1.type",                    P::fxTypeParam(0),                         0},
    {"patch.fx1.p0",                      P::fxKnobParam(0, 0),                      0},
    {"patch.fx1.p1",                      P::fxKnobParam(0, 1),                      0},
    {"patch.fx1.p2",                      P::fxKnobParam(0, 2),                      0},
    {"patch.fx1.p3",                      P::fxKnobParam(0, 3),                      0},
    {"patch.fx1.p4",                      P::fxKnobParam(0, 4),                      0},
    {"patch.fx1.p5",                      P::fxKnobParam(0, 5),                      0},
    {"patch.fx1.p6",                      P::fxKnobParam(0, 6),                      0},
    {"patch.fx1.p7",                      P::fxKnobParam(0, 7),                      0},
    {"patch.fx2.type",                    P::fxTypeParam(1),                         0},
    {"patch.fx2.p0",                      P::fxKnobParam(1, 0),                      0},
    {"patch.fx2.p1",                      P::fxKnobParam(1, 1),                      0},
    {"patch.fx2.p2",                      P::fxKnobParam(1, 2),                      0},
    {"patch.fx2.p3",                      P::fxKnobParam(1, 3),                      0},
    {"patch.fx2.p4",                      P::fxKnobParam(1, 4),                      0},
    {"patch.fx2.p5",                      P::fxKnobParam(1, 5),                      0},
    {"patch.fx2.p6",                      P::fxKnobParam(1, 6),                      0},
    {"patch.fx2.p7",                      P::fxKnobParam(1, 7),                      0},
    {"patch.fx3.type",                    P::fxTypeParam(2),                         0},
    {"patch.fx3.p0",                      P::fxKnobParam(2, 0),                      0},
    {"patch.fx3.p1",                      P::fxKnobParam(2, 1),                      0},
    {"patch.fx3.p2",                      P::fxKnobParam(2, 2),                      0},
    {"patch.fx3.p3",                      P::fxKnobParam(2, 3),                      0},
    {"patch.fx3.p4",                      P::fxKnobParam(2, 4),                      0},
    {"patch.fx3.p5",                      P::fxKnobParam(2, 5),                      0},
    {"patch.fx3.p6",                      P::fxKnobParam(2, 6),                      0},
    {"patch.fx3.p7",                      P::fxKnobParam(2, 7),                      0},
    {"patch.fx4.type",                    P::fxTypeParam(3),                         0},
    {"patch.fx4.p0",                      P::fxKnobParam(3, 0),                      0},
    {"patch.fx4.p1",                      P::fxKnobParam(3, 1),                      0},
    {"patch.fx4.p2",                      P::fxKnobParam(3, 2),                      0},
    {"patch.fx4.p3",                      P::fxKnobParam(3, 3),                      0},
    {"patch.fx4.p4",                      P::fxKnobParam(3, 4),                      0},
    {"patch.fx4.p5",                      P::fxKnobParam(3, 5),                      0},
    {"patch.fx4.p6",                      P::fxKnobParam(3, 6),                      0},
    {"patch.fx4.p7",                      P::fxKnobParam(3, 7),                      0},
    {"patch.fx5.type",                    P::fxTypeParam(4),                         0},
    {"patch.fx5.p0",                      P::fxKnobParam(4, 0),                      0},
    {"patch.fx5.p1",                      P::fxKnobParam(4, 1),                      0},
    {"patch.fx5.p2",                      P::fxKnobParam(4, 2),                      0},
    {"patch.fx5.p3",                      P::fxKnobParam(4, 3),                      0},
    {"patch.fx5.p4",                      P::fxKnobParam(4, 4),                      0},
    {"patch.fx5.p5",                      P::fxKnobParam(4, 5),                      0},
    {"patch.fx5.p6",                      P::fxKnobParam(4, 6),                      0},
    {"patch.fx5.p7",                      P::fxKnobParam(4, 7),                      0},
    {"rev.select",                        P::kToneReserved,                          0},
    {"keyFollow.vco",                     P::kVcoKeyFollow,                          1},
    {"keyFollow.vcoTarget",               P::kVcoKeyFollowSelect,                    0.5},
    {"vco1.modMode",                      P::kVco1Mod,                               0},
    {"vco1.range",                        P::kVco1Range,                             0.5},
    {"vco1.wave",                         P::kVco1Wave,                              0.3333333333333333},
    {"vco2.modMode",                      P::kVco2Mod,                               0},
    {"vco2.range",                        P::kVco2Range,                             0.5},
    {"vco2.wave",                         P::kVco2Wave,                              0.3333333333333333},
    {"vco2.fineTune",                     P::kVco2Fine,                              0.5},
    {"vco.mix",                           P::kVcoMix,                                0.5},
    {"hpf.cutoff",                        P::kHpfCutoff,                             0.19816839762137595},
    {"vcf.cutoff",                        P::kVcfCutoff,                             0.7215047647239513},
    {"vcf.resonance",                     P::kVcfResonance,                          0.1},
    {"vcf.envSelect",                     P::kVcfEnvSelect,                          0},
    {"vcf.envPolarity",                   P::kVcfEnvPolarity,                        0},
    {"vcf.envAmount",                     P::kVcfEnvAmount,                          0},
    {"vcf.lfoAmount",                     P::kVcfLfoAmount,                          0},
    {"vcf.keyFollow",                     P::kVcfKeyFollow,                          0},
    {"vca.level",                         P::kVcaLevel,                              1},
    {"vca.lfoAmount",                     P::kVcaLfoAmount,                          0},
    {"env1.attack",                       P::kEnv1Attack,                            0.15205580029368576},
    {"env1.decay",                        P::kEnv1Decay,                             0.5105568362987465},
    {"env1.sustain",                      P::kEnv1Sustain,                           0.7681382529671749},
    {"env1.release",                      P::kEnv1Release,                           0.5717286042654338},
    {"env1.keyFollow",                    P::kEnv1KeyFollow,                         0},
    {"env1.dynamics",                     P::kEnv1Dynamics,                          0},
    {"env2.attack",                       P::kEnv2Attack,                            0.15205580029368576},
    {"env2.decay",                        P::kEnv2Decay,                             0.42242915338649434},
    {"env2.sustain",                      P::kEnv2Sustain,                           0.7681382529671749},
    {"env2.release",                      P::kEnv2Release,                           0.46827586552000483},
    {"env2.keyFollow",                    P::kEnv2KeyFollow,                         0},
    {"env2.dynamics",                     P::kEnv2Dynamics,                          0},
    {"lfo1.rate",                         P::kLfo1Rate,                              0.6724548842860111},
    {"lfo1.wave",                         P::kLfo1Wave,                              0},
    {"lfo1.delay",                        P::kLfo1Delay,                             0},
    {"vcoMod.lfoAmount",                  P::kVcoModLfo,                             0},
    {"vcoMod.env1Amount",                 P::kVcoModEnv1,                            0},
    {"pwm.pulseWidth",                    P::kPulseWidth,                            0},
    {"pwm.amount",                        P::kPwmAmount,                             0},
    {"pwm.source",                        P::kPwmSource,                             0.5},
    {"pwm.polarity",                      P::kPwmPolarity,                           0},
    {"xmod.manual",                       P::kCrossMod,                              0},
    {"xmod.env1Amount",                   P::kCrossModEnv1,                          0},
    {"xmod.polarity",                     P::kCrossModPolarity,                      0},
    {"sync.mode",                         P::kVcoSync,                               0},
    {"dynamics.time",                     P::kDynamicsTime,                          0},
    {"dynamics.level",                    P::kDynamicsLevel,                         0.7},
    {"eg.reset",                          P::kEnvReset,                              0},
    {"lfo1.sync",                         P::kUpperLfo1Sync,                         0},
    {"lfo1.syncDiv",                      P::kUpperLfo1SyncDiv,                      0.38095238095238093},
};
// 51 is 49 tone rows plus 2 sync rows, so the column has 129 rows. The first test matches rows to
// the file id tables by position, and a row dropped from the end would otherwise just go
// unchecked.
static_assert(sizeof(kInitColumn) / sizeof(kInitColumn[0]) == 78 + 51);
// Boundary between the two places a key is looked up: rows 0..77 are under the patch's own params,
// rows from 78 on are under each tone's params.
constexpr size_t kPatchRows = 78;

// Checks a document's values against the Init column within tolerance.
void ExpectInitValues(const json& document, double tolerance, const char* what)
{
    // Indexing a const json cannot insert a missing key, so each key looked up below must already
    // be in the document.
    const json& patch = document["patch"];
    for (size_t row = 0; row < sizeof(kInitColumn) / sizeof(kInitColumn[0]); ++row) {
        const InitRow& r = kInitColumn[row];
        if (row < kPatchRows) {
            // A tolerance of 0.0 asks for the exact double, as used for the Init text; values read
            // back from an instrument get a little room for conversion to the parameter's range
            // and back.
            EXPECT_NEAR(patch["params"][r.key].get<double>(), r.init, tolerance) << what << " " << r.key;
        } else {
            // A tone row states one value that both tones must hold, so the 51 tone rows give 102
            // checks, and 180 with the 78 patch rows.
            for (const char* tone : {"toneA", "toneB"})
                EXPECT_NEAR(patch[tone]["params"][r.key].get<double>(), r.init, tolerance)
                    << what << " " << tone << " " << r.key;
        }
    }
}

// Randomize takes the instrument as an argument because one test fills a second instance and
// leaves plug alone. Both helpers go by the same index list, so what is randomized is also what
// gets compared.
class PatchDocumentInstrumentTest : public orl::test::InstrumentTest {
protected:
    // Every document parameter of plug set to a value drawn from random.
    void Randomize(Orlune& instrument, std::mt19937& random)
    {
        // The seed belongs to the caller's generator. The standard fixes the generator's sequence
        // but not how the distribution maps it to doubles, so tests compare against what the
        // parameters hold and not against literal draws.
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        // One draw per index in list order, so reordering the file id tables gives the same seed a
        // different patch.
        for (int idx : DocumentParams()) {
            // A stepped parameter rounds what it is given, so the value it holds afterwards may
            // differ from the draw.
            instrument.GetParam(idx)->SetNormalized(unit(random));
            // Comes after the value is stored, since the call passes only the index and the
            // instrument has to read the new value from the parameter.
            instrument.OnParamChange(idx);
        }
    }

    // Builds the index list from the file id tables themselves, so a row added there is randomized
    // and compared without a change here. With tables sized like the Init column this gives 78 + 2
    // * 49 + 2 * 2 = 180 indices.
    static std::vector<int> DocumentParams()
    {
        std::vector<int> out;
        for (const auto& row : orl::preset::kPatchParamFileIds) out.push_back(row.paramIdx);
        for (const auto& row : orl::preset::kToneParamFileIds) {
            out.push_back(row.paramIdx);
            // The table names only tone A's index; tone B's copy of the parameter lies a fixed
            // distance above it.
            out.push_back(row.paramIdx + orl::preset::kToneBOffset);
        }
        // The tone sync parameters need a loop of their own because their tone B copies lie at a
        // different offset from the one the main tone block uses.
        for (const auto& row : orl::preset::kToneSyncExtFileIds) {
            out.push_back(row.paramIdx);
            out.push_back(row.paramIdx + orl::preset::kToneBSyncOffset);
        }
        return out;
    }
};

// Ties three things together: the column's keys and indices to the file id tables, a default
// instrument to the column, and the built-in Init text to the same column. A change to a default
// therefore has to be made in the instrument, the text and the table.
TEST_F(PatchDocumentInstrumentTest, DefaultInstrumentAndInitTextHoldTheInitColumn)
{
    // The tables' keys and indices are the instrument's.
    for (size_t row = 0; row < sizeof(kInitColumn) / sizeof(kInitColumn[0]); ++row) {
        const InitRow& r = kInitColumn[row];
        // Picks the table by row range and subtracts the rows before it. With a tone block of 49,
        // row 77 is the last patch entry, row 78 is tone entry 0, row 127 is sync entry 0 and row
        // 128 is sync entry 1.
        const orl::preset::ParamFileId& id =
            row < kPatchRows ? orl::preset::kPatchParamFileIds[row]
            : row < kPatchRows + P::kToneBlockSize ? orl::preset::kToneParamFileIds[row - kPatchRows]
                                    : orl::preset::kToneSyncExtFileIds[row - kPatchRows - P::kToneBlockSize];
        // Compares the characters, not the pointers, as both keys are C strings from separate
        // tables.
        EXPECT_STREQ(id.key, r.key) << row;
        // The match is by position, so the column must keep the order of the file id tables even
        // though documents are looked up by key.
        EXPECT_EQ(id.paramIdx, r.paramIdx) << row;
    }
    orl::OrlunePatchTarget target(*plug);
    // Nothing in this test has touched plug's parameters, so the document shows the defaults.
    ExpectInitValues(orl::preset::PatchDocument(target), 1e-12, "default instrument");
    // The text is parsed without passing through an instrument, so its numbers must give exactly
    // the same doubles as the column's literals.
    ExpectInitValues(json::parse(orl::kInitPatchJSON), 0.0, "Init text");
}

// Pins the written form, which comparing parsed json would miss: indentation, key order, number
// formatting and the final newline.
TEST_F(PatchDocumentInstrumentTest, DefaultInstrumentDocumentText)
{
    orl::OrlunePatchTarget target(*plug);
    const std::string text = orl::preset::SerializePatchDocument(orl::preset::PatchDocument(target));
    // Keys in byte order, integral doubles with ".0", the version an integer.
    const std::string head = "{\n"
                             "  \"createdWith\": {\n"
                             "    \"name\": \"Orlune\",\n"
                             "    \"version\": \"1.0.23\"\n"
                             "  },\n"
                             "  \"format\": \"com.orlune.patch\",\n"
                             "  \"formatVersion\": 1,\n"
                             "  \"kind\": \"patch\",\n"
                             "  \"patch\": {\n"
                             "    \"params\": {\n"
                             "      \"patch.aftertouchSensitivity\": 0.0,\n"
                             "      \"patch.assignMode\": 0.75,\n"
                             "      \"patch.balance\": 0.5,\n"
                             "      \"patch.bendRange\": 0.16,\n"
                             "      \"patch.dynamicsSens\": 1.0,\n";
    // substr stops at the end of a shorter text, so a truncated document shows up as a mismatch
    // here and not as an exception.
    EXPECT_EQ(text.substr(0, head.size()), head);
    // The newline, six spaces and comma make this match a whole line at the depth of the patch's
    // params. It also checks that a long fraction is written with these digits and no more.
    EXPECT_NE(text.find("\n      \"patch.splitPoint\": 0.4482758620689655,\n"), std::string::npos);
    // Six spaces place this key in an object directly under patch, at the same depth as the keys
    // of the patch's params.
    EXPECT_NE(text.find("\n      \"modelRevision\": \"rev4\",\n"), std::string::npos);
    // The last tone parameter in byte order has no comma after it. The four braces then close the
    // tone's params, tone B, the patch and the document, and the text ends with a newline.
    const std::string tail = "        \"xmod.polarity\": 0.0\n"
                             "      }\n"
                             "    }\n"
                             "  }\n"
                             "}\n";
    // Must stop the test on failure: the sizes are unsigned, so a shorter text would wrap the
    // subtraction below and make substr throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// Covers a save made before any audio has run since the load, when the mute that the load starts
// is still whole.
TEST_F(PatchDocumentInstrumentTest, SavingInitRightAfterLoadingItGivesTheInitColumn)
{
    std::mt19937 random(7);
    // Moves the parameters away from their defaults first; otherwise an apply that did nothing
    // would still pass the column check at the end.
    Randomize(*plug, random);
    orl::OrlunePatchTarget target(*plug);
    // Filled by the apply call with one entry per applied parameter, keyed by its index written as
    // text.
    json values = json::object();
    // The parsed document is a temporary that lives until this call returns, so passing a
    // reference to its patch member is valid for the length of the call.
    orl::preset::ApplyPatchDocumentToParams(target, json::parse(orl::kInitPatchJSON)["patch"], values);
    // The 51 tone rows count once for each tone, which makes 180 entries in all.
    EXPECT_EQ(values.size(), 78u + 51u + 51u);
    EXPECT_EQ(plug->muteTotal(), 1920); // 40 ms at 48 kHz
    // Equal to the total because no block has been processed since the load, so none of the mute
    // has been used up.
    EXPECT_EQ(plug->muteRemaining(), 1920);
    // Reads back while the mute is still pending, so the saved values must not depend on the audio
    // side having caught up.
    ExpectInitValues(orl::preset::PatchDocument(target), 1e-12, "after loading Init");
}

TEST_F(PatchDocumentInstrumentTest, EveryParameterSurvivesADocumentIntoAFreshInstance)
{
    // Declared outside the loop so that the sequence runs on and each of the three rounds gets
    // different values.
    std::mt19937 random(20261214);
    for (int round = 0; round < 3; ++round) {
        Randomize(*plug, random);
        orl::OrlunePatchTarget source(*plug);
        // Goes through text and not just the json object, so digits lost in writing or parsing
        // numbers would show in the comparison.
        const std::string text = orl::preset::SerializePatchDocument(orl::preset::PatchDocument(source));

        // A new instance each round starts from the defaults, so nothing applied in an earlier
        // round can hide a parameter that this document failed to set.
        orl::test::PlugPtr fresh = orl::test::MakeOrlune();
        // Set before the reset so that OnReset already finds the 48 kHz rate.
        fresh->SetSampleRate(48000.0);
        fresh->OnReset();
        orl::OrlunePatchTarget target(*fresh);
        json values = json::object();
        orl::preset::ApplyPatchDocumentToParams(target, json::parse(text)["patch"], values);

        for (int idx : DocumentParams()) {
            const double expected = plug->GetParam(idx)->Value();
            // Compares real values, whose ranges differ widely, so the tolerance is relative above
            // a magnitude of 1 and absolute below it: 1e-9 for a value of 0.5, but 1e-6 for one of
            // 1000 or -1000.
            EXPECT_NEAR(fresh->GetParam(idx)->Value(), expected, 1e-9 * std::max(1.0, std::abs(expected)))
                << "round " << round << " parameter " << idx;
        }
        // Settings a patch must leave alone, such as master volume, polyphony, the effect bypasses
        // and the two ends of the index range from kCcMapBase up. They are compared exactly,
        // because an untouched parameter still holds its default to the bit.
        for (int idx : {int{P::kMasterVolume}, P::kOversampling, P::kPolyphony, P::kFxChainLock, P::fxBypassParam(0),
                         P::fxBypassParam(1), P::fxBypassParam(2), P::fxBypassParam(3), P::fxBypassParam(4), P::kCcMapBase,
                         P::kNumParams - 1})
            EXPECT_EQ(fresh->GetParam(idx)->Value(), fresh->GetParam(idx)->GetDefault()) << idx;
        // The fresh instance writes the same document back.
        EXPECT_EQ(orl::preset::PatchDocument(target), json::parse(text)) << "round " << round;
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Records what the controller tells the host, with the controller's own value
// at the moment of each performEdit.
class RecordingHandler final : public Steinberg::Vst::IComponentHandler {
public:
    // One host call. For 'b' and 'e' both numbers are 0.0 fillers; only 'p' entries carry values
    // worth comparing.
    struct Edit {
        char kind; // 'b', 'p', 'e'
        Steinberg::Vst::ParamID id;
        double value;
        double controllerValue;
    };
    // Keeps a reference only, so the controller has to outlive the handler.
    explicit RecordingHandler(Steinberg::Vst::IEditController& controller) : mController(controller) {}

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override
    {
        edits.push_back({'b', id, 0.0, 0.0});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override
    {
        // Asks the controller from inside the call. A controller updated only after telling the
        // host would still return its old value here, and reading it later could not show that.
        edits.push_back({'p', id, value, mController.getParamNormalized(id)});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override
    {
        edits.push_back({'e', id, 0.0, 0.0});
        return Steinberg::kResultOk;
    }
    // Accepted but not recorded, so restart requests do not disturb the count of edits.
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }
    // Offers just the handler interface and its base. For other ids the output pointer is nulled,
    // as the interface convention requires, so the caller is not left with a stale one.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID asked, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(asked, Steinberg::Vst::IComponentHandler::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(asked, Steinberg::FUnknown::iid)) {
            *obj = this;
            // No reference is added for the pointer handed out, because the count is a constant
            // and does not control the lifetime.
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // Lives on the test's stack.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    // Never deletes, since the object is a local variable; the fixed 1 keeps callers from seeing a
    // count that reached zero.
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // In call order, across all parameters, which is what lets the test read it back in groups of
    // three.
    std::vector<Edit> edits;

private:
    Steinberg::Vst::IEditController& mController;
};
#pragma GCC diagnostic pop

// Follows an applied patch to the host's side: each parameter must arrive as a complete begin,
// perform, end group carrying the value the parameter really holds.
TEST_F(PatchDocumentInstrumentTest, HostSeesEveryAppliedValueThroughWholeEdits)
{
    // The controller is initialized before it is given a handler, and terminated at the end of the
    // test.
    ASSERT_EQ(plug->initialize(nullptr), Steinberg::kResultOk);
    RecordingHandler handler(*plug);
    ASSERT_EQ(plug->setComponentHandler(&handler), Steinberg::kResultOk);

    // A document of random values, some between the steps of stepped parameters.
    std::mt19937 random(99);
    // The document comes from a second instance, so randomizing sends nothing to the recorder and
    // plug's first changes are the ones made by the apply.
    orl::test::PlugPtr source = orl::test::MakeOrlune();
    Randomize(*source, random);
    orl::OrlunePatchTarget sourceTarget(*source);
    json document = orl::preset::PatchDocument(sourceTarget);
    // A source instance would have rounded this value itself, so it is written into the json by
    // hand to make the apply meet a number between steps.
    document["patch"]["params"]["patch.keyMode"] = 0.4; // between Split-2 and Split-1

    orl::OrlunePatchTarget target(*plug);
    json values = json::object();
    orl::preset::ApplyPatchDocumentToParams(target, document["patch"], values);
    ASSERT_EQ(values.size(), 78u + 51u + 51u);

    // Exactly one group of three per applied parameter, 540 calls for 180 entries. Stopping here
    // on a mismatch also keeps the i + 1 and i + 2 accesses below within the vector.
    ASSERT_EQ(handler.edits.size(), 3 * values.size());
    for (size_t i = 0; i < handler.edits.size(); i += 3) {
        const auto id = handler.edits[i].id;
        // Checks the order within a group; a nested or interleaved edit of another parameter would
        // break the pattern at this index.
        ASSERT_EQ(handler.edits[i].kind, 'b') << i;
        ASSERT_EQ(handler.edits[i + 1].kind, 'p') << i;
        ASSERT_EQ(handler.edits[i + 2].kind, 'e') << i;
        EXPECT_EQ(handler.edits[i + 1].id, id);
        EXPECT_EQ(handler.edits[i + 2].id, id);
        // Read after the whole patch is in, so it also catches a parameter that changed again
        // after the host was told its value.
        const double held = plug->GetParam(static_cast<int>(id))->GetNormalized();
        // Exact on purpose: the host must get the value as rounded by the parameter, not the raw
        // number from the document.
        EXPECT_EQ(handler.edits[i + 1].value, held) << id;
        EXPECT_EQ(handler.edits[i + 1].controllerValue, held) << id; // current before the host hears of it
    }
    // The loop above does not check that the ids differ from one another. Going by the keys of
    // values, which a json object holds once each, makes sure every applied parameter is checked
    // against the controller.
    for (const auto& [key, value] : values.items()) {
        // Json object keys are strings, so the parameter index has to be turned back into a
        // number.
        const int idx = std::stoi(key);
        EXPECT_EQ(plug->getParamNormalized(static_cast<Steinberg::Vst::ParamID>(idx)),
                  plug->GetParam(idx)->GetNormalized())
            << idx;
    }
    // Worked case for the 0.4 written above: the steps are thirds, 0.4 * 3 = 1.2 rounds to 1, and
    // the controller reports 1/3.
    EXPECT_EQ(plug->getParamNormalized(P::kKeyMode), 1.0 / 3.0); // Split-2, rounded as the parameter holds it
    // Detaches the handler while it still exists; plug belongs to the fixture and outlives this
    // local, so it would otherwise keep a dangling pointer.
    EXPECT_EQ(plug->setComponentHandler(nullptr), Steinberg::kResultOk);
    EXPECT_EQ(plug->terminate(), Steinberg::kResultOk);
}

} // namespace
