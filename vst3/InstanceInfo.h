#pragma once
// What the host binding hands to plugin::MakePlug and on to the plug-in
// constructors. The VST3 build needs nothing in it. The standalone base has
// its own InstanceInfo: a program links one binding only.
namespace plugin {

struct InstanceInfo {};

} // namespace plugin
