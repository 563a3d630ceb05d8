#pragma once

#include <cstddef>

// Counts heap allocations and frees made by the current thread while a guard is alive.
// The test binary replaces the C allocator (or, under AddressSanitizer, only operator
// new and delete) to do the counting.
class AllocationGuard
{
public:
    AllocationGuard();
    ~AllocationGuard();

    // False in ThreadSanitizer builds, whose runtime owns the allocator.
    static bool isAvailable() noexcept;

    // True when malloc, realloc and free are counted too (not under a sanitizer).
    static bool countsMalloc() noexcept;

    std::size_t getAllocations() const noexcept;
    std::size_t getDeallocations() const noexcept;

private:
    std::size_t allocationsAtStart, deallocationsAtStart;
};
