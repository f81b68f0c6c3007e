// The patch document: its shape, its text, recognition, and the Init text.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "library/PatchDocument.h"
#include "tests/library/ToyInstrument.h"

namespace {

using orl::preset::json;
using orl::test::ToyInstrument;

// These tests build a document from a ToyInstrument, or parse a text, and check the resulting
// JSON. Data runs from the toy's parameters through PatchDocument to JSON, and
// SerializePatchDocument turns that into text. The id tables that tie parameter numbers to
// document keys are checked on their own, so a wrong, missing or doubled row shows up without an
// instrument. A new toy is made for each document, so no test depends on another's values.
TEST(PatchDocument, HoldsEveryKeyOnceAsANormalizedDouble)
{
    ToyInstrument toy;
    // The document is const, and operator[] on a const json object must not be given a missing
    // key. That is why absence is tested with contains.
    const json document = orl::preset::PatchDocument(toy);
    EXPECT_EQ(document["createdWith"], (json{{"name", "Orlune"}, {"version", "1.0.23"}}));
    EXPECT_EQ(document["format"], "com.orlune.patch");
    EXPECT_TRUE(document["formatVersion"].is_number_integer());
    EXPECT_EQ(document["kind"], "patch");
    EXPECT_FALSE(document.contains("meta"));

    const json& patch = document["patch"];
    // ASSERT stops the test here on a wrong count, because the loops below would otherwise pass
    // over an empty or short map.
    ASSERT_EQ(patch["params"].size(), 78u);
    for (const char* tone : {"toneA", "toneB"}) {
        EXPECT_EQ(patch[tone]["modelRevision"], "rev4");
        ASSERT_EQ(patch[tone]["params"].size(), 51u) << tone;
    }
    for (const json* map : {&patch["params"], &patch["toneA"]["params"], &patch["toneB"]["params"]})
        for (const auto& [key, value] : map->items()) {
            // An integer 0 or 1 would lie in the range and still fail here: the type must be
            // floating point as well.
            EXPECT_TRUE(value.is_number_float()) << key;
            EXPECT_GE(value.get<double>(), 0.0) << key;
            EXPECT_LE(value.get<double>(), 1.0) << key;
        }
    const std::string text = orl::preset::SerializePatchDocument(document);
    // With fewer than two characters, size() - 2 below would wrap around to a huge index.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    // Together with the check above, this demands exactly one line feed at the end.
    EXPECT_NE(text[text.size() - 2], '\n');
}

// Tone B uses the same keys as tone A but reads other parameters. Ordinary tone parameters lie 49
// apart (18 and 67), the sync ones 2 apart (181 and 183). The five values differ, so a read from
// the wrong block cannot pass by chance.
TEST(PatchDocument, TonesReadTheirOwnBlocksAndSyncParameters)
{
    ToyInstrument toy;
    toy.SetNormalized(18, 0.1);  // tone A VCO Key Follow
    toy.SetNormalized(67, 0.2);  // tone B VCO Key Follow
    toy.SetNormalized(181, 0.3); // upper LFO sync
    toy.SetNormalized(183, 0.4); // lower LFO sync
    toy.SetNormalized(117, 0.6); // FX 1 type
    const json patch = orl::preset::PatchDocument(toy)["patch"];
    EXPECT_DOUBLE_EQ(patch["toneA"]["params"]["keyFollow.vco"].get<double>(), 0.1);
    EXPECT_DOUBLE_EQ(patch["toneB"]["params"]["keyFollow.vco"].get<double>(), 0.2);
    EXPECT_DOUBLE_EQ(patch["toneA"]["params"]["lfo1.sync"].get<double>(), 0.3);
    EXPECT_DOUBLE_EQ(patch["toneB"]["params"]["lfo1.sync"].get<double>(), 0.4);
    EXPECT_DOUBLE_EQ(patch["params"]["patch.fx1.type"].get<double>(), 0.6);
    // The lower sync division is an enumeration at its default item 8 of 22.
    EXPECT_DOUBLE_EQ(patch["toneB"]["params"]["lfo1.syncDiv"].get<double>(), 8.0 / 21.0);
}

// Collects each index the tables can write, with the tone B copies made by adding the offsets, and
// compares the set with the range 1 to 188.
TEST(PatchDocument, NeverHoldsTheParametersOutsideAPatch)
{
    std::set<int> inDocument;
    for (const auto& row : orl::preset::kPatchParamFileIds) inDocument.insert(row.paramIdx);
    for (const auto& row : orl::preset::kToneParamFileIds) {
        inDocument.insert(row.paramIdx);
        inDocument.insert(row.paramIdx + orl::preset::kToneBOffset);
    }
    for (const auto& row : orl::preset::kToneSyncExtFileIds) {
        inDocument.insert(row.paramIdx);
        inDocument.insert(row.paramIdx + orl::preset::kToneBSyncOffset);
    }
    // A set drops duplicates, so its size reaches 78 + 102 = 180 only if no index is shared
    // between patch, tone A and tone B.
    EXPECT_EQ(inDocument.size(), 78u + 2u * 51u); // no parameter twice
    for (int absent : {0, 115, 116, 162, 163, 164, 165, 166, 167}) EXPECT_EQ(inDocument.count(absent), 0u) << absent;
    // From 188 numbers, 115, 116 and the six from 162 to 167 are left out, which gives the same
    // 180. A new parameter must be added to a table or to these exceptions.
    for (int i = 1; i <= 188; ++i)
        if (i != 115 && i != 116 && (i < 162 || i > 167)) {
            EXPECT_EQ(inDocument.count(i), 1u) << i;
        }
    // The sync table repeats rows 25..28 of the patch table.
    for (size_t row = 0; row < orl::preset::kPatchSyncRows; ++row) {
        // Both the index and the key must match, so a change to one table has to be made in the
        // other too.
        EXPECT_EQ(orl::preset::kPatchSyncExtFileIds[row].paramIdx, orl::preset::kPatchParamFileIds[25 + row].paramIdx);
        EXPECT_STREQ(orl::preset::kPatchSyncExtFileIds[row].key, orl::preset::kPatchParamFileIds[25 + row].key);
    }
    // The first 33 rows are all that is not an effect slot.
    for (size_t row = 0; row < orl::preset::kPatchParamRows; ++row) {
        const int idx = orl::preset::kPatchParamFileIds[row].paramIdx;
        // Indices 117 to 161 are the effect slots: 45 of them, which with the 33 other rows make
        // 78. Inserting a row before the effects moves this boundary.
        EXPECT_EQ(row < orl::preset::kPatchNonEffectRows, idx < 117 || idx > 161) << row;
    }
}

TEST(PatchDocument, SteppedValueBetweenStepsIsWrittenAsTheNearestStep)
{
    const struct {
        double real;
        double normalized;
    } cases[] = {{1.2, 0.0}, {1.25, 0.25}, {3.7, 0.25}, {3.75, 0.5}, {10.0, 1.0}};
    for (const auto& c : cases) {
        ToyInstrument toy;
        // The real value is set directly on the parameter, so it can lie between two steps when
        // the document is built.
        toy.params[ToyInstrument::kStepped]->Set(c.real);
        const json params = orl::preset::PatchDocument(toy)["patch"]["params"];
        EXPECT_DOUBLE_EQ(params["patch.unisonDetune"].get<double>(), c.normalized) << c.real;
    }
}

// Keys sort by byte value, so "B" comes before "a". An empty object stays on one line.
TEST(PatchDocument, TextIsSortedIndentedUtf8WithReplacementAndFinalLineFeed)
{
    json document = json::object();
    document["z"] = 1.0;
    // Whole doubles keep their ".0" while the integer 2 has none, so the number type survives a
    // round trip through text.
    document["B"] = json::array({0.1, 1.0 / 3.0, 0.0, 2});
    // The valid two-byte character is written as it is, not escaped. The lone byte FF is not UTF-8
    // and becomes the replacement character EF BF BD instead of raising an exception.
    document["a"] = json{{"name", "Caf\xC3\xA9 \xFF"}, {"empty", json::object()}};
    const std::string expected = "{\n"
                                 "  \"B\": [\n"
                                 "    0.1,\n"
                                 "    0.3333333333333333,\n"
                                 "    0.0,\n"
                                 "    2\n"
                                 "  ],\n"
                                 "  \"a\": {\n"
                                 "    \"empty\": {},\n"
                                 "    \"name\": \"Caf\xC3\xA9 \xEF\xBF\xBD\"\n"
                                 "  },\n"
                                 "  \"z\": 1.0\n"
                                 "}\n";
    EXPECT_EQ(orl::preset::SerializePatchDocument(document), expected);
}

// Only a top-level string member "format" with exactly this text counts. Case and a trailing space
// matter, while "kind" and the body do not, so a recognised document may still have an unusable
// "patch".
TEST(PatchDocument, RecognisesExactlyTheFormatText)
{
    const struct {
        const char* text;
        bool recognised;
    } cases[] = {
        {R"({"format": "com.orlune.patch"})", true},
        {R"({"format": "com.orlune.patch", "kind": "tone", "patch": 5})", true},
        {R"({"format": "COM.ORLUNE.PATCH"})", false},
        {R"({"format": "com.orlune.patch "})", false},
        {R"({"kind": "patch"})", false},
        {R"({"format": 5})", false},
        {R"([{"format": "com.orlune.patch"}])", false},
        {R"("com.orlune.patch")", false},
        {"null", false},
    };
    for (const auto& c : cases) EXPECT_EQ(orl::preset::IsPatchDocument(json::parse(c.text)), c.recognised) << c.text;
}

TEST(PatchDocument, InitTextIsACompletePatchDocument)
{
    // With exceptions turned off, a syntax error yields a discarded value, which the next line
    // reports as a plain test failure.
    const json init = json::parse(orl::kInitPatchJSON, nullptr, false);
    ASSERT_FALSE(init.is_discarded());
    EXPECT_TRUE(orl::preset::IsPatchDocument(init));
    EXPECT_EQ(init["kind"], "patch");
    EXPECT_EQ(init["createdWith"]["version"], "0.0.1");
    EXPECT_EQ(init["metadata"]["comment"], "Orlune default patch (= Init)");
    EXPECT_EQ(init["metadata"]["tags"], json::array());
    // The empty tag list above sits in "metadata". "meta" is a separate member, and the Init text
    // must not have it.
    EXPECT_FALSE(init.contains("meta"));
    for (const char* tone : {"toneA", "toneB"}) {
        EXPECT_EQ(init["patch"][tone]["metadata"]["comment"], "") << tone;
        EXPECT_EQ(init["patch"][tone]["metadata"]["name"], "Init") << tone;
        EXPECT_EQ(init["patch"][tone]["params"].size(), 51u) << tone;
        // Comparing each tone with tone A makes the first pass trivial; the second proves that
        // both tones start out equal.
        EXPECT_EQ(init["patch"][tone]["params"], init["patch"]["toneA"]["params"]) << tone;
    }
    const json& params = init["patch"]["params"];
    ASSERT_EQ(params.size(), 78u);
    // Members in table order, as written; parsing sorts them.
    const std::string text = orl::kInitPatchJSON;
    EXPECT_LT(text.find("\"patch.keyMode\": 0,"), text.find("\"patch.splitPoint\": 0.4482758620689655,"));
    EXPECT_EQ(text.back(), '\n');
}

} // namespace
