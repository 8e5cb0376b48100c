// SPDX-License-Identifier: MIT
// Replaces the C library's allocator entry points in this executable, so
// every heap allocation of the process, in Qt and visacomm too, passes
// here on its way to glibc's own allocator.
#include "allocationcounter.h"

#include <atomic>
#include <cstddef>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void __libc_free(void *pointer);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<unsigned long> count{0};

void note()
{
    if (counting.load(std::memory_order_relaxed))
        count.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" {

void *malloc(std::size_t size)
{
    note();
    return __libc_malloc(size);
}

void *calloc(std::size_t items, std::size_t size)
{
    note();
    return __libc_calloc(items, size);
}

void *realloc(void *pointer, std::size_t size)
{
    note();
    return __libc_realloc(pointer, size);
}

void free(void *pointer)
{
    __libc_free(pointer);
}

} // extern "C"

namespace allocations {

void start()
{
    count = 0;
    counting = true;
}

unsigned long stop()
{
    counting = false;
    return count;
}

} // namespace allocations
