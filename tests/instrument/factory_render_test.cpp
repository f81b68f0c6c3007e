// Every factory patch on the real instrument: it loads, applies and plays its
// category's phrase (a shortened one), and the sound is there, finite, below
// full scale and free of DC; no two patches sound alike.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "library/FactoryPresetTable.h"
#include "tests/instrument/InstrumentFixture.h"
#include "tools/patch_render/PatchRender.h"

namespace {

using orl::preset::json;

// Short renders keep the suite quick under the sanitizers.
constexpr double kPhraseScale = 0.4;
constexpr double kTailSeconds = 0.5;
constexpr double kSilentPeak = 0.01;    // -40 dBFS
constexpr double kMaxDc = 1e-3;         // offset while keys are held, as Measure takes it
constexpr double kMinDistanceDb = 1.0;  // fingerprint distance of any two patches

bool IsPatchRow(const orl::FactoryPresetFile& row)
{
    const std::string rel = row.relativePath;
    return rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".olp") == 0;
}

TEST(FactoryRender, EveryPatchSoundsCleanAndDistinct)
{
    orl::test::TempHome home;

    struct Heard {
        std::string path;
        orl::render::Fingerprint fingerprint;
    };
    std::vector<Heard> heard;
    for (std::size_t i = 0; i < orl::kFactoryPresetCount; ++i) {
        const orl::FactoryPresetFile& row = orl::kFactoryPresets[i];
        if (!IsPatchRow(row)) continue;
        SCOPED_TRACE(row.relativePath);
        const json document = json::parse(row.text, nullptr, false);
        const std::string category = std::string(row.relativePath).substr(0, std::string(row.relativePath).find('/'));
        orl::render::Phrase phrase = orl::render::MakePhrase(orl::render::PhraseForCategory(category), kPhraseScale);
        phrase.tailLimitFrames = orl::render::Frames(kTailSeconds);
        ASSERT_TRUE(document.is_object());

        // Each patch in a new instrument, as the factory numbers were taken:
        // free-running oscillators and voice order make a chord's peak depend
        // on what played before.
        orl::test::PlugPtr plug = orl::test::MakeOrlune();
        plug->SetSampleRate(orl::render::kSampleRate);
        plug->OnReset();
        orl::render::ApplyDocument(*plug, document);
        const orl::render::StereoAudio audio = orl::render::PlayPhrase(*plug, phrase);
        const orl::render::Measurements m = orl::render::Measure(audio, phrase);

        EXPECT_TRUE(m.finite);
        EXPECT_GT(m.peak, kSilentPeak);
        EXPECT_LE(m.peak, 1.0);
        EXPECT_LT(std::fabs(m.dc), kMaxDc);
        heard.push_back({row.relativePath, m.fingerprint});
    }
    EXPECT_EQ(heard.size() + 2, orl::kFactoryPresetCount); // all but the two MIDI maps

    for (std::size_t a = 0; a < heard.size(); ++a)
        for (std::size_t b = a + 1; b < heard.size(); ++b)
            EXPECT_GT(orl::render::FingerprintDistance(heard[a].fingerprint, heard[b].fingerprint), kMinDistanceDb)
                << heard[a].path << " ~ " << heard[b].path;
}

} // namespace
