#include "support/AllocationGuard.h"

#include <cstdlib>
#include <new>

// Two ways of counting. In a plain build the C allocator itself is replaced (malloc,
// calloc, realloc, free and the aligned forms), so that everything is seen: operator new
// and JUCE's containers, which allocate through malloc and realloc. The sanitizers bring
// allocators of their own: under AddressSanitizer only operator new and delete are
// counted, and under ThreadSanitizer nothing.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define ZEMBATRIX_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
  #define ZEMBATRIX_SANITIZED_ALLOCATOR 1
 #endif
#endif

#if defined(__SANITIZE_THREAD__)
 #define ZEMBATRIX_COUNT_NEW 0
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define ZEMBATRIX_COUNT_NEW 0
 #endif
#endif

#ifdef ZEMBATRIX_SANITIZED_ALLOCATOR
 #define ZEMBATRIX_COUNT_MALLOC 0
 #ifndef ZEMBATRIX_COUNT_NEW
  #define ZEMBATRIX_COUNT_NEW 1
 #endif
#else
 #define ZEMBATRIX_COUNT_MALLOC 1
 #undef ZEMBATRIX_COUNT_NEW
 #define ZEMBATRIX_COUNT_NEW 0 // operator new reaches malloc, which counts it
#endif

namespace
{
    // Constant-initialised, so reading them never allocates (malloc may run before
    // anything else on a new thread).
    thread_local int armedDepth = 0;
    thread_local std::size_t allocations = 0;
    thread_local std::size_t deallocations = 0;

    inline void countAllocation() noexcept
    {
        if (armedDepth > 0)
            ++allocations;
    }

    inline void countDeallocation (const void* p) noexcept
    {
        if (p != nullptr && armedDepth > 0)
            ++deallocations;
    }
} // namespace

bool AllocationGuard::isAvailable() noexcept { return ZEMBATRIX_COUNT_MALLOC != 0 || ZEMBATRIX_COUNT_NEW != 0; }
bool AllocationGuard::countsMalloc() noexcept { return ZEMBATRIX_COUNT_MALLOC != 0; }

AllocationGuard::AllocationGuard() : allocationsAtStart (allocations), deallocationsAtStart (deallocations) { ++armedDepth; }
AllocationGuard::~AllocationGuard() { --armedDepth; }
std::size_t AllocationGuard::getAllocations() const noexcept { return allocations - allocationsAtStart; }
std::size_t AllocationGuard::getDeallocations() const noexcept { return deallocations - deallocationsAtStart; }

#if ZEMBATRIX_COUNT_MALLOC
// glibc's own entry points, which its malloc and free forward to.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        // A realloc may move the block: it counts as both.
        countAllocation();
        countDeallocation (p);
        return __libc_realloc (p, size);
    }

    void free (void* p)
    {
        countDeallocation (p);
        __libc_free (p);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        countAllocation();

        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL

        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }
}
#endif

#if ZEMBATRIX_COUNT_NEW
namespace
{
    void* allocate (std::size_t size)
    {
        countAllocation();

        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void release (void* p) noexcept
    {
        countDeallocation (p);
        std::free (p);
    }
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
#endif
