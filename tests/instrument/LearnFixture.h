#pragma once
// One instrument on the heap in a temporary HOME, with its 20 ms timer on a
// manual clock (so that only the test runs the pump) and its editor page open
// in the headless web view, so that every message to the page can be read
// back. Control changes are played as the audio thread would.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/HeadlessWebView.h"
#include "platform/MainThreadTimer.h"
#include "tests/instrument/InstrumentFixture.h"
#include "tests/support/PageScripts.h"

namespace orl::test {

class LearnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Documents (the map dialogs' start folder) inside the temporary home too.
        ::setenv("XDG_DOCUMENTS_DIR", (home.path() / "Documents").c_str(), 1);
        Build();
    }
    void TearDown() override
    {
        plug.reset();
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }

    // (Re)builds the instrument; files placed in settings() beforehand are read.
    void Build()
    {
        plug.reset();
        plug = MakeOrlune();
        plug->SetSampleRate(48000.0);
        plug->OnReset();
        plug->OpenWindow(nullptr);
        view()->FinishLoading();
        view()->ClearScripts();
    }

    void WriteSetting(const char* name, const std::string& text)
    {
        std::filesystem::create_directories(home.settings());
        std::ofstream(home.settings() / name) << text;
    }

    plugin::HeadlessWebView* view() { return dynamic_cast<plugin::HeadlessWebView*>(plug->GetPlatformPart()); }

    void Learn(const std::string& json) { plug->HandleMidiLearnMessage(json.data(), static_cast<int>(json.size())); }
    void Cc(int cc, int value) { plug->ProcessMidiMsg(plugin::IMidiMsg(0, 0xB0, static_cast<uint8_t>(cc), static_cast<uint8_t>(value))); }
    // What the main thread handed over reaches the audio side (processing stopped).
    void Apply() { plug->OnReset(); }
    double Value(int idx) { return plug->GetParam(idx)->Value(); }
    double Normalized(int idx) { return plug->GetParam(idx)->GetNormalized(); }

    // Application messages of one tag sent to the page since the last Clear, decoded.
    std::vector<std::string> Messages(int tag) { return DecodedPageMessages(view()->Scripts(), tag); }
    std::optional<std::string> LastMessage(int tag)
    {
        const auto all = Messages(tag);
        if (all.empty()) return std::nullopt;
        return all.back();
    }
    // Script calls of one function ("SPVFD", "SCVFD") as (first argument, second argument).
    std::vector<std::pair<int, double>> Calls(const std::string& function)
    {
        std::vector<std::pair<int, double>> out;
        const std::string prefix = function + "(";
        for (const std::string& script : view()->Scripts()) {
            if (script.rfind(prefix, 0) != 0) continue;
            int a = 0;
            double b = 0;
            if (std::sscanf(script.c_str() + prefix.size(), "%d, %lf", &a, &b) == 2) out.emplace_back(a, b);
        }
        return out;
    }
    void Clear() { view()->ClearScripts(); }
    void Midi(int status, int d1, int d2)
    {
        plug->ProcessMidiMsg(plugin::IMidiMsg(0, static_cast<uint8_t>(status), static_cast<uint8_t>(d1), static_cast<uint8_t>(d2)));
    }

    TempHome home;
    platform::ManualClock clock; // before the instrument: its timer ticks only on Advance
    PlugPtr plug;
};

} // namespace orl::test
