// Everything built from the parameter table, written out exactly: every
// registered parameter, every spec row and its curve, the document key tables
// and the Init text. The fixture was written from the hand-kept tables the one
// table replaced, so any name, key, range, curve or Init value it derives
// differently shows here as the first line that differs.
#include "params/ParamSpecs.h"
#include "library/PatchDocument.h"
#include "tests/instrument/ParamSet.h"

#include "framework/IParam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

namespace {

using namespace orl::params;
using plugin::IParam;

// Shortest text that reads back as the same double.
std::string exact(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Normalized points every row is read at: both ends, the middle and points
// between the curves' breakpoints.
constexpr double kProbes[] = {0.0, 0.013, 0.1, 0.25, 0.333, 0.5, 0.61, 0.77, 0.9, 0.999, 1.0};

void writeParam(std::ostream& out, int index, const IParam& p)
{
    out << "param " << index << " name=" << p.GetName() << " group=" << p.GetGroup() << " label=" << p.GetRegisteredLabel()
        << " type=" << static_cast<int>(p.Type()) << " unit=" << static_cast<int>(p.Unit())
        << " flags=" << p.GetFlags() << " min=" << exact(p.GetMin()) << " max=" << exact(p.GetMax())
        << " default=" << exact(p.GetDefault()) << " step=" << exact(p.GetStep())
        << " shape=" << p.GetShape()->GetDisplayType() << "/" << p.GetShapeID() << "/" << exact(p.GetShapeValue())
        << " defaultNorm=" << exact(p.GetDefault(true)) << "\n  from:";
    for (const double x : kProbes) out << " " << exact(p.FromNormalized(x));
    out << "\n  texts:";
    for (int i = 0; i < p.NDisplayTexts(); ++i) {
        double value = 0.0;
        const char* text = p.GetDisplayTextAtIdx(i, &value);
        out << " " << exact(value) << "=" << text;
    }
    WDL_String json;
    p.GetJSON(json, index);
    out << "\n  json: " << json.Get() << "\n";
}

void writeSpec(std::ostream& out, int index)
{
    const ParamSpec& s = *getSpec(index);
    out << "spec " << index << " min=" << exact(s.min) << " max=" << exact(s.max)
        << " default=" << exact(s.defaultValue) << " exponent=" << exact(s.exponent) << " discrete=" << s.isDiscrete
        << " n=" << s.numValues << " log=" << s.logScale << " gain=" << s.isGain << " curve=" << (s.curve != nullptr)
        << "\n  real:";
    for (const double x : kProbes) out << " " << exact(normalizedToReal(index, x));
    out << " nan=" << exact(normalizedToReal(index, std::numeric_limits<double>::quiet_NaN())) << "\n";
}

void writeKeys(std::ostream& out, const char* name, const orl::preset::ParamFileId* rows, std::size_t count)
{
    out << name << " " << count << "\n";
    for (std::size_t row = 0; row < count; ++row) out << "  " << rows[row].paramIdx << " " << rows[row].key << "\n";
}

std::string tableDump()
{
    const orl::test::ParamSet set;
    std::ostringstream out;
    for (int index = 0; index < kNumParams; ++index) writeParam(out, index, set[index]);
    for (int index = -1; index <= kNumParams; ++index) writeSpec(out, index);
    writeKeys(out, "patch", orl::preset::kPatchParamFileIds, orl::preset::kPatchParamRows);
    writeKeys(out, "patchSync", orl::preset::kPatchSyncExtFileIds, orl::preset::kPatchSyncRows);
    writeKeys(out, "tone", orl::preset::kToneParamFileIds, orl::preset::kToneParamRows);
    writeKeys(out, "toneSync", orl::preset::kToneSyncExtFileIds, orl::preset::kToneSyncRows);
    out << "init text\n" << orl::kInitPatchJSON << "init file\n"
        << orl::preset::SerializePatchDocument(orl::preset::json::parse(orl::kInitPatchJSON));
    return out.str();
}

TEST(ParamTable, RegistrationSpecsKeysAndInitAreThoseOfTheFormerTables)
{
    const std::string path = std::string(ORL_TEST_DATA_DIR) + "/param_table_dump.txt";
    const std::string dump = tableDump();
    // ORL_WRITE_PARAM_TABLE_DUMP=1 rewrites the fixture from the current build.
    if (const char* write = std::getenv("ORL_WRITE_PARAM_TABLE_DUMP"); write && std::string(write) == "1") {
        std::ofstream(path, std::ios::binary) << dump;
        GTEST_SKIP() << "wrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path;
    const std::string fixture{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (dump == fixture) return;
    // Name the first differing line rather than printing two large texts.
    std::istringstream now(dump), before(fixture);
    std::string a, b;
    for (int line = 1;; ++line) {
        const bool moreNow = static_cast<bool>(std::getline(now, a));
        const bool moreBefore = static_cast<bool>(std::getline(before, b));
        if (!moreNow && !moreBefore) break;
        if (a != b || moreNow != moreBefore) {
            ADD_FAILURE() << "line " << line << "\n  now:    " << a << "\n  before: " << b;
            return;
        }
    }
    ADD_FAILURE() << "the texts differ only in their line ends";
}

} // namespace
