#pragma once

#include <cstddef>

// Counts heap allocations and frees made by the current thread while a guard is alive.
// The test binary replaces the global operator new and delete to do the counting.
class AllocationGuard
{
public:
    AllocationGuard();
    ~AllocationGuard();

    // False in ThreadSanitizer builds, whose runtime owns operator new and delete.
    static bool isAvailable() noexcept;

    std::size_t getAllocations() const noexcept;
    std::size_t getDeallocations() const noexcept;

private:
    std::size_t allocationsAtStart, deallocationsAtStart;
};
