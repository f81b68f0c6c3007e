// orlune-fx-idle: what Orlune-FX costs left alone with its window open, one
// Flanger in the rack, no input and nothing playing, measured in the program
// itself (its shell, its plug-in, its audio stream) and every process below
// it (the UI helper and WebKit's processes). Figures for notes, not a test.
//
//   orlune-fx-idle [--seconds S] [--settle S] [--reference] [--empty-rack]
//
// It runs as Orlune-FX runs: the settings in $XDG_CONFIG_HOME/Orlune-FX (a
// JACK server named there, or the default one, must be running), the window
// on $DISPLAY. It prints how long the start-up took until the stream ran;
// after the settle time, each process's share of one core over S seconds,
// and each thread of its own with how often it woke and what a wake-up cost,
// with the machine's load. --reference runs beside the program, at the same
// time, a JACK client that only copies its input (on the same server) and a
// thread that only wakes every 20 ms: what any JACK client and any 20 ms tick
// pay here (both left out of the program's figures). --empty-rack leaves the
// Flanger out, so that what the effect's processing adds shows.
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "editor/RemoteWebView.h"
#include "engine/effects/EffectBase.h"
#include "params/ParamIds.h"
#include "platform/MainThread.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/MakePlug.h"
#include "standalone/shell/AppShell.h"
#include "standalone/shell/GLibRunLoop.h"
#include "tools/ProcessTree.h"
#include "tools/fx_idle/ReferenceClient.h"

namespace {

using orl::tools::ProcessTimes;

// How many times a thread of this process was put on a CPU (its wake-ups,
// near enough for a thread that sleeps between short bursts).
long long Slices(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    long long runNs = 0, waitNs = 0, slices = 0;
    in >> runNs >> waitNs >> slices;
    return slices;
}

struct Sample {
    std::map<pid_t, ProcessTimes> processes;
    std::map<pid_t, ProcessTimes> threads;
    std::map<pid_t, long long> slices;
    std::chrono::steady_clock::time_point at;
};

Sample Take()
{
    Sample sample{orl::tools::Tree(::getpid()), orl::tools::Threads(::getpid()), {}, {}};
    for (const auto& entry : sample.threads) sample.slices[entry.first] = Slices(entry.first);
    sample.at = std::chrono::steady_clock::now();
    return sample;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// An entry's share of one core between the two samples.
double Percent(const std::map<pid_t, ProcessTimes>& before, pid_t pid, const ProcessTimes& after, double seconds)
{
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto was = before.find(pid);
    const long long ticks = after.ticks - (was != before.end() ? was->second.ticks : 0);
    return 100.0 * static_cast<double>(ticks) / hz / seconds;
}

struct References {
    pid_t client = 0;
    pid_t ticker = 0;
};

// The program's threads with their wake-ups and the CPU time of one wake-up;
// returns the reference threads' share (0 without them).
double ReportThreads(const Sample& start, const Sample& end, double seconds, const References& references)
{
    double total = 0.0;
    double referencePercent = 0.0;
    std::printf("Threads of Orlune-FX (%% of one core, wake-ups per second, microseconds per wake-up):\n");
    for (const auto& [tid, times] : end.threads) {
        const double percent = Percent(start.threads, tid, times, seconds);
        const auto was = start.slices.find(tid);
        const long long slices = end.slices.at(tid) - (was != start.slices.end() ? was->second : 0);
        const double perSecond = static_cast<double>(slices) / seconds;
        const double usPerWake = perSecond > 0.0 ? percent / 100.0 * 1e6 / perSecond : 0.0;
        const bool reference = tid == references.client || tid == references.ticker;
        const char* name = tid == ::getpid()          ? "main"
                           : tid == references.client ? "reference client"
                           : tid == references.ticker ? "reference 20 ms tick"
                                                      : times.name.c_str();
        std::printf("  %-7d %-20s %6.2f %8.1f %8.0f\n", static_cast<int>(tid), name, percent, perSecond, usPerWake);
        if (reference) referencePercent += percent;
        else total += percent;
    }
    std::printf("  %-28s %6.2f\n", "total (without the references)", total);
    return referencePercent;
}

// Each process's share of one core; the reference threads are taken out of
// this process's figure. Returns the sum.
double ReportProcesses(const Sample& start, const Sample& end, double seconds, double referencePercent)
{
    double total = 0.0;
    std::printf("Orlune-FX and the processes below it (%% of one core):\n");
    for (const auto& [pid, times] : end.processes) {
        double percent = Percent(start.processes, pid, times, seconds);
        if (pid == ::getpid()) percent -= referencePercent;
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
    orl::tools::ReferenceClient* referenceClient = nullptr;
    orl::tools::ReferenceTicker* referenceTicker = nullptr;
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
        References references;
        if (run->referenceClient != nullptr) references.client = run->referenceClient->ThreadId();
        if (run->referenceTicker != nullptr) references.ticker = run->referenceTicker->ThreadId();
        const double referencePercent = ReportThreads(run->start, end, span, references);
        const double total = ReportProcesses(run->start, end, span, referencePercent);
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
    bool withReference = false;
    bool emptyRack = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reference") == 0) withReference = true;
        else if (std::strcmp(argv[i], "--empty-rack") == 0) emptyRack = true;
        else if (i + 1 < argc && std::strcmp(argv[i], "--seconds") == 0) run.seconds = std::atof(argv[++i]);
        else if (i + 1 < argc && std::strcmp(argv[i], "--settle") == 0) run.settle = std::atof(argv[++i]);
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
        // The rack the program kept from its last run is replaced, so that every run measures the same.
        for (int slot = 0; slot < orl::params::kFxSlotCount; ++slot) {
            const bool flanger = slot == 0 && !emptyRack;
            plugin::IParam* type = host->GetPlug()->GetParam(orl::params::fxTypeParam(slot));
            type->Set(static_cast<double>(flanger ? orl::dsp::EffectType::Flanger : orl::dsp::EffectType::Off));
            host->GetPlug()->OnParamChange(orl::params::fxTypeParam(slot));
            host->GetPlug()->GetParam(orl::params::fxBypassParam(slot))->Set(0.0);
            host->GetPlug()->OnParamChange(orl::params::fxBypassParam(slot));
        }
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
    orl::tools::ReferenceClient referenceClient;
    std::unique_ptr<orl::tools::ReferenceTicker> referenceTicker;
    if (withReference) {
        if (!referenceClient.Start()) std::fprintf(stderr, "orlune-fx-idle: the reference JACK client could not start\n");
        referenceTicker = std::make_unique<orl::tools::ReferenceTicker>();
    }
    orl::shell::AppShell shell(*host, runLoop, [] {
        if (gtk_main_level() > 0) gtk_main_quit(); // the window also closes after the measurement, at the end
    });
    g_timeout_add_seconds(1, &OnSecond, &run);
    run.referenceClient = withReference ? &referenceClient : nullptr;
    run.referenceTicker = referenceTicker.get();
    gtk_main();
    return 0;
}
