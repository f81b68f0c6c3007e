// Our instruments in a real host: Debian's Ardour, headless, renders a held
// chord from a note generator through the bundle into a 32-bit float WAV.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vst3/fixture/OutputTrace.h"
#include "tools/offline_host/WavFile.h"

namespace {
namespace fs = std::filesystem;

constexpr int kSkipStatus = 77; // run_in_ardour.sh: Ardour or the bundle is missing
constexpr int kRate = 48000;
constexpr int kSeconds = 2;

struct Rendered {
    bool skipped = false;
    std::string log;
    orl::host::StereoBuffer audio;
    int sampleRate = 0;
};

class ArdourHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        mDir = fs::temp_directory_path() / ("orl-host-" + std::string(info->name()) + "-" + std::to_string(getpid()));
        fs::remove_all(mDir);
        fs::create_directories(mDir);
    }
    void TearDown() override { fs::remove_all(mDir); }

    // Runs the harness script; fails the test unless it wrote a readable WAV.
    // notes: the chord's MIDI keys, comma-separated, or "none".
    // environment: assignments placed before the command, or nothing.
    Rendered Render(const std::string& bundle, const std::string& pluginName, const std::string& notes = "57,60,64,69",
                    const std::string& environment = "")
    {
        Rendered r;
        const fs::path wav = mDir / "chord.wav";
        const fs::path log = mDir / "ardour.log";
        const std::string command = environment + " bash '" ORL_ARDOUR_SCRIPT "' '" + bundle + "' '" + pluginName +
                                    "' '" + wav.string() + "' " + std::to_string(kSeconds) + " " + notes + " >'" +
                                    log.string() + "' 2>&1";
        const int raw = std::system(command.c_str());
        std::ifstream in(log);
        r.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        if (status == kSkipStatus) {
            r.skipped = true;
            return r;
        }
        EXPECT_EQ(status, 0) << r.log;
        std::string error;
        EXPECT_TRUE(orl::host::readWavFloat32(wav, r.audio, r.sampleRate, error)) << error << "\n" << r.log;
        return r;
    }

    fs::path mDir;
};

bool AllFinite(const orl::host::StereoBuffer& audio)
{
    for (const auto* channel : {&audio.left, &audio.right})
        for (float s : *channel)
            if (!std::isfinite(s)) return false;
    return true;
}

// What the fixture left in the host's buffers, frame by frame (its output
// trace: interleaved stereo floats by project time).
std::vector<float> ReadTrace(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> frames(bytes.size() / sizeof(float));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(float));
    return frames;
}

// Who put a sample into the exported file: the plug-in, when it left the same
// value in the host's buffer, or else the host on its way to the file.
std::string Origin(const std::vector<float>& trace, std::size_t frame, int channel, float inFile)
{
    const std::size_t at = 2 * frame + static_cast<std::size_t>(channel);
    if (at >= trace.size()) return "the fixture kept no trace of that frame";
    std::ostringstream text;
    text << "the fixture left " << trace[at] << " in Ardour's buffer there";
    if (trace[at] != inFile && !(std::isnan(trace[at]) && std::isnan(inFile)))
        text << ": Ardour changed it on the way to the file";
    return text.str();
}

