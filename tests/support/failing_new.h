// Allocation failure on demand for the tests of out-of-memory paths: while
// failAllocations is set, every operator new fails as it would with the heap
// used up. The header defines the replaceable forms of new and delete, so it
// is included by exactly one file of a test program.
#pragma once

#include <cstdlib>
#include <new>

inline bool failAllocations = false;
// While not 0, every allocation of at least this many bytes fails (a huge
// line that the heap cannot hold).
inline std::size_t failAllocationsFrom = 0;
// While not 0, the next allocation of exactly this many bytes fails, once.
inline std::size_t failAllocationOfSize = 0;
// While not -1, counts allocations down; the one made at 0 fails, once.
inline int failAllocationAfter = -1;

// Every form of new and delete is replaced, all on malloc and free, which the
// compiler cannot see when it pairs them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (failAllocations || (failAllocationsFrom != 0 && size >= failAllocationsFrom)) {
        throw std::bad_alloc();
    }
    if (failAllocationOfSize != 0 && size == failAllocationOfSize) {
        failAllocationOfSize = 0;
        throw std::bad_alloc();
    }
    if (failAllocationAfter == 0) {
        failAllocationAfter = -1;
        throw std::bad_alloc();
    }
    if (failAllocationAfter > 0) {
        --failAllocationAfter;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return failAllocations ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return failAllocations ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
