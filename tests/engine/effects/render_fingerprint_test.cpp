// Every effect type renders the same samples, bit for bit, as when these
// fingerprints were recorded: reworking the building blocks the types share
// must not move a single output sample. Each case prepares the type at a rate,
// sets its knobs, renders a stereo saw with a click, moves every knob half way
// through, renders the tail, then renders again after a reset at once and after
// a reset spread over blocks. The fingerprint is FNV-1a over the output's bits.
#include "engine/effects/EffectsRack.h"
#include "tests/engine/BitHash.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

namespace orl::dsp {
namespace {

// Knob values from a fixed integer hash, so the cases do not depend on the
// standard library's distributions.
std::array<double, kEffectKnobCount> knobs(std::uint32_t seed)
{
    std::array<double, kEffectKnobCount> v{};
    for (std::uint32_t p = 0; p < v.size(); ++p) {
        std::uint32_t x = seed * 8u + p + 1u;
        x ^= x >> 16;
        x *= 0x7feb352du;
        x ^= x >> 15;
        x *= 0x846ca68bu;
        x ^= x >> 16;
        v[p] = static_cast<double>(x >> 8) / 16777216.0;
    }
    return v;
}

double saw(long n, double sampleRate, double hz)
{
    const double cycles = static_cast<double>(n) * hz / sampleRate;
    return 2.0 * (cycles - std::floor(cycles)) - 1.0;
}

struct Setting {
    double sampleRate;
    std::uint32_t seedBefore; // 0: every knob at 1
    std::uint32_t seedAfter;
};

constexpr std::array<Setting, 3> kSettings{{
    {48000.0, 3u, 1u},
    {44100.0, 12u, 6u},
    {96000.0, 0u, 10u},
}};

std::uint64_t render(EffectType type, const Setting& setting)
{
    auto slot = std::make_unique<EffectSlot>();
    EffectBase* e = slot->resolve(type);
    const double rate = setting.sampleRate;
    e->setTempo(133.0);
    e->prepare(rate);
    const auto apply = [&](std::uint32_t seed) {
        const auto v = seed == 0 ? std::array<double, kEffectKnobCount>{1, 1, 1, 1, 1, 1, 1, 1} : knobs(seed);
        for (int p = 0; p < kEffectKnobCount; ++p)
            e->setParam(p, v[static_cast<std::size_t>(p)]);
    };
    apply(setting.seedBefore);

    test::BitHash fp;
    long n = 0;
    const auto run = [&](long frames, bool input) {
        for (long i = 0; i < frames; ++i, ++n) {
            double l = 0.0;
            double r = 0.0;
            if (input) {
                const double click = (n % 9000) < 8 ? 0.9 : 0.0;
                l = 0.5 * saw(n, rate, 110.0) + click;
                r = 0.5 * saw(n, rate, 165.0) - click;
            }
            e->process(l, r);
            fp.add(l);
            fp.add(r);
        }
    };
    const long quarter = static_cast<long>(rate / 4.0);
    run(quarter, true);
    apply(setting.seedAfter);
    e->setTempo(97.0);
    run(quarter, true);
    run(quarter, false);
    e->reset();
    run(quarter / 4, true);
    e->reset();
    run(quarter / 4, true);
    return fp.value;
}

struct Case {
    EffectType type;
    std::array<std::uint64_t, kSettings.size()> fingerprints;
};

// Recorded from the effects as they rendered before their shared building
// blocks were factored out.
constexpr std::array<Case, 12> kCases{{
    {EffectType::SynthChorus, {0x965c27a61fffe44cull, 0xdc6a7d3b4fb24d2ull, 0xbac87fb37445331aull}},
    {EffectType::StudioChorus, {0x45474686fff697ecull, 0xd2695d1ee01f038dull, 0xc07554de5a4d6f41ull}},
    {EffectType::DigitalChorus, {0x318ec02d0c731fc4ull, 0x8c6b7f87357f772eull, 0x9023bb1e87c6f9e9ull}},
    {EffectType::Delay, {0xb90f1f8ca5f73e51ull, 0x1fecb223bdbfbeeull, 0x77a14f5dc9210614ull}},
    {EffectType::Phaser, {0xefc0a946fdc16921ull, 0x8b3092c0689c58c7ull, 0xe763e51c8971a370ull}},
    {EffectType::Flanger, {0xedb017363d430c08ull, 0xab3bd474c6141e0cull, 0x6ef0414b2de8b73full}},
    {EffectType::EQ, {0xadecfa8f0cb5f739ull, 0xe4c99ca80dc8b3e9ull, 0xe75a8bb0a819f1c5ull}},
    {EffectType::Compressor, {0x2cde6a226c7fee0ull, 0xc8a85c2e8ecb4e20ull, 0xd4ac5607b68d3275ull}},
    {EffectType::Distortion, {0x270bd3bf83158d80ull, 0x9a9595d89108c3c5ull, 0x10af21967bab0fe5ull}},
    {EffectType::Reverb, {0x35ed3267d4b389b4ull, 0x48ead97df9d96386ull, 0xf024ab5926a33c60ull}},
    {EffectType::PitchChorus, {0x51bc3e0a3355634ull, 0x7ef4b7754c9fde6eull, 0x9663740b858c3b42ull}},
    {EffectType::Arpeggiator, {0x1982026f73d16327ull, 0x2624af3034d14056ull, 0x52ad0e4cc16aae8eull}},
}};

TEST(EffectRenders, EveryTypeMatchesItsRecordedFingerprint)
{
    for (const Case& c : kCases) {
        for (std::size_t s = 0; s < kSettings.size(); ++s) {
            const std::uint64_t got = render(c.type, kSettings[s]);
            EXPECT_EQ(got, c.fingerprints[s]) << "type " << static_cast<int>(c.type) << ", setting " << s
                                              << ": 0x" << std::hex << got << "ull";
        }
    }
}

} // namespace
} // namespace orl::dsp
