// orlune-editor-measure: how fast the editor page appears and how much CPU an
// open editor costs, measured in the real helper program and WebKitGTK under a
// private X server (not installed; figures for notes, not a test).
//
// It sits in a bundle of its own beside the helper, with the shipped page in
// its resources, so the instrument's load path finds both as in the plug-in.
//
//   orlune-editor-measure [--opens N] [--seconds S] [--size WxH]
//
// Opening: N times a fresh instance opens its editor; from the call to
// OpenWindow to the page's marks "orl-first-value" (first parameter value
// handled) and "orl-drawn" (first frame after the whole first push was drawn).
// CPU and memory (PSS, RSS): the helper and every process below it
// (WebKit's web and network processes); CPU over S seconds, with the
// plug-in's 20 ms pump sending the meters, in three states: idle, with a
// note played again and again (meters moving), and hidden (the host's
// window unmapped, as Ardour closes a plug-in window; measured from 2 s
// after the page was hidden) with the note still playing. With --size the
// window is made that size (as a user drags its corner) before the CPU is
// measured: a window smaller than the page's layout scrolls.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/RemoteWebView.h"
#include "instrument/Orlune.h"
#include "platform/MainThread.h"
#include "tests/editor/ui/XTestSupport.h"
#include "tools/ProcessTree.h"

namespace {

using orl::test::HostWindow;
using orl::tools::ProcessTimes;
using orl::tools::Tree;
using orl::test::TestRunLoop;
using orl::test::XvfbDisplay;

struct PlugDeleter {
    void operator()(Orlune* plug) const { delete plug; }
};
using PlugPtr = std::unique_ptr<Orlune, PlugDeleter>;

double EpochMs()
{
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

orl::editor::RemoteWebView& Remote(Orlune& plug)
{
    return *dynamic_cast<orl::editor::RemoteWebView*>(plug.GetPlatformPart());
}

// The text of a page script's string result ("" when there is none in time).
std::string PageText(Orlune& plug, TestRunLoop& loop, const std::string& script)
{
    if (!Remote(plug).IsOpen() || Remote(plug).IsLoading()) return {};
    auto answer = std::make_shared<std::pair<bool, std::string>>(false, "");
    plug.EvaluateJavaScript(script.c_str(), [answer](const char* result) {
        answer->first = true;
        answer->second = result ? result : "";
    });
    loop.RunUntil([&] { return answer->first; }, 10000);
    return answer->second;
}

class Session {
public:
    explicit Session(HostWindow& window) : mWindow(window)
    {
        plug.reset(static_cast<Orlune*>(plugin::MakePlug(plugin::InstanceInfo{})));
        plug->SetSampleRate(48000.0);
        plug->OnReset();
        Remote(*plug).SetFdWatcher(&loop);
        // The plug-in's 20 ms tick as a VST3 host runs it: the idle work
        // (meters among it), then the editor's channel.
        loop.tick = [this] {
            plug->OnIdle();
            Remote(*plug).Pump();
        };
    }
    ~Session()
    {
        loop.tick = nullptr;
        orl::platform::MainThreadScope mainThread;
        plug->CloseWindow();
    }

    // Opens the editor; false when the page did not draw within 30 s.
    bool Open(double& firstValueMs, double& drawnMs)
    {
        const double start = EpochMs();
        {
            orl::platform::MainThreadScope mainThread;
            plug->OpenWindow(mWindow.AsParent());
        }
        std::string marks;
        const bool drawn = loop.RunUntil(
            [&] {
                marks = PageText(*plug, loop,
                                 "(() => { const m = (n) => performance.getEntriesByName(n)[0]?.startTime;"
                                 "return m('orl-drawn') === undefined ? '' : JSON.stringify({origin: "
                                 "performance.timeOrigin, first: m('orl-first-value'), drawn: m('orl-drawn')}); })()");
                return !marks.empty();
            },
            30000);
        if (!drawn) return false;
        const nlohmann::json m = nlohmann::json::parse(marks);
        firstValueMs = m["origin"].get<double>() + m["first"].get<double>() - start;
        drawnMs = m["origin"].get<double>() + m["drawn"].get<double>() - start;
        return true;
    }

    PlugPtr plug;
    TestRunLoop loop;

private:
    HostWindow& mWindow;
};

// Runs the open editor for seconds and prints each process's share of a core.
void MeasureCpu(Session& session, double seconds, const char* what)
{
    const pid_t helper = Remote(*session.plug).HelperPid();
    const std::map<pid_t, ProcessTimes> before = Tree(helper);
    const auto start = std::chrono::steady_clock::now();
    session.loop.RunUntil([] { return false; }, static_cast<int>(seconds * 1000));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::map<pid_t, ProcessTimes> after = Tree(helper);
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0.0;
    std::printf("CPU, %s, over %.1f s (%% of one core):\n", what, elapsed);
    for (const auto& [pid, times] : after) {
        const auto was = before.find(pid);
        const long long ticks = times.ticks - (was != before.end() ? was->second.ticks : 0);
        const double percent = 100.0 * static_cast<double>(ticks) / hz / elapsed;
        total += percent;
        std::printf("  %-24s %6.1f\n", times.name.c_str(), percent);
    }
    std::printf("  %-24s %6.1f\n", "total", total);
}

// A process's proportional and resident set sizes in KiB (shared pages
// counted in part, as they are shared), from /proc; 0 when unknown.
std::pair<long long, long long> PssAndRssKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long long pss = 0, rss = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key;
        long long kib = 0;
        fields >> key >> kib;
        if (key == "Pss:") pss = kib;
        if (key == "Rss:") rss = kib;
    }
    return {pss, rss};
}

