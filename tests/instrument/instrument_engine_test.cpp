// The audio engine on its own: built over a parameter set of the test's, with
// neither the plug-in's bases nor a home folder, it takes a parameter change
// through the hand-over and routes notes by key mode.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "instrument/InstrumentEngine.h"
#include "tests/instrument/ParamSet.h"

namespace orl::test {
namespace {

namespace P = orl::params;

class ParamSetValues final : public orl::ParamValues {
public:
    explicit ParamSetValues(const ParamSet& set) : mSet(set) {}
    double value(int i) const override { return mSet.at(i) ? mSet.at(i)->Value() : 0.0; }
    double normalized(int i) const override { return mSet.at(i) ? mSet.at(i)->GetNormalized() : 0.0; }

private:
    const ParamSet& mSet;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { engine->reset(48000.0); }

    void Set(int idx, double value)
    {
        params.at(idx)->Set(value);
        engine->onParamChange(idx);
    }
    void Render(int n)
    {
        left.assign(static_cast<size_t>(n), 0.0);
        right.assign(static_cast<size_t>(n), 0.0);
        double* outs[2] = {left.data(), right.data()};
        orl::BlockContextFromHost host;
        host.sampleRate = 48000.0;
        engine->processBlock(outs, n, host);
    }
    void NoteOn(int channel, int note)
    {
        engine->processMidi(plugin::IMidiMsg(0, static_cast<uint8_t>(0x90 + channel), static_cast<uint8_t>(note), 100));
    }

    ParamSet params;
    ParamSetValues values{params};
    orl::CcBindings bindings;
    std::unique_ptr<orl::InstrumentEngine> engine = std::make_unique<orl::InstrumentEngine>(values, bindings);
    std::vector<double> left, right;
};

TEST_F(EngineTest, ChangesFromThisThreadWaitForTheNextBlock)
{
    Set(P::kKeyMode, static_cast<double>(P::KeyMode::Split1));
    Set(P::kSplitPoint, 64.0);
    Set(P::ccMapParam(P::kBalance), 21.0);
    EXPECT_EQ(engine->keyMode(), static_cast<int>(P::KeyMode::Whole));
    Render(0);
    EXPECT_EQ(engine->keyMode(), static_cast<int>(P::KeyMode::Split1));
    EXPECT_EQ(engine->splitPoint(), 64);
    EXPECT_EQ(bindings.runtimeCc(P::kBalance), 21);
}

TEST_F(EngineTest, NotesSoundOnTheTonesTheirKeyModeSelects)
{
    Set(P::kKeyMode, static_cast<double>(P::KeyMode::Split1));
    Render(0);
    NoteOn(0, 59);
    NoteOn(0, 72);
    Render(256);
    EXPECT_TRUE(engine->lower().isNoteGated(59));
    EXPECT_FALSE(engine->upper().isNoteGated(59));
    EXPECT_TRUE(engine->upper().isNoteGated(72));
    EXPECT_FALSE(engine->lower().isNoteGated(72));
    double energy = 0.0;
    for (double v : left) energy += v * v;
    EXPECT_GT(energy, 0.0);
    for (double v : left) ASSERT_TRUE(std::isfinite(v));
}

} // namespace
} // namespace orl::test
