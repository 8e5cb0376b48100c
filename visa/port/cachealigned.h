// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_CACHEALIGNED_H
#define VISACOMM_VISA_CACHEALIGNED_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace visacomm::visa {

constexpr std::size_t CacheLine = 64;

// Memory that starts on a cache line of its own. The aligned operator new
// is glibc's memalign, which splits a larger chunk and frees the pieces at
// every call: five times the cost of malloc, and what most of opening a
// session spent in the allocator. This takes one line more from malloc and
// keeps the block's start just before the aligned address.
inline void *allocateCacheAligned(std::size_t size)
{
    void *block = std::malloc(size + CacheLine);
    if (!block)
        throw std::bad_alloc();
    // malloc's blocks are aligned to at least 2 * sizeof(void *), so the
    // aligned address leaves room before it for the block's start.
    const std::uintptr_t aligned =
        (reinterpret_cast<std::uintptr_t>(block) + CacheLine) & ~std::uintptr_t(CacheLine - 1);
    reinterpret_cast<void **>(aligned)[-1] = block;
    return reinterpret_cast<void *>(aligned);
}

inline void freeCacheAligned(void *memory) noexcept
{
    if (memory)
        std::free(static_cast<void **>(memory)[-1]);
}

// For containers and std::allocate_shared of cache-aligned types.
template<typename T>
struct CacheAlignedAllocator
{
    using value_type = T;
    static_assert(alignof(T) <= CacheLine, "aligned to more than a cache line");

    CacheAlignedAllocator() = default;
    template<typename U>
    CacheAlignedAllocator(const CacheAlignedAllocator<U> &) noexcept
    {
    }
    T *allocate(std::size_t count)
    {
        if (count > std::size_t(-1) / sizeof(T) - CacheLine)
            throw std::bad_alloc();
        return static_cast<T *>(allocateCacheAligned(count * sizeof(T)));
    }
    void deallocate(T *memory, std::size_t) noexcept { freeCacheAligned(memory); }

    template<typename U>
    bool operator==(const CacheAlignedAllocator<U> &) const noexcept
    {
        return true;
    }
    template<typename U>
    bool operator!=(const CacheAlignedAllocator<U> &) const noexcept
    {
        return false;
    }
};

} // namespace visacomm::visa

#endif
