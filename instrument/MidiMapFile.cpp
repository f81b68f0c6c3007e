/*
 * Turns the current bindings into a JSON document, and such a document back into checked number
 * pairs, without touching a parameter itself. Saving is one pass that leaves out whatever is not
 * bound. Loading is split into steps for the caller: recognise the document first, then collect
 * parameter pairs and action pairs in two passes over the same array, each skipping entries it
 * cannot use. No state is kept between calls; applying the pairs and sending the reply are the
 * caller's part.
 */
#include "instrument/MidiMapFile.h"

#include "instrument/JsonInteger.h"

namespace orl::midimap {

nlohmann::json BuildMidiMapDocument(std::span<const int, learn::kNumTargets> runtimeCcs,
                                    std::array<int, 2> actionCcs,
                                    const std::function<std::string(int paramIdx)>& paramName)
{
    nlohmann::json assignments = nlohmann::json::array();
    for (int p = 0; p < learn::kNumTargets; ++p) {
        const int cc = runtimeCcs[static_cast<std::size_t>(p)];
        // Unbound parameters carry -1 and drop out here: with only parameter 3 bound, to cc 7, the
        // loop adds a single object.
        if (!learn::IsLearnableParam(p) || cc < 0 || cc > 127)
            continue;
        assignments.push_back({{"cc", cc}, {"paramIdx", p}, {"paramName", paramName ? paramName(p) : std::string()}});
    }
    static const char* const kActionNames[2] = {"patchPrev", "patchNext"};
    for (int a = 0; a < 2; ++a) {
        const int cc = actionCcs[static_cast<std::size_t>(a)];
        if (cc >= 0 && cc <= 127)
            assignments.push_back({{"action", kActionNames[a]},
                                   {"cc", cc},
                                   {"paramName", learn::kActionLabels[static_cast<std::size_t>(a)]}});
    }
    return {{"assignments", std::move(assignments)},
            {"format", kFormat},
            {"kind", kKind},
            {"pluginVersion", "1.0.23"},
            {"version", 1}};
}

bool IsMidiMapJson(const nlohmann::json& doc)
{
    if (!doc.is_object())
        return false;
    const auto format = doc.find("format");
    // The is_string test has to precede get_ref, which throws on any other type. A format that
    // does not match is not final, since kind is still tried.
    if (format != doc.end() && format->is_string() && format->get_ref<const std::string&>() == kFormat)
        return true;
    const auto kind = doc.find("kind");
    return kind != doc.end() && kind->is_string() && kind->get_ref<const std::string&>() == kKind;
}

namespace {
// The result points into doc, so it holds only while doc lives unchanged. Null stands for a
// missing or non-array list, which both readers answer with an empty vector.
const nlohmann::json* AssignmentArray(const nlohmann::json& doc)
{
    if (!doc.is_object())
        return nullptr;
    const auto it = doc.find("assignments");
    return (it != doc.end() && it->is_array()) ? &*it : nullptr;
}
} // namespace

std::vector<std::pair<int, int>> ValidMidiMapAssignments(const nlohmann::json& doc)
{
    std::vector<std::pair<int, int>> pairs;
    const nlohmann::json* list = AssignmentArray(doc);
    if (!list)
        return pairs;
    for (const nlohmann::json& element : *list) {
        const std::optional<int> paramIdx = JsonIntegerIn(element, "paramIdx", 0, learn::kNumTargets - 1);
        const std::optional<int> cc = JsonIntegerIn(element, "cc", 0, 127);
        // One bad field drops this entry alone. Action entries as built above have no paramIdx, so
        // they fall out here and are left to the other reader.
        if (paramIdx && cc && learn::IsLearnableParam(*paramIdx))
            pairs.emplace_back(*paramIdx, *cc);
    }
    return pairs;
}

std::vector<std::pair<int, int>> ValidMidiMapActionAssignments(const nlohmann::json& doc)
{
    std::vector<std::pair<int, int>> pairs;
    const nlohmann::json* list = AssignmentArray(doc);
    if (!list)
        return pairs;
    for (const nlohmann::json& element : *list) {
        if (!element.is_object())
            continue;
        const auto action = element.find("action");
        if (action == element.end() || !action->is_string())
            continue;
        const std::optional<int> cc = JsonIntegerIn(element, "cc", 0, 127);
        if (!cc)
            continue;
        const std::string& name = action->get_ref<const std::string&>();
        // These indexes mirror kActionNames in BuildMidiMapDocument; if only one side changed, a
        // saved map would load onto the wrong action. Other names are skipped.
        if (name == "patchPrev")
            pairs.emplace_back(0, *cc);
        else if (name == "patchNext")
            pairs.emplace_back(1, *cc);
    }
    return pairs;
}

nlohmann::json MidiMapActionResult(const std::string& op, const std::string& status, const std::string& message)
{
    nlohmann::json reply = {{"op", op}, {"status", status}};
    if (!message.empty())
        reply["message"] = message;
    return reply;
}

} // namespace orl::midimap
