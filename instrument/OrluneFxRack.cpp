// The effects rack as Orlune-FX keeps it between runs: every slot's type,
// knobs and bypass in "rack.json" beside "settings.ini", read at start and
// written atomically a moment after the rack last changed and at the end.
// A file that is damaged anywhere restores nothing, so the rack starts empty
// rather than half made; the damaged file is kept aside under another name,
// where the user's rack can still be read from it, and the window says so
// once. Main thread only.
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "framework/SettingsFolder.h"
#include "framework/Logger.h"
#include "instrument/EffectKnobNames.h"
#include "instrument/OrluneFx.h"
#include "platform/AtomicFile.h"
#include "standalone/AppState.h"
#include "standalone/IPluginAPPHost.h"

namespace {

namespace P = orl::params;

// The rack's parameters of a slot, in the order the file lists them.
int typeParam(int slot) { return P::fxTypeParam(slot); }
int knobParam(int slot, int knob) { return P::fxKnobParam(slot, knob); }
int bypassParam(int slot) { return P::fxBypassParam(slot); }

std::filesystem::path RackPath()
{
    return plugin::StandaloneSettingsFolder() / OrluneFx::kRackFileName;
}

// A value the parameter holds exactly, else an error text about `what`.
bool ReadRackValue(const plugin::IParam& param, const nlohmann::json& value, const std::string& what, double& out,
                   std::string& error)
{
    if (!value.is_number()) {
        error = what + " is not a number";
        return false;
    }
    out = value.get<double>();
    if (!std::isfinite(out) || param.Constrain(out) != out) {
        error = what + " is out of range";
        return false;
    }
    return true;
}

// A knob as the slot's panel names it: "the Mix of the Delay in slot 1".
std::string KnobText(int slot, const plugin::IParam& typeParam, double type, int knob)
{
    const std::string_view name = orl::fx_layout::EffectKnobName(static_cast<int>(type), knob);
    const std::string where = " in slot " + std::to_string(slot + 1);
    if (name.empty()) return "the unused knob " + std::to_string(knob + 1) + where;
    return "the " + std::string(name) + " of the " + typeParam.GetDisplayText(type) + where;
}

// Renames the damaged file to the first free name of its kind; false (with
// the cause) when none is free or the rename fails.
bool KeepAside(const std::filesystem::path& damaged, std::filesystem::path& kept, std::error_code& ec)
{
    for (int n = 1; n <= OrluneFx::kMaxKeptDamagedRacks; ++n) {
        kept = damaged;
        kept += n == 1 ? ".damaged" : ".damaged-" + std::to_string(n);
        if (std::filesystem::exists(kept, ec) || ec) continue;
        std::filesystem::rename(damaged, kept, ec);
        return !ec;
    }
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return false;
}

} // namespace

std::array<double, OrluneFx::kRackParamCount> OrluneFx::RackValues() const
{
    std::array<double, kRackParamCount> values{};
    size_t at = 0;
    for (int slot = 0; slot < P::kFxSlotCount; ++slot) {
        values[at++] = mParams.value(typeParam(slot));
        for (int knob = 0; knob < P::kFxKnobCount; ++knob) values[at++] = mParams.value(knobParam(slot, knob));
        values[at++] = mParams.value(bypassParam(slot));
    }
    return values;
}

bool OrluneFx::ReadRack(const nlohmann::json& doc, std::array<double, kRackParamCount>& values,
                        std::string& error) const
{
    const auto slots = doc.is_object() ? doc.find("slots") : doc.end();
    if (!doc.is_object() || slots == doc.end() || !slots->is_array() || slots->size() != P::kFxSlotCount) {
        error = "no list of five slots";
        return false;
    }
    size_t at = 0;
    for (int slot = 0; slot < P::kFxSlotCount; ++slot) {
        const nlohmann::json& s = (*slots)[static_cast<size_t>(slot)];
        const auto type = s.is_object() ? s.find("type") : s.end();
        const auto knobs = s.is_object() ? s.find("knobs") : s.end();
        const auto bypass = s.is_object() ? s.find("bypass") : s.end();
        if (!s.is_object() || type == s.end() || knobs == s.end() || bypass == s.end() || !knobs->is_array() ||
            knobs->size() != P::kFxKnobCount) {
            error = "slot " + std::to_string(slot + 1) + " lacks its type, eight knobs or bypass";
            return false;
        }
        const std::string where = " in slot " + std::to_string(slot + 1);
        const plugin::IParam& typeOfSlot = *GetParam(typeParam(slot));
        double& typeValue = values[at++];
        if (!ReadRackValue(typeOfSlot, *type, "the effect type" + where, typeValue, error)) return false;
        for (int knob = 0; knob < P::kFxKnobCount; ++knob) {
            if (!ReadRackValue(*GetParam(knobParam(slot, knob)), (*knobs)[static_cast<size_t>(knob)],
                               KnobText(slot, typeOfSlot, typeValue, knob), values[at++], error))
                return false;
        }
        if (!ReadRackValue(*GetParam(bypassParam(slot)), *bypass, "the bypass" + where, values[at++], error))
            return false;
    }
    return true;
}

