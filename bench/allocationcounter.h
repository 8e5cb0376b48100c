// SPDX-License-Identifier: MIT
#ifndef VISACOMM_BENCH_ALLOCATIONCOUNTER_H
#define VISACOMM_BENCH_ALLOCATIONCOUNTER_H

// Counts heap allocations of the whole process (malloc, calloc, realloc,
// and so operator new) between start() and stop().
namespace allocations {
void start();
unsigned long stop();
} // namespace allocations

#endif
