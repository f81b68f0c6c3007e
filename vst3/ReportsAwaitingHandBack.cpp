#include "vst3/ReportsAwaitingHandBack.h"

#include "vst3/IPluginVST3Parameter.h"

namespace plugin {

ReportsAwaitingHandBack::ReportsAwaitingHandBack(int nParams) : mAwaited(static_cast<size_t>(nParams > 0 ? nParams : 0))
{
}

ReportsAwaitingHandBack::~ReportsAwaitingHandBack() = default;

void ReportsAwaitingHandBack::Expire(Awaited& awaited, int64_t nowMs)
{
    while (awaited.count > 0 && nowMs - awaited.At(0).reportedMs > kHandBackWindowMs) awaited.DropOldest();
}

void ReportsAwaitingHandBack::Collect(IPluginQueue<ParamIdxValue>& reported, int64_t nowMs)
{
    ParamIdxValue report;
    while (reported.Pop(report)) {
        if (report.idx < 0 || static_cast<size_t>(report.idx) >= mAwaited.size()) continue;
        std::unique_ptr<Awaited>& awaited = mAwaited[static_cast<size_t>(report.idx)];
        if (!awaited) awaited = std::make_unique<Awaited>();
        Expire(*awaited, nowMs);
        if (awaited->count == kMaxAwaitedPerParam) {
            awaited->DropOldest();
            ++mForgotten;
        }
        ++awaited->count;
        awaited->At(awaited->count - 1) = {report.value, nowMs};
    }
}

bool ReportsAwaitingHandBack::Take(int paramIdx, double value, int64_t nowMs)
{
    if (paramIdx < 0 || static_cast<size_t>(paramIdx) >= mAwaited.size()) return false;
    Awaited* awaited = mAwaited[static_cast<size_t>(paramIdx)].get();
    if (!awaited) return false;
    Expire(*awaited, nowMs);
    // The oldest equal one: a host that hands back in order gives that.
    for (int i = 0; i < awaited->count; ++i) {
        if (!SameHostValue(awaited->At(i).value, value)) continue;
        // Closed up from the nearer end: in order it is the oldest, from a
        // host that hands back only the latest the newest.
        if (i < awaited->count / 2) {
            for (int j = i; j > 0; --j) awaited->At(j) = awaited->At(j - 1);
            awaited->DropOldest();
        } else {
            for (int j = i; j + 1 < awaited->count; ++j) awaited->At(j) = awaited->At(j + 1);
            --awaited->count;
        }
        return true;
    }
    return false;
}

void ReportsAwaitingHandBack::EndWait(int paramIdx)
{
    if (paramIdx < 0 || static_cast<size_t>(paramIdx) >= mAwaited.size()) return;
    if (Awaited* awaited = mAwaited[static_cast<size_t>(paramIdx)].get()) awaited->count = 0;
}

} // namespace plugin
