// Feeds arbitrary text to the patch-file reader, as another user's patch
// file may hold it: parsed as the library parses a file, summarised as the
// library view lists it, and applied as a patch load does to parameters with
// the instrument's table's ranges, steps and defaults (on straight ranges:
// the reader works in normalized values). Checks that every value set is a normalized number and
// that a document written again parses again.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/SettingsFolder.h"
#include "params/ParamIds.h"
#include "params/ParamTable.h"
#include "library/PatchApply.h"
#include "library/PatchSummary.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The instrument's parameters, as the patch library sees them.
class FuzzTarget final : public orl::preset::PatchTarget {
public:
    FuzzTarget()
    {
        for (auto& p : params)
            p = std::make_unique<plugin::IParam>();
        for (int i = 0; i < orl::params::kParamTable.count; ++i) {
            const orl::params::ParamRow& row = orl::params::kParamTable.rows[static_cast<std::size_t>(i)];
            plugin::IParam& p = *params[static_cast<std::size_t>(i)];
            if (row.kind == orl::params::RowKind::Choice)
                p.InitEnum(row.title.c_str(), static_cast<int>(row.defaultValue), row.itemCount());
            else
                p.InitDouble(row.title.c_str(), row.defaultValue, row.min, row.max, row.step);
        }
        for (int i = orl::params::kParamTable.count; i < orl::params::kNumParams; ++i)
            params[static_cast<std::size_t>(i)]->InitDouble("CC map", -1.0, -1.0, 127.0, 1.0);
    }
    int paramCount() const override { return orl::params::kNumParams; }
    const plugin::IParam* param(int paramIdx) const override
    {
        return paramIdx >= 0 && paramIdx < paramCount() ? params[static_cast<std::size_t>(paramIdx)].get() : nullptr;
    }
    void setParamFromMainThread(int paramIdx, double normalized) override
    {
        require(paramIdx >= 0 && paramIdx < paramCount());
        require(std::isfinite(normalized) && normalized >= 0.0 && normalized <= 1.0);
        params[static_cast<std::size_t>(paramIdx)]->SetNormalized(normalized);
    }
    void requestAllNotesOff() override {}
    void requestEffectsResetActive() override {}
    int requestSwapMute(double) override { return 0; }

    std::array<std::unique_ptr<plugin::IParam>, orl::params::kNumParams> params;
};

FuzzTarget& Target()
{
    static FuzzTarget target;
    return target;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > orl::kMaxJsonFileBytes)
        return 0; // the reader refuses such a file before reading it
    const std::string text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json document = orl::ParseJsonText(text);
    if (document.is_discarded())
        return 0;

    const orl::preset::PatchSummary summary = orl::preset::SummarizePatchDocument(document);
    require(summary.keyMode >= -1 && summary.keyMode <= 3);
    require(summary.assignMode >= -1 && summary.assignMode <= 4);
    require(summary.hasTags || summary.tags.empty());

    nlohmann::json values = nlohmann::json::object();
    orl::preset::ApplyPatchDocumentToParams(Target(), orl::preset::JsonObjectChild(document, "patch"), values);
    for (const auto& [key, value] : values.items())
        require(value.is_number() && value.get<double>() >= 0.0 && value.get<double>() <= 1.0);

    // A document is written back as the library writes one, and reads again.
    const std::string written = orl::preset::SerializePatchDocument(document);
    require(!orl::ParseJsonText(written).is_discarded());
    return 0;
}
