// The effects rack as Orlune-FX keeps it between runs: every slot's type,
// knobs and bypass in "rack.json" beside "settings.ini", read at start and
// written atomically a moment after the rack last changed and at the end.
// A file that is damaged anywhere restores nothing, so the rack starts empty
// rather than half made. Main thread only.
#include <cmath>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "editor/SettingsFolder.h"
#include "framework/Logger.h"
#include "instrument/OrluneFx.h"
#include "standalone/AppState.h"

namespace {

namespace P = orl::params;

// The rack's parameters of a slot, in the order the file lists them.
int typeParam(int slot) { return P::fxTypeParam(slot); }
int knobParam(int slot, int knob) { return P::fxKnobParam(slot, knob); }
int bypassParam(int slot) { return P::fxBypassParam(slot); }

std::filesystem::path RackPath()
{
    return plugin::StandaloneSettingsFolder() / "rack.json";
}

// A value the parameter holds exactly, else an error text.
bool ReadRackValue(const plugin::IParam& param, const nlohmann::json& value, double& out, std::string& error)
{
    if (!value.is_number()) {
        error = std::string(param.GetName()) + " is not a number";
        return false;
    }
    out = value.get<double>();
    if (!std::isfinite(out) || param.Constrain(out) != out) {
        error = std::string(param.GetName()) + " is out of range";
        return false;
    }
    return true;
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
        if (!ReadRackValue(*GetParam(typeParam(slot)), *type, values[at++], error)) return false;
        for (int knob = 0; knob < P::kFxKnobCount; ++knob) {
            if (!ReadRackValue(*GetParam(knobParam(slot, knob)), (*knobs)[static_cast<size_t>(knob)],
                               values[at++], error))
                return false;
        }
        if (!ReadRackValue(*GetParam(bypassParam(slot)), *bypass, values[at++], error)) return false;
    }
    return true;
}

void OrluneFx::LoadRack()
{
    const std::filesystem::path path = RackPath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    nlohmann::json doc;
    std::string error;
    std::array<double, kRackParamCount> values{};
    if (!orl::ReadJsonFile(path, doc, error) || !ReadRack(doc, values, error)) {
        orl::Logger::instance().log("FxRack: %s damaged (%s); starting with an empty rack", path.c_str(),
                                    error.c_str());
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
    std::string error;
    if (!orl::WriteJsonFile(RackPath(), nlohmann::json{{"slots", slots}}, error)) {
        orl::Logger::instance().log("FxRack: save failed (%s)", error.c_str());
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
