#pragma once
// What the host binding hands to plugin::MakePlug and on to the plug-in
// constructors. The VST3 build needs nothing in it.
namespace plugin {

struct InstanceInfo {};

} // namespace plugin
