// The factory table against the files it is built from: one row per file
// under library/factory, each text the file's bytes exactly, paths that the
// installer accepts, patch documents and MIDI maps that the instrument reads,
// laid out as the instrument itself writes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "instrument/MidiMapFile.h"
#include "library/FactoryPresetTable.h"
#include "library/PatchDocument.h"

namespace {

namespace fs = std::filesystem;
using orl::preset::json;

// Climbs three levels from the test data folder. The ".." parts stay in the returned path;
// fs::relative resolves them on both sides before comparing.
fs::path FactoryFolder()
{
    return fs::path(ORL_TEST_DATA_DIR) / ".." / ".." / ".." / "library" / "factory";
}

std::string ReadBytes(const fs::path& file)
{
    // Binary mode keeps line ends untranslated, so the comparison is of the bytes on disk. A file
    // that does not open reads as an empty string.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    // The size test comes first: for a shorter s the unsigned subtraction would wrap and compare
    // would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(FactoryTable, HoldsEveryFactoryFileByteForByte)
{
    std::set<std::string> onDisk;
    // Paths are kept relative and with forward slashes on every platform, so they can match the
    // table's own spelling.
    for (const auto& entry : fs::recursive_directory_iterator(FactoryFolder()))
        if (entry.is_regular_file())
            onDisk.insert(fs::relative(entry.path(), FactoryFolder()).generic_string());

    // Equal counts, no path twice and every row found on disk together prove that no file lacks a
    // row.
    ASSERT_EQ(orl::kFactoryPresetCount, onDisk.size());
    std::set<std::string> seen;
    for (std::size_t i = 0; i < orl::kFactoryPresetCount; ++i) {
        const orl::FactoryPresetFile& row = orl::kFactoryPresets[i];
        const std::string rel = row.relativePath;
        EXPECT_TRUE(seen.insert(rel).second) << "twice: " << rel;
        // Stops here on an unknown path, before its file is read.
        ASSERT_EQ(onDisk.count(rel), 1u) << rel;
        EXPECT_EQ(std::string(row.text), ReadBytes(FactoryFolder() / rel)) << rel;
    }
}

TEST(FactoryTable, PathsAreOneOrTwoFoldersDeepWithAKnownExtension)
{
    std::size_t patches = 0, maps = 0;
    for (std::size_t i = 0; i < orl::kFactoryPresetCount; ++i) {
        const fs::path rel(orl::kFactoryPresets[i].relativePath);
        SCOPED_TRACE(rel.generic_string());
        EXPECT_TRUE(rel.is_relative());
        EXPECT_FALSE(rel.has_root_name());
        // Counts path components, the file name included: "a/b.olp" gives 2, one folder deep, and
        // "a/b/c.olp" gives 3.
        const auto depth = static_cast<std::size_t>(std::distance(rel.begin(), rel.end()));
        EXPECT_TRUE(depth == 2 || depth == 3) << depth;
        for (const fs::path& part : rel) {
            EXPECT_FALSE(part.empty());
            EXPECT_NE(part, "..");
            EXPECT_NE(part, ".");
        }
        if (rel.extension() == ".olp")
            ++patches;
        else if (rel.extension() == ".olm")
            ++maps;
        else
            ADD_FAILURE() << "extension " << rel.extension();
    }
    EXPECT_EQ(patches + maps, orl::kFactoryPresetCount);
    EXPECT_EQ(maps, 2u);
}

TEST(FactoryTable, DocumentsParseAndAreWrittenAsTheInstrumentWritesThem)
{
    for (std::size_t i = 0; i < orl::kFactoryPresetCount; ++i) {
        const orl::FactoryPresetFile& row = orl::kFactoryPresets[i];
        const std::string rel = row.relativePath;
        SCOPED_TRACE(rel);
        // With exceptions off, malformed text yields a discarded value, which the next check
        // reports under this row's path.
        const json doc = json::parse(row.text, nullptr, false);
        ASSERT_FALSE(doc.is_discarded());
        if (EndsWith(rel, ".olp")) {
            EXPECT_TRUE(orl::preset::IsPatchDocument(doc));
            EXPECT_EQ(doc.value("kind", ""), "patch");
            // Parsing and writing back must give the same text, so a difference in indentation
            // alone fails.
            EXPECT_EQ(orl::preset::SerializePatchDocument(doc), row.text);
        } else {
            EXPECT_TRUE(orl::midimap::IsMidiMapJson(doc));
            // Every assignment is one the instrument takes.
            const std::size_t taken = orl::midimap::ValidMidiMapAssignments(doc).size() +
                                      orl::midimap::ValidMidiMapActionAssignments(doc).size();
            // Must hold before the lookup below: operator[] on a const document requires the key
            // to exist.
            ASSERT_TRUE(doc.contains("assignments"));
            EXPECT_EQ(taken, doc["assignments"].size());
            // An empty list would pass the equality above as 0 == 0.
            EXPECT_GT(taken, 0u);
            // dump ends without a newline, so the file's final one is added.
            EXPECT_EQ(doc.dump(2) + "\n", row.text);
        }
    }
}

} // namespace
