#pragma once

#include <cstddef>

namespace torvel_test
{
// Counts the heap allocations (by new) that the calling thread makes while an object lives, with
// their bytes. The plain test build replaces the global operator new for this
// (tests/support/AllocationCount.cpp); the sanitizer builds keep their own allocator, and there
// nothing is counted (countsAllocations() is false).
class CountedAllocations
{
public:
    CountedAllocations();
    ~CountedAllocations();

    static bool countsAllocations();

    // Ends the count early; the totals stay.
    void stop();

    size_t allocations = 0;
    size_t bytes = 0;

private:
    CountedAllocations* outer = nullptr;
    bool counting = true;

    CountedAllocations (const CountedAllocations&) = delete;
    CountedAllocations& operator= (const CountedAllocations&) = delete;
};
} // namespace torvel_test
