// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TESTS_PENDINGCALL_H
#define VISACOMM_TESTS_PENDINGCALL_H

#include <visa.h>

#include <atomic>

// A call on its own thread, whose result outlives the test if the call
// never returns.
struct PendingCall
{
    std::atomic<bool> started{false};
    std::atomic<long> task{0}; // the thread's id, where a test asks the kernel about it
    std::atomic<bool> done{false};
    std::atomic<ViStatus> status{VI_SUCCESS};
};

#endif
