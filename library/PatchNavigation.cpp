/*
 * Finds the patch a number of steps before or after the current one. FillNavLibrary turns a
 * listing into entries, and adjacentScopedPatchPath looks for the current path in the scope first,
 * falling back to adjacentPatchPath, which sorts the entries of the current path's folder. Both
 * wrap through the same helper, and an empty result means no move.
 */
#include "library/PatchNavigation.h"

#include <algorithm>
#include <unordered_set>

#include "library/PatchRefs.h"

namespace orl::preset {

using nlohmann::json;

namespace {

// "Bank/Lead.olp" gives "Bank". A path with no separator, such as "builtin:init", gives an empty
// folder and so shares it with files at the top level.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// ((index + steps) mod n + n) mod n, mod keeping the dividend's sign.
size_t Wrapped(size_t index, int steps, size_t n)
{
    // Signed arithmetic keeps negative steps intact: index 0, steps -1 and n 5 give -1, then (-1 +
    // 5) % 5 = 4. n must not be 0; both callers return earlier for fewer than two entries.
    const long long count = static_cast<long long>(n);
    const long long moved = (static_cast<long long>(index) + steps) % count;
    return static_cast<size_t>((moved + count) % count);
}

} // namespace

void FillNavLibrary(NavLibrary& library, const json& listing)
{
    library.clear();
    if (!listing.is_array())
        return;
    for (const json& element : listing) {
        if (!element.is_object())
            continue;
        NavEntry entry;
        entry.path = JsonString(element, "path", "");
        entry.name = JsonString(element, "name", "");
        const auto builtin = element.find("isBuiltin");
        entry.isBuiltin = builtin != element.end() && builtin->is_boolean() && builtin->get<bool>();
        if (!entry.path.empty())
            library.push_back(std::move(entry));
    }
}

std::string PatchPathOfUIState(const std::string& uiStateText)
{
    if (uiStateText.empty())
        return {};
    // With exceptions switched off, broken text gives a discarded value, which the object test
    // below rejects.
    const json state = json::parse(uiStateText, nullptr, false);
    if (!state.is_object())
        return {};
    const auto patch = state.find("patch");
    if (patch == state.end() || !patch->is_object())
        return {};
    return JsonString(*patch, "path", "");
}

int navCompareNamesCaseInsensitive(const std::string& a, const std::string& b)
{
    const auto fold = [](char c) {
        // Compared as unsigned, bytes from 0x80 up sort after ASCII whether or not char is signed.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
    };
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = fold(a[i]);
        const unsigned char y = fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string adjacentPatchPath(const NavLibrary& library, const std::string& current, int steps)
{
    if (current.empty() || steps == 0 || library.empty())
        return {};
    const std::string folder = FolderOf(current);
    std::vector<const NavEntry*> siblings;
    for (const NavEntry& entry : library)
        if (FolderOf(entry.path) == folder)
            siblings.push_back(&entry);
    std::sort(siblings.begin(), siblings.end(), [](const NavEntry* a, const NavEntry* b) {
        if (a->isBuiltin != b->isBuiltin)
            return b->isBuiltin; // built-in entries after all others
        const int byName = navCompareNamesCaseInsensitive(a->name, b->name);
        if (byName != 0)
            return byName < 0;
        // std::sort is not stable, so equal names need the path to give the same order on every
        // call.
        return a->path < b->path;
    });
    const auto here = std::find_if(siblings.begin(), siblings.end(),
                                   [&](const NavEntry* entry) { return entry->path == current; });
    if (here == siblings.end() || siblings.size() < 2)
        return {};
    const size_t index = static_cast<size_t>(here - siblings.begin());
    return siblings[Wrapped(index, steps, siblings.size())]->path;
}

std::string adjacentScopedPatchPath(const std::vector<std::string>& scope, const NavLibrary& library,
                                    const std::string& current, int steps)
{
    if (scope.empty() || steps == 0 || current.empty())
        return adjacentPatchPath(library, current, steps);
    std::unordered_set<std::string> known;
    for (const NavEntry& entry : library)
        known.insert(entry.path);
    std::vector<const std::string*> taken;
    std::unordered_set<std::string> seen;
    size_t index = 0;
    bool found = false;
    for (const std::string& path : scope) {
        // An empty library switches this filter off, and the scope is then taken as it stands.
        if (!known.empty() && !known.count(path))
            continue;
        if (!seen.insert(path).second)
            continue;
        if (path == current) {
            // The position counts kept entries, not scope entries. With scope A, X, B, B, C and X
            // gone from the library, C gets index 2 of 3, and one step forward leads to A.
            index = taken.size();
            found = true;
        }
        taken.push_back(&path);
    }
    if (!found)
        return adjacentPatchPath(library, current, steps);
    // A scope that holds only the current patch gives no move; the folder is not tried.
    if (taken.size() < 2)
        return {};
    return *taken[Wrapped(index, steps, taken.size())];
}

} // namespace orl::preset
