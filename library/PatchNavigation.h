#pragma once
// Previous and next patch: inside the list the page last sent as navigation
// scope when it holds the current patch, else inside the current patch's own
// folder in case-insensitive name order, wrapping at both ends. Pure
// functions over the navigation list that mirrors the last library listing.
// Main thread.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orl::preset {

// One entry of the navigation list.
struct NavEntry {
    std::string path; // logical path, or "builtin:init"
    std::string name;
    bool isBuiltin = false;
};
using NavLibrary = std::vector<NavEntry>;

// Rebuilds the list from a listing array: objects with a non-empty "path".
void FillNavLibrary(NavLibrary& library, const nlohmann::json& listing);

// The "patch"."path" of the instance UI-state text, or empty.
std::string PatchPathOfUIState(const std::string& uiStateText);

// -1, 0 or 1: byte order with ASCII letters folded to lower case; a proper
// prefix first.
int navCompareNamesCaseInsensitive(const std::string& a, const std::string& b);

// The neighbour steps away in the current path's folder; empty for no move.
std::string adjacentPatchPath(const NavLibrary& library, const std::string& current, int steps);
// The neighbour in the scope (its entries still in the library, first
// occurrence of each) when it holds the current path, else in the folder.
std::string adjacentScopedPatchPath(const std::vector<std::string>& scope, const NavLibrary& library,
                                    const std::string& current, int steps);

} // namespace orl::preset
