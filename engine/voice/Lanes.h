#pragma once
// The lane types the voice stages are written over, once: `double` is one voice, Lane4 four
// voices side by side (GCC's vector type, whose + - * / act lane by lane with each lane
// rounding as the scalar operation does). A stage written over them computes the same
// expressions in the same order on both, and the build contracts nothing into fused
// multiply-adds, so each of four lanes agrees bit for bit with the one-wide form.
//
// A stage over Lane4 takes and gives its values by reference, never by value (the ABI of
// a 32-byte vector differs with and without AVX), and runs inlined into code built for
// AVX2 (LaneGroup), where its operations are single instructions.
#include <cstdint>

namespace orl::dsp {

using Lane4 = double __attribute__((vector_size(32)));
using LaneMask4 = std::int64_t __attribute__((vector_size(32))); // all ones in a lane where true
// A row of doubles read four at a time (a lane row of a voice manager, 32-byte aligned).
using LaneRow4 = double __attribute__((vector_size(32), may_alias));

// One lane of a voice manager's lane rows (one voice): the one-wide counterpart of LaneGroup.
struct OneLane {
    using Lane = double;

    int at;

    void get(double& v, const double* row) const noexcept { v = row[at]; }
    void put(double* row, const double& v) const noexcept { row[at] = v; }
};

// f on a one-wide Stage whose fields (Stage::forEachField) lie in lane `lane` of `rows`;
// what f changes goes back to the rows. How a voice runs the stages whose state lives in its
// manager's lane rows.
template <class Stage, class Rows, class F>
void runInLane(Rows& rows, int lane, F&& f) noexcept
{
    const OneLane at{lane};
    Stage stage;
    Stage::forEachField(stage, rows, [at](double& v, const double* row) { at.get(v, row); });
    f(stage);
    Stage::forEachField(stage, rows, [at](const double& v, double* row) { at.put(row, v); });
}

} // namespace orl::dsp
