#pragma once
// One instrument on the heap (it is about 43 MB), built in an empty temporary
// HOME so that no settings file of the machine leaks in, prepared at 48 kHz.
// Changes made from the test thread go through the hand-over; Apply() runs an
// empty block so that they reach the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "instrument/Orlune.h"

namespace orl::test {

// Points HOME and XDG_CONFIG_HOME at a fresh folder for its lifetime.
class TempHome {
public:
    TempHome()
    {
        char pattern[] = "/tmp/orl-instrument-home-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        mPath = made ? made : "/tmp";
        saveEnv("HOME", mSavedHome, mHadHome);
        saveEnv("XDG_CONFIG_HOME", mSavedXdg, mHadXdg);
        ::setenv("HOME", mPath.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~TempHome()
    {
        restoreEnv("HOME", mSavedHome, mHadHome);
        restoreEnv("XDG_CONFIG_HOME", mSavedXdg, mHadXdg);
        std::error_code ec;
        std::filesystem::remove_all(mPath, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return mPath; }
    std::filesystem::path settings() const { return mPath / ".config" / "Orlune"; }

private:
    static void saveEnv(const char* name, std::string& saved, bool& had)
    {
        const char* v = std::getenv(name);
        had = v != nullptr;
        if (had) saved = v;
    }
    static void restoreEnv(const char* name, const std::string& saved, bool had)
    {
        if (had)
            ::setenv(name, saved.c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::filesystem::path mPath;
    std::string mSavedHome, mSavedXdg;
    bool mHadHome = false, mHadXdg = false;
};

struct PlugDeleter {
    void operator()(Orlune* plug) const { delete plug; }
};
using PlugPtr = std::unique_ptr<Orlune, PlugDeleter>;

inline PlugPtr MakeOrlune()
{
    return PlugPtr(static_cast<Orlune*>(plugin::MakePlug(plugin::InstanceInfo{})));
}

class InstrumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plug = MakeOrlune();
        plug->SetSampleRate(48000.0);
        plug->OnReset();
    }

    // Sets a parameter's real value from this (non-audio) thread.
    void Set(int idx, double value)
    {
        // Checked, so that an optimiser does not reason about a null parameter.
        plugin::IParam* param = plug->GetParam(idx);
        ASSERT_NE(param, nullptr) << idx;
        param->Set(value);
        plug->OnParamChange(idx);
    }
    // Lets the audio thread take what was handed over.
    void Apply() { Render(0); }

    // Renders n frames into left and right.
    void Render(int n)
    {
        left.assign(static_cast<size_t>(n), 0.0);
        right.assign(static_cast<size_t>(n), 0.0);
        double* outs[2] = {left.data(), right.data()};
        plug->ProcessBlock(nullptr, outs, n);
    }

    void Midi(int offset, int status, int d1, int d2)
    {
        plug->ProcessMidiMsg(plugin::IMidiMsg(offset, static_cast<uint8_t>(status), static_cast<uint8_t>(d1),
                                              static_cast<uint8_t>(d2)));
    }

    static double Rms(const std::vector<double>& x, size_t from = 0)
    {
        double sum = 0.0;
        for (size_t i = from; i < x.size(); ++i) sum += x[i] * x[i];
        return x.size() > from ? std::sqrt(sum / static_cast<double>(x.size() - from)) : 0.0;
    }

    TempHome home;
    PlugPtr plug;
    std::vector<double> left, right;
};

} // namespace orl::test
