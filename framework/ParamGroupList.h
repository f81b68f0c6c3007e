#pragma once
// The plug-in's list of parameter group names, in order of first appearance.
// Empty at start; the VST3 controller appends each distinct non-empty group
// while it builds its units and clears the list when it is terminated, so a
// second initialisation starts afresh. Main thread only.
#include <string>
#include <vector>

namespace plugin {

class ParamGroupList {
public:
    // Index of the group (0-based, exact byte comparison), or -1.
    int Find(const char* name) const;
    // Appends name (even when present: callers Find first); returns the new
    // count, which is the group's 1-based position. Null or empty names are
    // not added and return 0.
    int Add(const char* name);
    int NGroups() const { return static_cast<int>(mNames.size()); }
    // nullptr for an index out of range.
    const char* GetGroup(int index) const;
    void Clear() { mNames.clear(); }

private:
    std::vector<std::string> mNames;
};

} // namespace plugin
