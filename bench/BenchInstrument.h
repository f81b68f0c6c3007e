#pragma once
// An instance of the instrument for the benchmarks, made as a host makes one,
// with HOME in an empty folder so the machine's settings stay out of the
// measurement.
#include <cstdlib>
#include <memory>
#include <string>

#include "instrument/Orlune.h"

namespace orl::bench {

struct PlugDeleter {
    void operator()(Orlune* p) const { delete p; }
};
using PlugPtr = std::unique_ptr<Orlune, PlugDeleter>;

inline void UseEmptyHome()
{
    static const std::string home = [] {
        char pattern[] = "/tmp/orl-bench-home-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
}

// Constructed, with processing set up at the rate.
inline PlugPtr MakeInstrument(double sampleRate = 48000.0)
{
    UseEmptyHome();
    PlugPtr plug(static_cast<Orlune*>(plugin::MakePlug(plugin::InstanceInfo{})));
    plug->SetSampleRate(sampleRate);
    plug->OnReset();
    return plug;
}

} // namespace orl::bench
