// SPDX-License-Identifier: MIT
#include "forkwatch_posix.h"

#include <pthread.h>

namespace visacomm::visa {

// Only the child's side of a fork raises this count, through the handler watchForks registers; the
// parent's stays put.
std::atomic<unsigned> forkGeneration{0};

namespace {

std::atomic<bool> watchingForks{false};

void countFork()
{
    forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

bool watchForks()
{
    // Handlers add up and cannot be removed, hence the flag.
    if (watchingForks.load(std::memory_order_acquire))
        return true;
    if (::pthread_atfork(nullptr, nullptr, countFork) != 0)
        return false;
    watchingForks.store(true, std::memory_order_release);
    return true;
}

} // namespace visacomm::visa
