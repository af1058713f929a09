/*
 * Counts heap allocations per thread for CountedAllocations objects. Live counters form a stack
 * through a thread-local pointer: each constructor pushes itself, and stop pops it and adds its
 * totals to the counter below. The replaced global operator new reports every allocation to the
 * top counter before calling malloc or aligned_alloc, and every operator delete hands the memory
 * to free. Under thread or address sanitizers none of the replacement is built and
 * countsAllocations reports false.
 */
#include "support/AllocationCount.h"

#include <cstdlib>
#include <new>

namespace torvel_test
{
namespace
{
// thread_local, so a counter sees only allocations made on the thread that created it.
thread_local CountedAllocations* active = nullptr;
}

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
constexpr bool replacedAllocator = true;

// Called by the replaced operator new below.
void countAllocation (std::size_t size) noexcept
{
    // With no counter active, allocations go uncounted.
    if (auto* c = active)
    {
        ++c->allocations;
        c->bytes += size;
    }
}
#else
constexpr bool replacedAllocator = false;
#endif

CountedAllocations::CountedAllocations() : outer (active)
{
    active = this;
}

CountedAllocations::~CountedAllocations()
{
    stop();
}

void CountedAllocations::stop()
{
    // This makes stop idempotent: the destructor after an explicit stop changes nothing.
    if (!counting)
        return;
    counting = false;
    // The stack is popped only when this counter is on top.
    if (active == this)
        active = outer;
    // Inner totals roll up: an inner count of 3 allocations leaves the outer counter 3 higher.
    if (outer != nullptr)
    {
        outer->allocations += allocations;
        outer->bytes += bytes;
    }
}

bool CountedAllocations::countsAllocations()
{
    return replacedAllocator;
}
} // namespace torvel_test

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
namespace
{
void* allocate (std::size_t size)
{
    torvel_test::countAllocation (size);
    // A zero-byte request asks malloc for 1 byte, so it still gets a distinct pointer.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    torvel_test::countAllocation (size);
    const auto a = static_cast<std::size_t> (alignment);
    // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up:
    // 40 bytes at alignment 32 becomes 64.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
void* operator new (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void operator delete (void* p) noexcept
{
    // Memory from both malloc and aligned_alloc is released with free, so every delete form below
    // does the same.
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
#endif