// The fixture instrument outputs a constant 0.25 on both channels and marks the
// sample of each note-on on the left channel with velocity / 127: the file shows
// that Ardour processed the plug-in at unity gain and that the generator's
// chord reached it, once, as note-ons of velocity 100. The fixture's trace of
// its output tells a sample the plug-in wrote from one the host changed.
TEST_F(ArdourHost, FixtureInstrumentReceivesTheChordAndExportsItsOutput)
{
    const fs::path tracePath = mDir / "fixture-output.f32";
    const Rendered r = Render(ORL_HOST_FIXTURE_BUNDLE, "Fixture", "57,60,64,69",
                              std::string(orl::test::OutputTrace::kEnvironmentName) + "='" + tracePath.string() + "'");
    if (r.skipped) GTEST_SKIP() << r.log;
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(r.sampleRate, kRate);
    ASSERT_EQ(r.audio.left.size(), static_cast<std::size_t>(kSeconds * kRate));
    const std::vector<float> trace = ReadTrace(tracePath);
    ASSERT_GE(trace.size(), 2 * r.audio.left.size()) << "the fixture wrote no output trace";

    int markers = 0;
    for (std::size_t i = 0; i < r.audio.left.size(); ++i) {
        EXPECT_NEAR(r.audio.right[i], 0.25f, 1e-6f) << "right channel at " << i << ": " << Origin(trace, i, 1, r.audio.right[i]);
        if (r.audio.left[i] > 0.5f) {
            ++markers;
            // Velocity 100 crosses the VST3 interface as 100 / 127 and may come back as 99.
            EXPECT_GE(r.audio.left[i], 99.f / 127.f - 1e-4f) << i;
            EXPECT_LE(r.audio.left[i], 100.f / 127.f + 1e-4f) << i;
        } else {
            EXPECT_NEAR(r.audio.left[i], 0.25f, 1e-6f) << "left channel at " << i << ": " << Origin(trace, i, 0, r.audio.left[i]);
        }
    }
    EXPECT_EQ(markers, 1) << "the four note-ons of the chord share one sample";
    const auto levels = orl::host::measureLevels(r.audio);
    EXPECT_NEAR(levels.rms, 0.25, 0.01);
}

// The instrument with its initial patch: a held chord sounds, finite and clearly
// above silence (peak above -40 dBFS, RMS above -60 dBFS over the whole file),
// and the same session without notes stays silent, so the sound is the chord's.
TEST_F(ArdourHost, OrluneRendersAHeldChordAndSilenceWithoutNotes)
{
    const Rendered chord = Render(ORL_HOST_ORLUNE_BUNDLE, "Orlune");
    if (chord.skipped) GTEST_SKIP() << chord.log;
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(chord.sampleRate, kRate);
    ASSERT_EQ(chord.audio.left.size(), static_cast<std::size_t>(kSeconds * kRate));
    ASSERT_TRUE(AllFinite(chord.audio));
    const auto levels = orl::host::measureLevels(chord.audio);
    EXPECT_GT(levels.peak, 0.01) << chord.log;
    EXPECT_GT(levels.rms, 0.001) << chord.log;
    std::printf("Orlune in Ardour, held chord: peak %.4f, RMS %.4f\n", levels.peak, levels.rms);

    const Rendered quiet = Render(ORL_HOST_ORLUNE_BUNDLE, "Orlune", "none");
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(quiet.audio.left.size(), static_cast<std::size_t>(kSeconds * kRate));
    ASSERT_TRUE(AllFinite(quiet.audio));
    EXPECT_LT(orl::host::measureLevels(quiet.audio).peak, 1e-4) << quiet.log;
}

// The value a line "ORL-HOST: balance WHAT X" of the log gives, or NaN.
double LoggedBalance(const std::string& log, const std::string& what)
{
    const std::string key = "ORL-HOST: balance " + what + " ";
    const std::size_t at = log.find(key);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(log.c_str() + at + key.size(), nullptr);
}

// Balance, bound to control change 20 by the default MIDI map, moved by that
// controller while the session plays (64, then 100: the knob moves up the
// rest of its travel in proportion): Ardour is told, keeps the value, and the
// project saved and opened again holds it.
TEST_F(ArdourHost, ALearnedControllerMoveIsKeptByTheProject)
{
    const Rendered r = Render(ORL_HOST_ORLUNE_BUNDLE, "Orlune", "none", "ORL_ARDOUR_SCENARIO=learned-move");
    if (r.skipped) GTEST_SKIP() << r.log;
    ASSERT_FALSE(HasFailure());
    const double before = LoggedBalance(r.log, "before");
    const double played = LoggedBalance(r.log, "played");
    const double reopened = LoggedBalance(r.log, "reopened");
    EXPECT_NEAR(before, 0.5, 1e-6) << r.log;
    EXPECT_GT(played, 0.7) << "Ardour was told of the move\n" << r.log;
    EXPECT_NEAR(reopened, played, 1e-4) << "the project keeps it\n" << r.log;
}

} // namespace
