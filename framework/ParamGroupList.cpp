/*
 * Keeps group names in a vector whose order gives each group its position.
 */
#include "framework/ParamGroupList.h"

#include <cstring>

namespace plugin {

int ParamGroupList::Find(const char* name) const
{
    if (!name) return -1;
    for (int i = 0; i < NGroups(); ++i)
        if (mNames[static_cast<size_t>(i)] == name) return i;
    return -1;
}

int ParamGroupList::Add(const char* name)
{
    if (!name || !*name) return 0;
    mNames.emplace_back(name);
    return NGroups();
}

const char* ParamGroupList::GetGroup(int index) const
{
    // The pointer belongs to the stored string, so a later Add or Clear can invalidate it.
    return index >= 0 && index < NGroups() ? mNames[static_cast<size_t>(index)].c_str() : nullptr;
}

} // namespace plugin