// The memory of the helper and every process below it, now.
void MeasureMemory(Session& session, const char* what)
{
    const std::map<pid_t, ProcessTimes> tree = Tree(Remote(*session.plug).HelperPid());
    long long pss = 0, rss = 0;
    std::printf("Memory, %s (MiB, PSS / RSS):\n", what);
    for (const auto& [pid, times] : tree) {
        const auto [p, r] = PssAndRssKiB(pid);
        pss += p;
        rss += r;
        std::printf("  %-24s %6.1f / %6.1f\n", times.name.c_str(), static_cast<double>(p) / 1024.0,
                    static_cast<double>(r) / 1024.0);
    }
    std::printf("  %-24s %6.1f / %6.1f\n", "total", static_cast<double>(pss) / 1024.0,
                static_cast<double>(rss) / 1024.0);
}

// The audio thread of a host: a note played again and again in real time
// (a quarter second on, a quarter second off), so that the level meters rise
// and fall all the time.
class PlayingNote {
public:
    explicit PlayingNote(Orlune& plug) : mPlug(plug)
    {
        mThread = std::thread([this] { Run(); });
    }
    ~PlayingNote()
    {
        mStop = true;
        mThread.join();
    }

private:
    void Run()
    {
        constexpr int kFrames = 480;       // 10 ms at 48 kHz
        constexpr int kBlocksPerHalf = 25; // 250 ms
        std::vector<double> left(kFrames), right(kFrames);
        double* outs[2] = {left.data(), right.data()};
        auto next = std::chrono::steady_clock::now();
        for (long block = 0; !mStop; ++block) {
            if (block % kBlocksPerHalf == 0) {
                const bool on = (block / kBlocksPerHalf) % 2 == 0;
                mPlug.ProcessMidiMsg(plugin::IMidiMsg(0, on ? 0x90 : 0x80, 60, on ? 100 : 0));
            }
            mPlug.ProcessBlock(nullptr, outs, kFrames);
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        mPlug.ProcessMidiMsg(plugin::IMidiMsg(0, 0x80, 60, 0));
    }

    Orlune& mPlug;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

} // namespace

int main(int argc, char** argv)
{
    int opens = 5;
    double seconds = 10.0;
    int width = Orlune::kDefaultEditorWidth, height = Orlune::kDefaultEditorHeight;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--opens") == 0) opens = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1.0, std::atof(argv[i + 1]));
        if (std::strcmp(argv[i], "--size") == 0 && std::sscanf(argv[i + 1], "%dx%d", &width, &height) != 2) {
            std::fprintf(stderr, "--size takes WIDTHxHEIGHT\n");
            return 2;
        }
    }
    // Settings, library and log in a folder of our own, not the user's.
    char pattern[] = "/tmp/orl-editor-measure-XXXXXX";
    const char* home = ::mkdtemp(pattern);
    if (!home) return 1;
    ::setenv("HOME", home, 1);
    ::setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    ::setenv("TMPDIR", home, 1);

    int status = 0;
    {
        XvfbDisplay xvfb;
        if (!xvfb.Problem().empty()) {
            std::fprintf(stderr, "%s\n", xvfb.Problem().c_str());
            return 1;
        }
        HostWindow window(Orlune::kDefaultEditorWidth, Orlune::kDefaultEditorHeight);
        orl::editor::InstallRemoteWebView();

        std::vector<double> firsts, drawns;
        for (int n = 0; n < opens && status == 0; ++n) {
            Session session(window);
            double first = 0.0, drawn = 0.0;
            if (!session.Open(first, drawn)) {
                std::fprintf(stderr, "open %d: the page did not draw\n", n + 1);
                status = 1;
                break;
            }
            std::printf("open %d: first value handled %.0f ms, drawn %.0f ms\n", n + 1, first, drawn);
            firsts.push_back(first);
            drawns.push_back(drawn);
        }
        if (status == 0) {
            std::sort(firsts.begin(), firsts.end());
            std::sort(drawns.begin(), drawns.end());
            std::printf("median of %d opens: first value handled %.0f ms, drawn %.0f ms\n", opens,
                        firsts[firsts.size() / 2], drawns[drawns.size() / 2]);

            Session session(window);
            double first = 0.0, drawn = 0.0;
            if (!session.Open(first, drawn)) {
                status = 1;
            } else {
                if (width != Orlune::kDefaultEditorWidth || height != Orlune::kDefaultEditorHeight) {
                    window.Resize(width, height);
                    orl::platform::MainThreadScope mainThread;
                    session.plug->OnParentWindowResize(width, height);
                }
                session.loop.RunUntil([] { return false; }, 1000); // settle
                std::printf("page size %s\n",
                            PageText(*session.plug, session.loop,
                                     "innerWidth + 'x' + innerHeight + (document.body.scrollWidth > "
                                     "innerWidth || document.querySelector('#tones').scrollHeight > "
                                     "document.querySelector('#tones').clientHeight ? ', scrolls' : '')")
                                .c_str());
                MeasureMemory(session, "open, idle");
                MeasureCpu(session, seconds, "idle, meters every 20 ms");
                {
                    PlayingNote note(*session.plug);
                    session.loop.RunUntil([] { return false; }, 500);
                    MeasureCpu(session, seconds, "a note played again and again, meters moving");
                    MeasureMemory(session, "after the note played");
                    window.Unmap();
                    session.loop.RunUntil([&] { return Remote(*session.plug).IsHidden(); }, 5000);
                    // What hiding itself costs WebKit (about 0.1 s of a core,
                    // once) is over before the hidden state is measured.
                    session.loop.RunUntil([] { return false; }, 2000);
                    MeasureCpu(session, seconds, "hidden (window unmapped), the note still playing");
                    window.Map();
                }
            }
        }
        plugin::SetWebViewImplFactory(nullptr);
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}
