#include "library/PatchRefs.h"

#include "library/PatchDocument.h"
#include "library/PatchFiles.h"

namespace orl::preset {

namespace {

// The path of file relative to root when it lies inside it, both made
// canonical as far as they exist; empty when it lies outside.
std::filesystem::path RelativeInside(const std::filesystem::path& file, const std::filesystem::path& root)
{
    std::error_code ec;
    const std::filesystem::path canonicalFile = std::filesystem::weakly_canonical(file, ec);
    if (ec)
        return {};
    const std::filesystem::path canonicalRoot = std::filesystem::weakly_canonical(root, ec);
    if (ec)
        return {};
    const std::filesystem::path relative = canonicalFile.lexically_relative(canonicalRoot);
    if (relative.empty() || relative.has_root_directory())
        return {};
    for (const std::filesystem::path& part : relative)
        if (part == "..")
            return {};
    return relative;
}

} // namespace

json FileRefForPath(const std::filesystem::path& file, const std::filesystem::path& root)
{
    json ref = json::object();
    ref["name"] = StemName(file);
    const std::filesystem::path relative = RelativeInside(file, root);
    if (relative.empty()) {
        ref["path"] = file.string();
        ref["isExternal"] = true;
    } else {
        ref["path"] = relative.generic_string();
    }
    return ref;
}

json BuiltinInitPatchRef()
{
    return json{{"name", "Init"}, {"path", kBuiltinInitPatchPath}, {"isBuiltin", true}};
}

json EmbeddedToneRef(const std::string& patchName, const json& patchRef, const char* part)
{
    const std::string source = JsonString(patchRef, "path", "scratch");
    return json{{"name", patchName.empty() ? std::string(part) : patchName},
                {"path", "embedded:" + source + "#" + part},
                {"isEmbedded", true}};
}

void PatchBankStateRefs(std::mutex& uiStateMutex, std::string& uiStateText, const json& patchRef,
                        const json& upperToneRef, const json& lowerToneRef)
{
    std::lock_guard<std::mutex> lock(uiStateMutex);
    // An instance whose page has stored nothing yet still keeps its patch:
    // the references start its UI state.
    json state = uiStateText.empty() ? json::object() : json::parse(uiStateText, nullptr, false);
    if (state.is_discarded() || !state.is_object())
        return;
    state["patch"] = patchRef;
    state["upperTone"] = upperToneRef;
    state["lowerTone"] = lowerToneRef;
    uiStateText = state.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace orl::preset
