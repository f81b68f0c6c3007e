// A sound's values through the MKS-80 link: a value the unit sends, the page
// sets or the host sets is shown on the page exactly as the instrument keeps
// it, so that the page's MIDI file (built from what the page shows) and "Send
// Current Sound" carry the same byte, also where a value sits exactly between
// two bytes; and a sound passed through comes back byte for byte wherever the
// kept values tell its bytes apart.
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hardware/Mks80Sysex.h"
#include "tests/hardware/Mks80TestBytes.h"
#include "params/ParamIds.h"
#include "tests/instrument/LearnFixture.h"

namespace {

namespace P = orl::params;
namespace mks = orl::mks80;
using Bytes = std::vector<uint8_t>;

double constantGetter(int, void* ctx)
{
    return *static_cast<double*>(ctx);
}

// The byte an encoder gives a parameter at a normalized value (an IPR's value byte).
Bytes iprFor(int paramIdx, double value)
{
    Bytes frame(mks::kIprSingleSize);
    frame.resize(static_cast<size_t>(
        mks::buildParamIPR(paramIdx, 0, constantGetter, &value, frame.data(), mks::kIprSingleSize)));
    return frame;
}
constexpr size_t kIprParamByte = 7;
constexpr size_t kIprValueByte = 8;

// Where the frames of a whole-sound send start inside their concatenation.
constexpr int kToneAFrame = 3;
size_t frameStart(int frame)
{
    size_t at = 0;
    for (int i = 0; i < frame; ++i) at += static_cast<size_t>(mks::kSoundFrameSizes[i]);
    return at;
}
constexpr size_t kAprValuesStart = 7;

// The two roads by which a value is set from outside the instrument: the
// page's knob (the value as the page's JSON carries it, every digit) and the
// host (which needs the controller's parameters: initialize() first).
struct Road {
    const char* name;
    bool pageKeepsItsOwn; // the value came from the page itself
    void (*set)(Orlune& instrument, int paramIdx, double value);
};
const Road kRoads[] = {
    {"page", true,
     [](Orlune& instrument, int paramIdx, double value) {
         const std::string msg =
             nlohmann::json{{"msg", "SPVFUI"}, {"paramIdx", paramIdx}, {"value", value}}.dump();
         instrument.OnMessageFromWebView(msg.c_str());
     }},
    {"host", false,
     [](Orlune& instrument, int paramIdx, double value) {
         instrument.setParamNormalized(static_cast<Steinberg::Vst::ParamID>(paramIdx), value);
     }},
};

class UnitSoundTest : public orl::test::LearnTest {
protected:
    // A frame from the unit through the instrument's input, then one pump tick.
    void Receive(const Bytes& frame)
    {
        plug->HandleDirectSysEx(plugin::ISysEx(0, frame.data(), static_cast<int>(frame.size())));
        plug->OnIdle();
    }
    // "Send Current Sound" as it leaves through the host road: the five frames, concatenated.
    Bytes SentSound()
    {
        EXPECT_EQ(plug->hardwareLink().sendCurrentPatchAsApr(), mks::kSoundFrameCount);
        Bytes sent;
        for (int tick = 0; tick < 4; ++tick) {
            plugin::SysExData record;
            while (plug->GetSysExFromEditorRing().Pop(record))
                sent.insert(sent.end(), record.mData, record.mData + record.mSize);
            if (plug->hardwareLink().hostOutbox().waiting() == 0) break;
            plug->OnIdle();
        }
        EXPECT_EQ(sent.size(), static_cast<size_t>(mks::kSoundBytes));
        return sent;
    }
    // What the link echoed of a change to the unit, dropped.
    void DropEchoes()
    {
        for (int tick = 0; tick < 4; ++tick) {
            plugin::SysExData record;
            while (plug->GetSysExFromEditorRing().Pop(record)) {
            }
            if (plug->hardwareLink().hostOutbox().waiting() == 0) break;
            plug->OnIdle();
        }
    }
    // The value the page was last shown for a parameter (NaN when none).
    double Shown(int paramIdx)
    {
        double shown = NAN;
        for (const auto& [idx, value] : Calls("SPVFD"))
            if (idx == paramIdx) shown = value;
        return shown;
    }
};

// The tone parameters whose curves hold flat stretches, by tone A index.
constexpr int kFlatCurveParams[] = {P::kHpfCutoff,    P::kDynamicsTime, P::kVcoModEnv1, P::kVcaLfoAmount,
                                    P::kLfo1Delay,    P::kVcoModLfo,    P::kVcfEnvAmount};

TEST_F(UnitSoundTest, EveryValueOfTheFlatCurvesIsTheSameInTheFileTheSendAndTheInstrument)
{
    for (const int toneA : kFlatCurveParams) {
        for (const int idx : {toneA, toneA + P::kLowerToneOffset}) {
            for (int byte = 0; byte <= 100; ++byte) {
                Clear();
                const Bytes fromUnit = iprFor(idx, byte / 100.0);
                ASSERT_EQ(fromUnit[kIprValueByte], byte);
                Receive(fromUnit);
                const double stored = Normalized(idx);
                const double shown = Shown(idx);
                ASSERT_EQ(shown, stored) << idx << " byte " << byte;
                const int fileByte = iprFor(idx, shown)[kIprValueByte];
                const int toneFrame = kToneAFrame + (idx == toneA ? 0 : 1);
                const int sentByte = SentSound()[frameStart(toneFrame) + kAprValuesStart + fromUnit[kIprParamByte]];
                ASSERT_EQ(fileByte, sentByte) << idx << " byte " << byte;
            }
        }
    }
}

// The same for a value the page's knob or the host sets, at every hundredth
// and at every point halfway between two (x = n/100 + 0.005), where the byte
// depends on the value's last bit: the page is shown the kept value, so that
// its file carries the byte the send carries.
TEST_F(UnitSoundTest, AValueFromThePageOrTheHostIsShownAsKeptAlsoHalfwayBetweenTwoBytes)
{
    constexpr int kHalfSteps = 200;
    ASSERT_EQ(plug->initialize(nullptr), Steinberg::kResultOk);
    int ties = 0;
    for (const Road& road : kRoads) {
        for (const int idx : kFlatCurveParams) {
            for (int step = 0; step <= kHalfSteps; ++step) {
                const double x = step / static_cast<double>(kHalfSteps);
                Clear();
                road.set(*plug, idx, x);
                // The page keeps its own value unless it is told another.
                const double told = Shown(idx);
                const double shown = std::isnan(told) && road.pageKeepsItsOwn ? x : told;
                DropEchoes();
                ASSERT_EQ(shown, Normalized(idx)) << road.name << ", " << idx << " at " << x;
                const int sentByte = SentSound()[frameStart(kToneAFrame) + kAprValuesStart +
                                                 iprFor(idx, shown)[kIprParamByte]];
                ASSERT_EQ(iprFor(idx, shown)[kIprValueByte], sentByte) << road.name << ", " << idx << " at " << x;
                // Where the page's own value would have given another byte.
                ties += iprFor(idx, x)[kIprValueByte] != sentByte;
            }
        }
    }
    EXPECT_GT(ties, 0) << "the sweep meets values whose byte the last bit decides";
    plug->terminate();
}

// The shared table's sounds whose knobs were set halfway between two bytes
// (tests/hardware/data/mks80_cases.json, which the page's tests and the
// codec's read too): set through the page or the host, the instrument keeps
// exactly the table's values and shows the page exactly those, and "Send
// Current Sound" sends the table's frames, which the page's MIDI file of
// those values holds.
TEST_F(UnitSoundTest, TheSharedTablesHalfwayKnobsAreKeptShownAndSentAsTheTableSays)
{
    std::ifstream file(ORL_TEST_DATA_DIR "/../../hardware/data/mks80_cases.json");
    const nlohmann::json table = nlohmann::json::parse(file);
    ASSERT_EQ(plug->initialize(nullptr), Steinberg::kResultOk);
    int rows = 0;
    for (const nlohmann::json& sound : table["sounds"]) {
        if (!sound.contains("setAt")) continue;
        ++rows;
        const std::string name = sound["name"];
        ASSERT_EQ(sound["fill"], 0) << name;
        for (const Road& road : kRoads) {
            // Every other value at 0, as the row's fill says.
            for (int idx = 0; idx < P::kNumParams; ++idx) plug->GetParam(idx)->SetNormalized(0.0);
            Clear();
            for (const auto& [index, x] : sound["setAt"].items()) road.set(*plug, std::stoi(index), x.get<double>());
            for (const auto& [index, value] : sound["values"].items()) {
                const int idx = std::stoi(index);
                const double told = Shown(idx);
                const double shown =
                    std::isnan(told) && road.pageKeepsItsOwn ? sound["setAt"][index].get<double>() : told;
                EXPECT_EQ(Normalized(idx), value.get<double>()) << name << ", " << road.name << ", " << idx;
                EXPECT_EQ(shown, value.get<double>()) << name << ", " << road.name << ", " << idx;
            }
            DropEchoes();
            const Bytes sent = SentSound();
            std::vector<std::string> frames;
            for (int f = 0; f < mks::kSoundFrameCount; ++f) {
                const auto start = sent.begin() + static_cast<std::ptrdiff_t>(frameStart(f));
                frames.push_back(orl::test::hex(Bytes(start, start + mks::kSoundFrameSizes[f])));
            }
            EXPECT_EQ(frames, sound["frames"].get<std::vector<std::string>>()) << name << ", " << road.name;
        }
    }
    EXPECT_EQ(rows, 2);
    plug->terminate();
}

// The unit sends a whole sound with every value byte v (0..127), the instrument
// sends its sound back. Each byte comes back as it went out unless another byte
// leaves the parameter with exactly the same kept value: then the one sent back
// is such a byte.
TEST_F(UnitSoundTest, ASoundPassedThroughComesBackByteForByteWhereTheKeptValuesDiffer)
{
    struct Position {
        int frame;    // in the whole-sound send
        int paramIdx; // what the frame's value at this position sets
        int at;       // offset in the whole-sound send
        double kept[128];
        int sent[128];
    };
    std::vector<Position> positions;
    const struct {
        uint8_t level, group;
        int values;
    } frames[] = {{mks::kLevelPatch, mks::kGroupUpper, mks::kPatchValueCount},
                  {mks::kLevelPatch, mks::kGroupLower, mks::kPatchValueCount},
                  {mks::kLevelTone, mks::kGroupUpper, mks::kToneValueCount},
                  {mks::kLevelTone, mks::kGroupLower, mks::kToneValueCount}};
    for (int f = 0; f < 4; ++f) {
        for (int b = 0; b < frames[f].values; ++b) {
            const uint8_t ipr[] = {0xF0, 0x41, mks::kOpIpr, 0, mks::kFormatType, frames[f].level, frames[f].group,
                                   static_cast<uint8_t>(b), 0, 0xF7};
            const mks::IPRDecodeResult decoded = mks::decodeIPR(ipr, sizeof(ipr));
            if (decoded.count == 1)
                positions.push_back({f + 1, decoded.entries[0].paramIdx,
                                     static_cast<int>(frameStart(f + 1) + kAprValuesStart) + b, {}, {}});
        }
    }
    ASSERT_EQ(positions.size(), static_cast<size_t>(2 * (mks::kPatchValueCount - 1) + 2 * mks::kToneValueCount));

    for (int v = 0; v < 128; ++v) {
        for (int f = 0; f < 4; ++f) {
            Bytes apr = {0xF0, 0x41, mks::kOpApr, 0, mks::kFormatType, frames[f].level, frames[f].group};
            apr.insert(apr.end(), static_cast<size_t>(frames[f].values), static_cast<uint8_t>(v));
            apr.push_back(0xF7);
            Receive(apr);
        }
        const Bytes sent = SentSound();
        for (Position& p : positions) {
            p.kept[v] = Value(p.paramIdx);
            p.sent[v] = sent[static_cast<size_t>(p.at)];
        }
    }
    for (const Position& p : positions) {
        for (int v = 0; v < 128; ++v) {
            const int back = p.sent[v];
            ASSERT_TRUE(back >= 0 && back < 128);
            if (back == v) continue;
            EXPECT_EQ(p.kept[back], p.kept[v]) << "parameter " << p.paramIdx << ": byte " << v << " came back as "
                                               << back << " though the two keep different values";
        }
    }
}

} // namespace