void OrluneFx::LoadRack()
{
    const std::filesystem::path path = RackPath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    std::string text;
    std::string error;
    std::array<double, kRackParamCount> values{};
    const orl::TextFileStatus status = orl::ReadTextFile(path, orl::kMaxJsonFileBytes, text);
    if (status != orl::TextFileStatus::Ok) {
        error = std::string("the file ") + orl::Describe(status);
    } else {
        const nlohmann::json doc = orl::ParseJsonText(text);
        if (doc.is_discarded()) error = "the file is not complete JSON";
        else ReadRack(doc, values, error);
    }
    if (!error.empty()) {
        KeepDamagedRackAside(path, error);
        return;
    }
    size_t at = 0;
    for (int slot = 0; slot < P::kFxSlotCount; ++slot) {
        GetParam(typeParam(slot))->Set(values[at++]);
        for (int knob = 0; knob < P::kFxKnobCount; ++knob) GetParam(knobParam(slot, knob))->Set(values[at++]);
        GetParam(bypassParam(slot))->Set(values[at++]);
    }
    mSavedRack = values;
}

void OrluneFx::KeepDamagedRackAside(const std::filesystem::path& path, const std::string& cause)
{
    std::filesystem::path kept;
    std::error_code ec;
    std::string notice = "The saved effects rack could not be read (" + cause + "), so the rack starts empty. ";
    if (KeepAside(path, kept, ec)) {
        orl::Logger::instance().log("FxRack: %s is damaged (%s); kept as %s, starting with an empty rack",
                                    path.c_str(), cause.c_str(), kept.c_str());
        notice += "The damaged file is kept as " + kept.string();
    } else {
        orl::Logger::instance().log("FxRack: %s is damaged (%s) and cannot be kept aside (%s); starting with an "
                                    "empty rack",
                                    path.c_str(), cause.c_str(), ec.message().c_str());
        notice += "The damaged file stays at " + path.string() + " until the rack is saved again";
    }
    mNotices.set(kRackNoticeKey, notice, plugin::NoticeKind::Error, plugin::NoticeLife::Once);
}

bool OrluneFx::SaveRack()
{
    const std::array<double, kRackParamCount> values = RackValues();
    nlohmann::json slots = nlohmann::json::array();
    size_t at = 0;
    for (int slot = 0; slot < P::kFxSlotCount; ++slot) {
        nlohmann::json s;
        s["type"] = values[at++];
        s["knobs"] = nlohmann::json::array();
        for (int knob = 0; knob < P::kFxKnobCount; ++knob) s["knobs"].push_back(values[at++]);
        s["bypass"] = values[at++];
        slots.push_back(std::move(s));
    }
    // Made as the host makes it (owner only), so that a folder that cannot be
    // made is told apart from a file that cannot be written.
    const std::filesystem::path path = RackPath();
    std::error_code ec;
    const bool made = plugin::CreatePrivateFolder(path.parent_path(), ec);
    const std::string text =
        nlohmann::json{{"slots", slots}}.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (!made || !orl::platform::ReplaceFileAtomic(path, text, ec)) {
        const std::string cause = made ? orl::platform::WriteFailureCause(ec)
                                       : orl::platform::FolderFailureCause(path.parent_path(), ec);
        orl::Logger::instance().log("FxRack: save failed: %s (%s)", path.c_str(), cause.c_str());
        if (plugin::IPluginAPPHost* host = GetAppHost()) host->SettingsNotKept(!made, cause);
        return false;
    }
    mSavedRack = values;
    return true;
}

void OrluneFx::SaveRackWhenSettled()
{
    // A knob drag changes the rack on every tick: the file is written once the
    // rack has kept still for a moment, and a failed write is tried again only
    // after the next change (and at the end), so it is not logged every tick.
    const std::array<double, kRackParamCount> now = RackValues();
    if (now != mLastSeenRack) {
        mLastSeenRack = now;
        mRackTicksUnchanged = 0;
        return;
    }
    if (now == mSavedRack || mRackTicksUnchanged > kRackSaveAfterTicks) return;
    if (++mRackTicksUnchanged == kRackSaveAfterTicks) SaveRack();
}

void OrluneFx::SaveRackIfChanged()
{
    if (RackValues() != mSavedRack) SaveRack();
}
