// The developer dump modes of Orlune-FX: when one of the environment variables
// names a file, the program writes the parameter schema, the parameter curves
// or the effect-knob layout there and ends before it opens any device.
// Main thread, from the constructor.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "instrument/MidiLearn.h"
#include "instrument/OrluneFx.h"

namespace {

// The schema and curves writers walk the plug-in's own parameter objects, so the parameters must
// be set up before RunDumpModesIfAsked is called; the layout writer is static and reads only a
// constant table. The first two put their JSON together as text, so they place commas and brackets
// themselves, while the third builds a nlohmann::json tree and prints it at the end. With no path
// set the call returns and start-up goes on.
constexpr const char* kSchemaPathVariable = "ORL_DUMP_SCHEMA_PATH";
constexpr const char* kCurvesPathVariable = "ORL_DUMP_CURVES_PATH";
constexpr const char* kLayoutPathVariable = "ORL_DUMP_FX_LAYOUT_PATH";
constexpr int kCurveSteps = 20; // 21 samples per parameter, 0 to 1

// A variable set to an empty text counts as not set. The pointer leads into the environment
// itself, so nothing frees it.
const char* PathFrom(const char* variable)
{
    const char* path = std::getenv(variable);
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

} // namespace

void OrluneFx::WriteSchemaDump(const char* path) const
{
    std::ofstream out(path, std::ios::binary);
    if (!out) return;
    out << "[\n";
    for (int i = 0; i < kNumParams; ++i) {
        const plugin::IParam* param = GetParam(i);
        WDL_String json;
        param->GetJSON(json, i);
        std::string text = json.Get();
        // The extra member goes in just before the closing brace: {"id":3} becomes {"id":3,
        // "default_normalized":0.5}. Text that does not end in a brace is written as it came.
        if (!text.empty() && text.back() == '}') {
            char value[64];
            std::snprintf(value, sizeof(value), "%.17g", param->GetDefault(true));
            text.insert(text.size() - 1, std::string(", \"default_normalized\":") + value);
        }
        out << "  " << text << (i + 1 < kNumParams ? ",\n" : "\n");
    }
    out << "]\n";
}

void OrluneFx::WriteCurvesDump(const char* path) const
{
    std::ofstream out(path, std::ios::binary);
    if (!out) return;
    // Holds for every number below: 17 significant digits let a double be read back exactly.
    out.precision(17);
    out << "{\n";
    out << "  \"samples_per_param\": " << kCurveSteps + 1 << ",\n";
    out << "  \"norm_values\": [";
    // The cast keeps this from being an integer division, which would give 0 for every step but
    // the last; step 7 gives 0.35.
    for (int m = 0; m <= kCurveSteps; ++m) out << (m > 0 ? ", " : "") << static_cast<double>(m) / kCurveSteps;
    out << "],\n";
    out << "  \"params\": [\n";
    for (int k = 0; k < kNumParams; ++k) {
        const plugin::IParam* param = GetParam(k);
        out << "    {\"id\": " << k << ", \"name\": \"" << param->GetName() << "\", \"min\": " << param->GetMin()
            << ", \"max\": " << param->GetMax() << ", \"default\": " << param->GetDefault() << ", \"real\": [";
        // Same steps as "norm_values", so real[m] is the plain value at norm_values[m].
        for (int m = 0; m <= kCurveSteps; ++m)
            out << (m > 0 ? ", " : "") << param->FromNormalized(static_cast<double>(m) / kCurveSteps);
        out << "]}" << (k + 1 < kNumParams ? ",\n" : "\n");
    }
    out << "  ]\n}\n";
}

void OrluneFx::WriteLayoutDump(const char* path)
{
    std::ofstream out(path, std::ios::binary);
    if (!out) return;
    const auto& table = orl::fx_layout::kEffectKnobLayouts;
    nlohmann::json layouts = nlohmann::json::array();
    for (size_t t = 0; t < table.size(); ++t) {
        nlohmann::json knobs = nlohmann::json::array();
        for (int k = 0; k < table[t].count; ++k) {
            const orl::learn::EffectKnobEntry& entry = table[t].entries[static_cast<size_t>(k)];
            nlohmann::json knob = {{"offset", entry.knob}};
            // A conditionKnob of -1 marks a knob without a condition, which gets no "visibleWhen"
            // member.
            if (entry.conditionKnob != -1)
                knob["visibleWhen"] = {{"paramOffset", entry.conditionKnob},
                                       {"enumIdx", entry.conditionValue},
                                       {"enumCount", entry.conditionCount}};
            knobs.push_back(knob);
        }
        layouts.push_back({{"type", static_cast<int>(t)}, {"knobs", knobs}});
    }
    // The default object keeps its members in ascending key order.
    const nlohmann::json doc = {{"numTypes", static_cast<int>(table.size())}, {"layouts", layouts}};
    out << doc.dump(2) << "\n";
}

void OrluneFx::RunDumpModesIfAsked() const
{
    const char* schema = PathFrom(kSchemaPathVariable);
    const char* curves = PathFrom(kCurvesPathVariable);
    const char* layout = PathFrom(kLayoutPathVariable);
    if (schema == nullptr && curves == nullptr && layout == nullptr) return;
    if (schema != nullptr) WriteSchemaDump(schema);
    if (curves != nullptr) WriteCurvesDump(curves);
    if (layout != nullptr) WriteLayoutDump(layout);
    // Does not unwind the stack, but each writer's stream is a local that was flushed and closed
    // when it returned.
    std::exit(0);
}
