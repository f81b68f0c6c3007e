#pragma once
// Main thread. The values the processor reported to the host as changes of
// its own (a learned controller's move) that the host has not handed back
// yet. Some hosts (Ardour) set each reported value back on the controller
// later: every one in order, some blocks behind the processor; or only the
// latest they read, now and then or only when they save the project, seconds
// later; others never do. A value the host sets is its copy of a report still
// awaited when it equals the oldest (the next in order) or one of the newest
// kLatestReadDepth (the latest, read a few blocks back), which ends every
// report before it: those never come back. Any other value is the host's own
// change, also one equal to a report the host has since left behind (as
// automation played back soon after a take is).
//
// A report is awaited for kHandBackWindowMs from the time the main thread
// took it from the processor's queue, except the newest of each parameter:
// the host keeps that one and may hand it back at any time, and while the
// parameter still holds it, it is no change. A change to the parameter that
// does not come from the processor (the page, a patch, the unit, the host's
// own value) ends the wait for every report before it. Per parameter at most
// kMaxAwaitedPerParam reports wait: past that the oldest is forgotten and
// counted. A parameter's room is allocated when it is first reported.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/IPluginQueue.h"

namespace plugin {

class ReportsAwaitingHandBack {
public:
    // A host hands a value back from its user-interface thread within tens of
    // milliseconds; one stalled for longer than this has its values taken as
    // its own changes, but for the newest of each parameter.
    static constexpr int64_t kHandBackWindowMs = 2000;
    // A host that hands back the latest value it read may have read it one or
    // two blocks before the main thread took the reports since.
    static constexpr int kLatestReadDepth = 4;
    // At most one report per parameter leaves with each block: this is 1.4 s
    // of blocks of 64 frames at 48 kHz, and far more than the few hundred
    // control changes a second a controller sends over MIDI.
    static constexpr int kMaxAwaitedPerParam = 1024;

    explicit ReportsAwaitingHandBack(int nParams);
    ~ReportsAwaitingHandBack();

    // Takes the reports the processor queued since the last call, reported at nowMs.
    void Collect(IPluginQueue<ParamIdxValue>& reported, int64_t nowMs);
    // True when value is the host's copy of a report awaited for the
    // parameter, which now holds heldValue (normalized); that report and every
    // one before it are no longer awaited.
    bool Take(int paramIdx, double value, double heldValue, int64_t nowMs);
    // The parameter changed otherwise: no report awaited for it comes back.
    void EndWait(int paramIdx);
    // Reports forgotten before their time, kMaxAwaitedPerParam newer ones waiting.
    uint32_t Forgotten() const { return mForgotten; }

private:
    struct Report {
        double value;
        int64_t reportedMs;
    };
    // Oldest first, in a ring from head.
    struct Awaited {
        std::array<Report, kMaxAwaitedPerParam> reports;
        int head = 0;
        int count = 0;

        Report& At(int i) { return reports[static_cast<size_t>((head + i) % kMaxAwaitedPerParam)]; }
        void DropOldest(int n = 1)
        {
            head = (head + n) % kMaxAwaitedPerParam;
            count -= n;
        }
    };

    // Drops the reports awaited longer than kHandBackWindowMs, but the newest.
    static void Expire(Awaited& awaited, int64_t nowMs);

    std::vector<std::unique_ptr<Awaited>> mAwaited; // per parameter, null until first reported
    uint32_t mForgotten = 0;
};

} // namespace plugin
