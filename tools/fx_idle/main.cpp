// orlune-fx-idle: what Orlune-FX costs left alone with its window open, one
// Flanger in the rack, no input and nothing playing, measured in the program
// itself (its shell, its plug-in, its audio stream) and every process below
// it (the UI helper and WebKit's processes). Figures for notes, not a test.
//
//   orlune-fx-idle [--seconds S] [--settle S]
//
// It runs as Orlune-FX runs: the settings in $XDG_CONFIG_HOME/Orlune-FX (a
// JACK server named there, or the default one, must be running), the window
// on $DISPLAY. It prints how long the start-up took until the stream ran;
// after the settle time, each process's share of one core over S seconds,
// and each thread of its own, with the machine's load.
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "editor/RemoteWebView.h"
#include "engine/effects/EffectBase.h"
#include "instrument/ParamIds.h"
#include "platform/MainThread.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/MakePlug.h"
#include "standalone/shell/AppShell.h"
#include "standalone/shell/GLibRunLoop.h"
#include "tools/ProcessTree.h"

namespace {

using orl::tools::ProcessTimes;

struct Sample {
    std::map<pid_t, ProcessTimes> processes;
    std::map<pid_t, ProcessTimes> threads;
    std::chrono::steady_clock::time_point at;
};

Sample Take()
{
    return {orl::tools::Tree(::getpid()), orl::tools::Threads(::getpid()), std::chrono::steady_clock::now()};
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Prints each entry's share of one core between the two samples; returns the sum.
double Report(const char* title, const std::map<pid_t, ProcessTimes>& before,
              const std::map<pid_t, ProcessTimes>& after, double seconds)
{
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0.0;
    std::printf("%s (%% of one core):\n", title);
    for (const auto& [pid, times] : after) {
        const auto was = before.find(pid);
        const long long ticks = times.ticks - (was != before.end() ? was->second.ticks : 0);
        const double percent = 100.0 * static_cast<double>(ticks) / hz / seconds;
        total += percent;
        std::printf("  %-7d %-20s %6.2f\n", static_cast<int>(pid), times.name.c_str(), percent);
    }
    std::printf("  %-28s %6.2f\n", "total", total);
    return total;
}

struct Run {
    double settle = 10.0;
    double seconds = 30.0;
    Sample start;
    bool started = false;
    plugin::IPluginAPPHost* host = nullptr;
};

gboolean OnSecond(gpointer data)
{
    auto* run = static_cast<Run*>(data);
    static int elapsed = 0;
    ++elapsed;
    if (!run->started && elapsed >= static_cast<int>(run->settle)) {
        run->start = Take();
        run->started = true;
        std::printf("Measuring for %.0f s; load average before: %s\n", run->seconds, LoadAverage().c_str());
        return G_SOURCE_CONTINUE;
    }
    if (run->started && elapsed >= static_cast<int>(run->settle + run->seconds)) {
        const Sample end = Take();
        const double span = std::chrono::duration<double>(end.at - run->start.at).count();
        Report("Threads of Orlune-FX", run->start.threads, end.threads, span);
        const double total = Report("Orlune-FX and the processes below it", run->start.processes, end.processes, span);
        std::printf("All processes: %.2f %% of one core over %.1f s; load average after: %s\n", total, span,
                    LoadAverage().c_str());
        std::printf("The stream processed %u samples\n", run->host->ProcessedSamples());
        std::fflush(stdout);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv)
{
    Run run;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) run.seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--settle") == 0) run.settle = std::atof(argv[i + 1]);
    }
    gdk_set_allowed_backends("x11");
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "orlune-fx-idle: cannot open the display\n");
        return 1;
    }
    orl::editor::InstallRemoteWebView();
    orl::shell::GLibRunLoop runLoop;
    plugin::IPluginAPPHost* host = nullptr;
    {
        orl::platform::MainThreadScope mainThread;
        host = plugin::IPluginAPPHost::Create(&plugin::MakePlug);
        host->SetMessageBox([](const std::string& text, const std::string&) {
            std::fprintf(stderr, "orlune-fx-idle: %s\n", text.c_str());
        });
        plugin::IParam* type = host->GetPlug()->GetParam(orl::params::fxTypeParam(0));
        type->Set(static_cast<double>(orl::dsp::EffectType::Flanger));
        host->GetPlug()->OnParamChange(orl::params::fxTypeParam(0));
        // Start-up as the program runs it: what comes before the stream delays its first sound.
        const auto begin = std::chrono::steady_clock::now();
        host->InitWithoutMidi();
        const auto initialised = std::chrono::steady_clock::now();
        if (!host->TryToChangeAudio()) std::fprintf(stderr, "orlune-fx-idle: no audio stream\n");
        const auto streaming = std::chrono::steady_clock::now();
        host->InitMidiPorts();
        const auto midi = std::chrono::steady_clock::now();
        using Ms = std::chrono::duration<double, std::milli>;
        std::printf("Start-up: settings and audio devices %.0f ms, the stream opened in %.0f ms, then MIDI %.0f ms\n",
                    Ms(initialised - begin).count(), Ms(streaming - initialised).count(),
                    Ms(midi - streaming).count());
    }
    run.host = host;
    orl::shell::AppShell shell(*host, runLoop, [] {
        if (gtk_main_level() > 0) gtk_main_quit(); // the window also closes after the measurement, at the end
    });
    g_timeout_add_seconds(1, &OnSecond, &run);
    gtk_main();
    return 0;
}
