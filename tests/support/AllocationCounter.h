#pragma once
// Counts heap allocations made by the current thread, so a test can assert
// that an audio-path run allocates nothing:
//
//   orl::test::AllocationScope scope;
//   ... process ...
//   EXPECT_EQ(scope.count(), 0u);
#include <cstddef>

namespace orl::test {

std::size_t threadAllocationCount() noexcept;

class AllocationScope {
public:
    AllocationScope() noexcept : start_(threadAllocationCount()) {}
    std::size_t count() const noexcept { return threadAllocationCount() - start_; }

private:
    std::size_t start_;
};

} // namespace orl::test
