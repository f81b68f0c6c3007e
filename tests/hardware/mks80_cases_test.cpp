// The C++ codecs against the case table the page's scripts meet too
// (data/mks80_cases.json): sounds to the frames of Send Current Sound, files to
// the frames read from them, and the file saved for a received dump.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "hardware/Mks80DumpFile.h"
#include "hardware/Mks80Sysex.h"
#include "tests/hardware/Mks80TestBytes.h"

namespace orl::mks80 {
namespace {

using test::Bytes;
using test::hex;

// The file is read and parsed once, on the first call, and both tests then share that table. Const
// `operator[]` needs the key to be there, so optional keys go through `contains` or `value`.
const nlohmann::json& cases()
{
    static const nlohmann::json table = [] {
        const Bytes text = test::readFileBytes(ORL_TEST_DATA_DIR "/mks80_cases.json");
        return nlohmann::json::parse(text.begin(), text.end());
    }();
    return table;
}

// Expects two hex digits and one separator per byte: "F0 41 F7" is read at 0, 3 and 6 and gives
// three bytes. Empty text gives none.
Bytes bytesOf(const std::string& text)
{
    Bytes out;
    for (size_t at = 0; at + 1 < text.size(); at += 3)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16)));
    return out;
}

std::vector<std::string> hexFrames(const std::vector<Bytes>& frames)
{
    std::vector<std::string> out;
    for (const Bytes& frame : frames) out.push_back(hex(frame));
    return out;
}

struct Sound {
    double fill = 0;
    std::map<int, double> values;
};

// `ctx` must point at a living `Sound`; an index missing from `values` gets `fill`, so a case
// lists just the parameters that differ.
double soundValue(int paramIdx, void* ctx)
{
    const auto* sound = static_cast<const Sound*>(ctx);
    const auto at = sound->values.find(paramIdx);
    return at == sound->values.end() ? sound->fill : at->second;
}

TEST(Mks80Cases, EverySoundGivesItsFramesAndItsFileReadsBackToThem)
{
    ASSERT_GE(cases()["sounds"].size(), 8u);
    for (const auto& c : cases()["sounds"]) {
        const std::string name = c["name"];
        Sound sound{c["fill"].get<double>(), {}};
        for (const auto& [index, value] : c["values"].items()) sound.values[std::stoi(index)] = value.get<double>();

        // `buildSound` writes through a raw pointer, so the buffer has its full size beforehand.
        Bytes all(kSoundBytes);
        ASSERT_EQ(buildSound(0, soundValue, &sound, all.data(), kSoundBytes), kSoundBytes) << name;
        std::vector<Bytes> frames;
        auto at = all.begin();
        // The sound comes as one run of bytes. The sizes must not add up to more than
        // `kSoundBytes`, or `at` runs past the end.
        for (const int size : kSoundFrameSizes) {
            frames.emplace_back(at, at + size);
            at += size;
        }
        EXPECT_EQ(hexFrames(frames), c["frames"].get<std::vector<std::string>>()) << name;
        if (c.contains("file")) {
            EXPECT_EQ(hexFrames(ReadDumpFileFrames(bytesOf(c["file"]))), c["frames"].get<std::vector<std::string>>())
                << name;
        }
    }
}

TEST(Mks80Cases, EveryFileGivesItsFrames)
{
    // A lower bound, so that a table cut short cannot pass by looping over nothing.
    ASSERT_GE(cases()["files"].size(), 14u);
    int savedDumps = 0;
    for (const auto& c : cases()["files"]) {
        const std::string name = c["name"];
        const auto expected = c["frames"].get<std::vector<std::string>>();
        const Bytes file = bytesOf(c["file"]);
        EXPECT_EQ(hexFrames(ReadDumpFileFrames(file)), expected) << name;
        if (!c.value("savedDump", false)) continue;
        // The dump is every frame between the file's WSF and EOF.
        ++savedDumps;
        Bytes dump;
        // With five expected frames this copies 1 to 3, and the count passed below is 5 - 2 = 3.
        for (size_t i = 1; i + 1 < expected.size(); ++i) {
            const Bytes frame = bytesOf(expected[i]);
            dump.insert(dump.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(hex(BuildBulkDumpMidiFile(dump, static_cast<int>(expected.size()) - 2)), hex(file)) << name;
    }
    // Shows that the rebuild check above really ran, and for one case.
    EXPECT_EQ(savedDumps, 1);
}

} // namespace
} // namespace orl::mks80
