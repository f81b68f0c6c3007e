/*
 * Derives the document's key tables from kParamTable at compile time and uses them to capture an
 * instrument's values as JSON. PatchDocument combines the patch-level map with two tone payloads,
 * and each payload merges the tone table with its sync table. The Init text walks the same tables
 * but reads defaults from the parameter table instead of an instrument. Static assertions stop the
 * build when the table and the header's constants disagree.
 */
#include "library/PatchDocument.h"

#include "params/ParamTable.h"

#include <string>
#include <utility>

namespace orl::preset {

namespace {

using params::DocPart;
using params::kParamTable;

// Wraps the array in a struct because a function cannot return a bare array, and FileIdsOf has to
// return one by value.
template <size_t N>
struct FileIds {
    ParamFileId rows[N];
};

// A document row of the given parts; the lower tone's rows share the upper
// tone's keys and are left out.
constexpr bool InParts(const params::ParamRow& row, DocPart first, DocPart last)
{
    // The range test relies on the declared order of DocPart: Patch to PatchSync also takes in any
    // part declared between them.
    return row.part >= first && row.part <= last && !row.lowerTone;
}

constexpr size_t CountOf(DocPart first, DocPart last)
{
    size_t n = 0;
    for (const params::ParamRow& row : kParamTable.rows)
        n += InParts(row, first, last) ? 1 : 0;
    return n;
}

// The rows of the given parts in the table's written order.
template <size_t N>
constexpr FileIds<N> FileIdsOf(DocPart first, DocPart last)
{
    // Unfilled rows would keep index 0 and a null key, so N has to equal the number of matching
    // rows; the CountOf assertions below check that.
    FileIds<N> ids{};
    size_t n = 0;
    for (int i = 0; i < kParamTable.count && n < N; ++i) {
        // The order array turns a written position into a row number. The row stays a reference
        // into kParamTable, so the key is taken from the table's own storage and not from a
        // temporary.
        const params::ParamRow& row = kParamTable.rows[static_cast<size_t>(kParamTable.order[static_cast<size_t>(i)])];
        if (InParts(row, first, last))
            ids.rows[n++] = ParamFileId{row.index, row.key.c_str()};
    }
    return ids;
}

// The patch count includes the sync rows: the 4 counted on the next line are also among these 78.
static_assert(CountOf(DocPart::Patch, DocPart::PatchSync) == kPatchParamRows);
static_assert(CountOf(DocPart::PatchSync, DocPart::PatchSync) == kPatchSyncRows);
static_assert(CountOf(DocPart::Tone, DocPart::Tone) == kToneParamRows);
static_assert(CountOf(DocPart::ToneSync, DocPart::ToneSync) == kToneSyncRows);

// Row order matters: documents are applied row by row, and the first 33 rows
// of the patch table are exactly those that are not effect slots.
constexpr auto kPatchIds = FileIdsOf<kPatchParamRows>(DocPart::Patch, DocPart::PatchSync);
constexpr auto kPatchSyncIds = FileIdsOf<kPatchSyncRows>(DocPart::PatchSync, DocPart::PatchSync);
constexpr auto kToneIds = FileIdsOf<kToneParamRows>(DocPart::Tone, DocPart::Tone);
constexpr auto kToneSyncIds = FileIdsOf<kToneSyncRows>(DocPart::ToneSync, DocPart::ToneSync);

constexpr bool EffectRowsLast()
{
    for (size_t row = 0; row < kPatchParamRows; ++row) {
        const int idx = kPatchIds.rows[row].paramIdx;
        // Both sides must agree for each row: row 32 has to lie outside kFxTypeBase..kFxLast and
        // row 33 inside it. One effect row written too early makes them differ and fails the
        // build.
        if ((row < kPatchNonEffectRows) != (idx < params::kFxTypeBase || idx > params::kFxLast))
            return false;
    }
    return true;
}
static_assert(EffectRowsLast());
static_assert(kFxChainLockParam == params::kFxChainLock && kToneBOffset == params::kLowerToneOffset
              && kToneBSyncOffset == params::kLowerSyncOffset && kLowerPlayParamShift == params::kLowerPatchOffset);

} // namespace

// The tables themselves are local to this file; these references export them with their sizes in
// the type, so a loop over one needs no separate count.
const ParamFileId (&kPatchParamFileIds)[kPatchParamRows] = kPatchIds.rows;
const ParamFileId (&kPatchSyncExtFileIds)[kPatchSyncRows] = kPatchSyncIds.rows;
const ParamFileId (&kToneParamFileIds)[kToneParamRows] = kToneIds.rows;
const ParamFileId (&kToneSyncExtFileIds)[kToneSyncRows] = kToneSyncIds.rows;

json CaptureParamMap(const PatchTarget& instrument, const ParamFileId* table, size_t count, int offset)
{
    json map = json::object();
    for (size_t row = 0; row < count; ++row) {
        // The offset moves the index but not the key: a tone row with index i is read from i + 49
        // for tone B and stored under tone A's key. An index without a parameter leaves its key
        // out of the map.
        const plugin::IParam* param = instrument.param(table[row].paramIdx + offset);
        if (param)
            map[table[row].key] = NormalizedOf(*param, param->Value());
    }
    return map;
}

json TonePayload(const PatchTarget& instrument, int offset)
{
    json params = CaptureParamMap(instrument, kToneParamFileIds, kToneParamRows, offset);
    // The sync parameters of the two tones lie 2 apart, not 49, so the tone offset cannot be
    // reused. Any offset other than 0 counts as tone B here.
    const int syncOffset = offset == 0 ? 0 : kToneBSyncOffset;
    params.update(CaptureParamMap(instrument, kToneSyncExtFileIds, kToneSyncRows, syncOffset));
    return json{{"modelRevision", kModelRevision}, {"params", std::move(params)}};
}

json PatchDocument(const PatchTarget& instrument)
{
    json document = json::object();
    document["createdWith"] = json{{"name", kPluginName}, {"version", kPluginVersion}};
    document["format"] = kPatchFormat;
    document["formatVersion"] = 1;
    document["kind"] = kPatchKind;
    document["patch"] = json{{"params", CaptureParamMap(instrument, kPatchParamFileIds, kPatchParamRows, 0)},
                             {"toneA", TonePayload(instrument, 0)},
                             {"toneB", TonePayload(instrument, kToneBOffset)}};
    return document;
}

std::string SerializePatchDocument(const json& document)
{
    // The replace handler matters because dump's default handler throws on invalid UTF-8.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool IsPatchDocument(const json& value)
{
    if (!value.is_object())
        return false;
    const auto format = value.find("format");
    // The type test has to come before get_ref, which throws when the member is not a string.
    return format != value.end() && format->is_string() && format->get_ref<const std::string&>() == kPatchFormat;
}

} // namespace orl::preset

namespace orl {

namespace {

using ordered_json = nlohmann::ordered_json;

// A row's Init value; whole numbers are written without a fraction.
ordered_json InitValue(int paramIdx)
{
    const double value = params::initNormalized(params::kParamTable.rows[static_cast<size_t>(paramIdx)]);
    // A double 1.0 would be written as "1.0"; as an int it becomes "1". Other values, such as 0.5,
    // stay doubles.
    if (value == 0.0 || value == 1.0)
        return static_cast<int>(value);
    return value;
}

template <size_t N>
void AddInitValues(ordered_json& map, const preset::ParamFileId (&table)[N])
{
    for (const preset::ParamFileId& row : table)
        map[row.key] = InitValue(row.paramIdx);
}

// Members in table order. Both tones are the upper tone's rows, which the
// lower tone's equal.
std::string InitPatchText()
{
    const ordered_json tags = ordered_json::array();
    ordered_json tone = {
        {"metadata", {{"author", ""}, {"comment", ""}, {"name", "Init"}, {"tags", tags}}},
        {"modelRevision", preset::kModelRevision},
        {"params", ordered_json::object()},
    };
    // ordered_json keeps insertion order, so the order of these two calls is the order in the
    // text. The tone must be complete before the patch is built, because toneA and toneB each take
    // a copy of it.
    AddInitValues(tone["params"], preset::kToneParamFileIds);
    AddInitValues(tone["params"], preset::kToneSyncExtFileIds);
    ordered_json patch = {{"params", ordered_json::object()}, {"toneA", tone}, {"toneB", tone}};
    AddInitValues(patch["params"], preset::kPatchParamFileIds);
    const ordered_json document = {
        {"createdWith", {{"name", preset::kPluginName}, {"version", "0.0.1"}}},
        {"format", preset::kPatchFormat},
        {"formatVersion", 1},
        {"kind", preset::kPatchKind},
        {"metadata", {{"author", ""}, {"comment", "Orlune default patch (= Init)"}, {"name", "Init"}, {"tags", tags}}},
        {"patch", std::move(patch)},
    };
    return document.dump(2) + "\n";
}

} // namespace

const char* const kInitPatchJSON = [] {
    // The string is static so that the returned pointer stays valid after the lambda ends.
    static const std::string text = InitPatchText();
    return text.c_str();
}();

} // namespace orl
