// Notes into the built bundle through the offline host, sound out at the
// pitch of the key played and at the level of the master volume.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "params/ParamIds.h"
#include "tools/offline_host/OfflineHost.h"

namespace {

constexpr double kRate = 48000.0;

// Fundamental of x (Hz) by the normalized autocorrelation's highest peak
// between 60 Hz and 2 kHz, refined by a parabola through its neighbours.
double Fundamental(const std::vector<float>& x, size_t from, size_t count)
{
    const int minLag = static_cast<int>(kRate / 2000.0);
    const int maxLag = static_cast<int>(kRate / 60.0);
    std::vector<double> r(static_cast<size_t>(maxLag + 2), 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double s = 0, e0 = 0, e1 = 0;
        for (size_t i = from; i < from + count; ++i) {
            s += static_cast<double>(x[i]) * x[i + static_cast<size_t>(lag)];
            e0 += static_cast<double>(x[i]) * x[i];
            e1 += static_cast<double>(x[i + static_cast<size_t>(lag)]) * x[i + static_cast<size_t>(lag)];
        }
        r[static_cast<size_t>(lag)] = s / std::sqrt(e0 * e1 + 1e-30);
    }
    // The first lag that comes within 2% of the best one is the period.
    double best = 0;
    for (int lag = minLag; lag <= maxLag; ++lag) best = std::max(best, r[static_cast<size_t>(lag)]);
    int lag = minLag;
    for (; lag <= maxLag; ++lag) {
        const double v = r[static_cast<size_t>(lag)];
        if (v >= 0.98 * best && v >= r[static_cast<size_t>(lag - 1)] && v >= r[static_cast<size_t>(lag + 1)]) break;
    }
    const double a = r[static_cast<size_t>(lag - 1)], b = r[static_cast<size_t>(lag)], c = r[static_cast<size_t>(lag + 1)];
    const double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
    return kRate / (lag + shift);
}

double Rms(const std::vector<float>& x, size_t from, size_t count)
{
    double s = 0;
    for (size_t i = from; i < from + count; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(count));
}

class OrluneBundle : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orl-bundle-home-XXXXXX";
        mHome = ::mkdtemp(pattern);
        const char* old = std::getenv("HOME");
        if (old) mSavedHome = old;
        ::setenv("HOME", mHome.c_str(), 1);
    }
    void TearDown() override
    {
        if (!mSavedHome.empty()) ::setenv("HOME", mSavedHome.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(mHome, ec);
    }

    // One second of a held note, optionally with the master volume set by the host.
    orl::host::StereoBuffer Play(int note, double masterNormalized = -1.0)
    {
        orl::host::OfflineHost host;
        std::string error;
        EXPECT_TRUE(host.open(ORL_ORLUNE_BUNDLE, error)) << error;
        orl::host::RenderOptions options;
        options.sampleRate = kRate;
        options.blockSize = 256;
        EXPECT_TRUE(host.start(options, error)) << error;
        std::vector<orl::host::MidiEvent> midi;
        midi.push_back({0, {0x90, static_cast<uint8_t>(note), 100}});
        std::vector<orl::host::ParamChange> changes;
        if (masterNormalized >= 0.0) changes.push_back({0, orl::params::kMasterVolume, masterNormalized});
        orl::host::StereoBuffer out;
        EXPECT_TRUE(host.render(midi, changes, static_cast<int64_t>(kRate), out));
        host.stop();
        return out;
    }

    std::string mHome;
    std::string mSavedHome;
};

TEST_F(OrluneBundle, NotesSoundAtTheirPitch)
{
    for (auto [note, hz] : {std::pair{69, 440.0}, std::pair{57, 220.0}, std::pair{76, 659.255}}) {
        const orl::host::StereoBuffer out = Play(note);
        ASSERT_EQ(out.left.size(), static_cast<size_t>(kRate));
        EXPECT_GT(Rms(out.left, 0, 256), 0.0);
        const double f = Fundamental(out.left, 24000, 8192);
        EXPECT_NEAR(f / hz, 1.0, 0.01) << "note " << note << " measured " << f;
        EXPECT_EQ(out.left, out.right); // one tone, mixed to both sides
    }
}

TEST_F(OrluneBundle, MasterVolumeSetsTheLevel)
{
    // The default master volume is -12 dB; the host moves it to 0 dB (the top
    // of its range), which must be 12 dB louder.
    const orl::host::StereoBuffer quiet = Play(69);
    const orl::host::StereoBuffer loud = Play(69, 1.0);
    const double rmsQuiet = Rms(quiet.left, 24000, 12000);
    const double rmsLoud = Rms(loud.left, 24000, 12000);
    EXPECT_GT(rmsQuiet, 0.01);
    EXPECT_LT(rmsLoud, 1.0);
    EXPECT_NEAR(20.0 * std::log10(rmsLoud / rmsQuiet), 12.0, 0.5);
    for (float v : loud.left) ASSERT_TRUE(std::isfinite(v));
}

} // namespace
