// The MIDI map document: what is written, what a reader accepts, and the
// reply record of the page's map operations.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "instrument/MidiMapFile.h"

namespace {

using namespace orl::midimap;
using nlohmann::json;

// The expected text is compared whole, so key names, order of entries and number format are all
// fixed here.
TEST(MidiMapDocument, WritesBoundParametersThenActions)
{
    std::array<int, orl::learn::kNumTargets> table;
    // An entry of -1 means unbound; 0 could not serve, since it is a valid control change.
    table.fill(-1);
    namespace P = orl::params;
    table[P::kMasterTune] = 21;
    table[P::kBalance] = 10;
    table[P::kToneReserved] = 30; // a reserved slot never appears, whatever its entry
    // The pair is indexed by action: entry 0 is unbound and left out, entry 1 puts patchNext on
    // control change 80.
    const json doc = BuildMidiMapDocument(table, {-1, 80}, [](int p) { return "P" + std::to_string(p); });
    // The JSON library sorts object keys, hence cc before paramIdx and assignments before format.
    // Entries run by parameter index, not by control change: index 1 with 21 comes before index 5
    // with 10.
    EXPECT_EQ(doc.dump(), R"({"assignments":[{"cc":21,"paramIdx":1,"paramName":"P1"},)"
                          R"({"cc":10,"paramIdx":5,"paramName":"P5"},)"
                          R"({"action":"patchNext","cc":80,"paramName":"Patch Next"}],)"
                          R"("format":"com.orlune.midi-map","kind":"midi-map","pluginVersion":"1.0.23","version":1})");
    EXPECT_EQ(ValidMidiMapAssignments(doc), (std::vector<std::pair<int, int>>{{P::kMasterTune, 21}, {P::kBalance, 10}}));
    EXPECT_EQ(ValidMidiMapActionAssignments(doc), (std::vector<std::pair<int, int>>{{1, 80}}));

    table.fill(-1);
    // With nothing bound the document still carries the array, and no name function is needed.
    const json empty = BuildMidiMapDocument(table, {-1, -1}, nullptr);
    EXPECT_TRUE(empty["assignments"].is_array());
    EXPECT_TRUE(empty["assignments"].empty());
}

TEST(MidiMapDocument, RecognisedByFormatOrKind)
{
    // Either mark is enough, so a foreign format does not overrule a matching kind. Marks that are
    // not strings, and roots that are not objects, must give false rather than throw.
    const struct {
        const char* text;
        bool isMap;
    } cases[] = {
        {R"({"format":"com.orlune.midi-map"})", true},
        {R"({"kind":"midi-map"})", true},
        {R"({"format":"other","kind":"midi-map"})", true},
        {R"({"format":"com.orlune.patch"})", false},
        {R"({"format":1,"kind":["midi-map"]})", false},
        {R"(["com.orlune.midi-map"])", false},
        {R"("midi-map")", false},
        {R"({})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsMidiMapJson(json::parse(c.text)), c.isMap) << c.text;
}

TEST(MidiMapDocument, ValidationKeepsOnlyWellFormedInRangeAssignments)
{
    // The huge numbers would pass if cut to 32 bits before the range check: 4294967301 is 2^32 + 5
    // and would turn into parameter 5, and -4294967286 would turn into control change 10. Values
    // written as 10.0 or 5.0 are refused because they are not JSON integers.
    const json doc = json::parse(R"({"kind":"midi-map","assignments":[
        {"paramIdx":5,"cc":10},
        {"paramIdx":17,"cc":10},
        {"paramIdx":66,"cc":10},
        {"paramIdx":5,"cc":10.0},
        {"paramIdx":5.0,"cc":10},
        {"paramIdx":"5","cc":10},
        {"paramIdx":189,"cc":1},
        {"paramIdx":-1,"cc":1},
        {"paramIdx":4294967301,"cc":10},
        {"paramIdx":5,"cc":4294967306},
        {"paramIdx":5,"cc":-4294967286},
        {"paramIdx":5,"cc":18446744073709551615},
        {"paramIdx":5,"cc":128},
        {"paramIdx":188,"cc":127},
        {"paramIdx":0,"cc":0},
        {"paramIdx":5,"cc":10},
        "text", 7, null, [5, 10],
        {"action":"patchNext","cc":120},
        {"action":"patchPrev","cc":-1},
        {"action":"patchPrev","cc":3.0},
        {"action":"patchPrev","cc":4294967299},
        {"action":"other","cc":3},
        {"action":1,"cc":3},
        {"action":"patchPrev","cc":3,"paramIdx":7}
    ]})");
    // Survivors keep document order and duplicates, so {5, 10} appears twice. Indices 0 and 188
    // are accepted and 189 is not; control changes run from 0 to 127.
    EXPECT_EQ(ValidMidiMapAssignments(doc), (std::vector<std::pair<int, int>>{{5, 10}, {188, 127}, {0, 0}, {5, 10}, {7, 3}}));
    EXPECT_EQ(ValidMidiMapActionAssignments(doc), (std::vector<std::pair<int, int>>{{1, 120}, {0, 3}}));
    // An element with both an action and a parameter counts as both.
    for (const char* text : {"{}", R"({"assignments":{}})", R"({"assignments":"x"})", "[]", "null"}) {
        // An absent or wrongly typed assignments member, or a root that is no object, yields an
        // empty list instead of an exception.
        EXPECT_TRUE(ValidMidiMapAssignments(json::parse(text)).empty()) << text;
        EXPECT_TRUE(ValidMidiMapActionAssignments(json::parse(text)).empty()) << text;
    }
}

TEST(MidiMapDocument, ActionResultLeavesOutAnEmptyMessage)
{
    // An empty message drops the key altogether.
    EXPECT_EQ(MidiMapActionResult("save", "cancel", "").dump(), R"({"op":"save","status":"cancel"})");
    EXPECT_EQ(MidiMapActionResult("load", "error", "Failed to read file").dump(),
              R"({"message":"Failed to read file","op":"load","status":"error"})");
}

} // namespace
