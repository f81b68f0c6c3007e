/*
 * Matches values the host sets against values the processor reported earlier, with one ring of
 * reports per parameter. Collect moves queued reports into the rings, Take looks for a match and
 * drops it with all older ones, and EndWait empties a ring. Collect and Take both expire old
 * reports first, so nowMs must come from the same clock in both.
 */
#include "vst3/ReportsAwaitingHandBack.h"

#include "vst3/IPluginVST3Parameter.h"

namespace plugin {

ReportsAwaitingHandBack::ReportsAwaitingHandBack(int nParams) : mAwaited(static_cast<size_t>(nParams > 0 ? nParams : 0))
{
}

ReportsAwaitingHandBack::~ReportsAwaitingHandBack() = default;

// Reports made at 0, 500 and 1000 ms and checked at 2600 lose the first two (2600 and 2100 exceed
// 2000); the third would stay at any age because the count must exceed 1.
void ReportsAwaitingHandBack::Expire(Awaited& awaited, int64_t nowMs)
{
    while (awaited.count > 1 && nowMs - awaited.At(0).reportedMs > kHandBackWindowMs) awaited.DropOldest();
}

void ReportsAwaitingHandBack::Collect(IPluginQueue<ParamIdxValue>& reported, int64_t nowMs)
{
    ParamIdxValue report;
    while (reported.Pop(report)) {
        if (report.idx < 0 || static_cast<size_t>(report.idx) >= mAwaited.size()) continue;
        std::unique_ptr<Awaited>& awaited = mAwaited[static_cast<size_t>(report.idx)];
        if (!awaited) awaited = std::make_unique<Awaited>();
        Expire(*awaited, nowMs);
        // In a full ring with head 0, dropping moves head to 1, and the new report at position
        // 1023 lands in slot 0, the one just freed.
        if (awaited->count == kMaxAwaitedPerParam) {
            awaited->DropOldest();
            ++mForgotten;
        }
        ++awaited->count;
        awaited->At(awaited->count - 1) = {report.value, nowMs};
    }
}

bool ReportsAwaitingHandBack::Take(int paramIdx, double value, double heldValue, int64_t nowMs)
{
    if (paramIdx < 0 || static_cast<size_t>(paramIdx) >= mAwaited.size()) return false;
    Awaited* awaited = mAwaited[static_cast<size_t>(paramIdx)].get();
    if (!awaited) return false;
    Expire(*awaited, nowMs);
    // Past its window only the newest waits, and only while the parameter
    // holds it: a value it has left since is the host's own.
    const auto handedBack = [&](int i) {
        const Report& report = awaited->At(i);
        return SameHostValue(report.value, value) &&
               (nowMs - report.reportedMs <= kHandBackWindowMs || SameHostValue(report.value, heldValue));
    };
    // In order: the oldest.
    if (awaited->count > 0 && handedBack(0)) {
        awaited->DropOldest();
        return true;
    }
    // The latest the host read: those before it will not come back.
    for (int i = awaited->count - 1; i > 0 && i >= awaited->count - kLatestReadDepth; --i) {
        if (!handedBack(i)) continue;
        awaited->DropOldest(i + 1);
        return true;
    }
    return false;
}

void ReportsAwaitingHandBack::EndWait(int paramIdx)
{
    if (paramIdx < 0 || static_cast<size_t>(paramIdx) >= mAwaited.size()) return;
    // The ring stays allocated for the next report.
    if (Awaited* awaited = mAwaited[static_cast<size_t>(paramIdx)].get()) awaited->count = 0;
}

} // namespace plugin
