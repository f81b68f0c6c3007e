// A sound set up through the host, its state saved and the instrument
// destroyed; a new instance restored from that state renders the same notes
// sample for sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "params/ParamIds.h"
#include "tools/offline_host/OfflineHost.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kSettle = 24000; // blocks before the note: the changes and smoothers settle

class OrluneStateBundle : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orl-state-bundle-home-XXXXXX";
        mHome = ::mkdtemp(pattern);
        if (const char* old = std::getenv("HOME")) mSavedHome = old;
        ::setenv("HOME", mHome.c_str(), 1);
    }
    void TearDown() override
    {
        if (!mSavedHome.empty()) ::setenv("HOME", mSavedHome.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(mHome, ec);
    }

    static orl::host::RenderOptions Options()
    {
        orl::host::RenderOptions options;
        options.sampleRate = kRate;
        options.blockSize = 256;
        return options;
    }
    // Settles, then one chord held for half a second and released.
    static void PlayChord(orl::host::OfflineHost& host, orl::host::StereoBuffer& out)
    {
        orl::host::StereoBuffer settle;
        ASSERT_TRUE(host.render({}, {}, kSettle, settle));
        std::vector<orl::host::MidiEvent> midi;
        for (uint8_t note : {48, 55, 64, 67}) midi.push_back({0, {0x90, note, 100}});
        for (uint8_t note : {48, 55, 64, 67}) midi.push_back({24000, {0x80, note, 0}});
        ASSERT_TRUE(host.render(midi, {}, 48000, out));
    }

    std::string mHome;
    std::string mSavedHome;
};

TEST_F(OrluneStateBundle, RestoredInstanceSoundsTheSame)
{
    std::vector<uint8_t> component, controller;
    orl::host::StereoBuffer original;
    {
        orl::host::OfflineHost host;
        std::string error;
        ASSERT_TRUE(host.open(ORL_ORLUNE_BUNDLE, error)) << error;
        ASSERT_TRUE(host.start(Options(), error)) << error;
        // Every sound parameter somewhere of its own, from the host.
        std::mt19937 rng(2024);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<orl::host::ParamChange> changes;
        for (int id = 0; id < orl::params::kNumInstrumentParams; ++id) changes.push_back({0, static_cast<Steinberg::Vst::ParamID>(id), unit(rng)});
        // Audible: master and patch level up, one tone at a time, no arpeggiator.
        changes.push_back({0, orl::params::kMasterVolume, 0.9});
        changes.push_back({0, orl::params::kKeyMode, 0.0});
        for (int slot = 0; slot < orl::params::kFxSlotCount; ++slot)
            changes.push_back({0, static_cast<Steinberg::Vst::ParamID>(orl::params::fxTypeParam(slot)), 0.0});
        orl::host::StereoBuffer first;
        ASSERT_TRUE(host.render({}, changes, 256, first));
        ASSERT_TRUE(host.saveState(component, controller));
        PlayChord(host, original);
        host.stop();
    } // the instrument is destroyed here

    orl::host::StereoBuffer restored;
    {
        orl::host::OfflineHost host;
        std::string error;
        ASSERT_TRUE(host.open(ORL_ORLUNE_BUNDLE, error)) << error;
        ASSERT_TRUE(host.start(Options(), error)) << error;
        ASSERT_TRUE(host.restoreState(component, controller));
        orl::host::StereoBuffer first;
        ASSERT_TRUE(host.render({}, {}, 256, first));
        PlayChord(host, restored);
        host.stop();
    }

    ASSERT_EQ(original.left.size(), restored.left.size());
    double energy = 0.0;
    for (float v : original.left) energy += static_cast<double>(v) * v;
    EXPECT_GT(energy, 1e-3) << "the set-up must be audible for the comparison to mean anything";
    size_t firstDiff = original.left.size();
    for (size_t i = 0; i < original.left.size(); ++i)
        if (original.left[i] != restored.left[i] || original.right[i] != restored.right[i]) {
            firstDiff = i;
            break;
        }
    EXPECT_EQ(firstDiff, original.left.size()) << "first differing sample " << firstDiff;
}

// A Bend Range sent by MIDI (control change 31) reaches the parameter through
// the main thread's pump. A host that saves right after the block that carried
// it, with playback stopped and no tick of the pump between (the main thread
// runs in rendered time here), finds it in the state, and was told of it.
TEST_F(OrluneStateBundle, ABendRangeSentByMidiIsInASaveRightAfterIt)
{
    orl::host::ManualRunLoop loop;
    orl::host::OfflineHost host;
    host.runMainThreadInRenderedTime(loop);
    std::string error;
    ASSERT_TRUE(host.open(ORL_ORLUNE_BUNDLE, error)) << error;
    ASSERT_TRUE(host.start(Options(), error)) << error;
    const double before = host.controller()->getParamNormalized(orl::params::kBendRange);
    // 64 of the controller's 100 steps to 12.5 semitones: 8 semitones.
    const double semitones = 8.0;
    orl::host::StereoBuffer out;
    ASSERT_TRUE(host.processBlock(256, {{0, {0xB0, 31, 64}}}, {}, out));
    host.stop();
    std::vector<uint8_t> component, controller;
    ASSERT_TRUE(host.saveState(component, controller));

    ASSERT_GE(component.size(), (orl::params::kBendRange + 1) * sizeof(double));
    double saved = 0.0;
    std::memcpy(&saved, component.data() + orl::params::kBendRange * sizeof(double), sizeof saved);
    EXPECT_NEAR(saved, semitones, 1e-9);
    EXPECT_NE(before, semitones / 12.5);
    EXPECT_NEAR(host.controller()->getParamNormalized(orl::params::kBendRange), semitones / 12.5, 1e-9);
    bool told = false;
    for (const auto& edit : host.componentHandler().edits)
        told = told || (edit.kind == 'p' && edit.id == orl::params::kBendRange &&
                        std::abs(edit.value - semitones / 12.5) < 1e-9);
    EXPECT_TRUE(told) << "the host is told of the change, as the pump tells it";
}

} // namespace
