#include "support/AllocationGuard.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
 #define ZEMBATRIX_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define ZEMBATRIX_COUNT_ALLOCATIONS 0
 #endif
#endif

#ifndef ZEMBATRIX_COUNT_ALLOCATIONS
 #define ZEMBATRIX_COUNT_ALLOCATIONS 1
#endif

namespace
{
    thread_local int armedDepth = 0;
    thread_local std::size_t allocations = 0;
    thread_local std::size_t deallocations = 0;

    void* allocate (std::size_t size)
    {
        if (armedDepth > 0)
            ++allocations;

        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void release (void* p) noexcept
    {
        if (p != nullptr && armedDepth > 0)
            ++deallocations;

        std::free (p);
    }
} // namespace

bool AllocationGuard::isAvailable() noexcept { return ZEMBATRIX_COUNT_ALLOCATIONS != 0; }

AllocationGuard::AllocationGuard() : allocationsAtStart (allocations), deallocationsAtStart (deallocations) { ++armedDepth; }
AllocationGuard::~AllocationGuard() { --armedDepth; }
std::size_t AllocationGuard::getAllocations() const noexcept { return allocations - allocationsAtStart; }
std::size_t AllocationGuard::getDeallocations() const noexcept { return deallocations - deallocationsAtStart; }

#if ZEMBATRIX_COUNT_ALLOCATIONS
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
#endif
