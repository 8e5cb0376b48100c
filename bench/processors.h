// SPDX-License-Identifier: MIT
#ifndef VISACOMM_BENCH_PROCESSORS_H
#define VISACOMM_BENCH_PROCESSORS_H

#include <string>
#include <vector>

// The processors this process may run on, and pinning to some of them.
namespace processors {
std::vector<int> allowed();
// Pins the calling thread; threads it starts afterwards inherit the set.
bool pinThisThread(const std::vector<int> &cpus);
// "3,4,7" and back.
std::string format(const std::vector<int> &cpus);
std::vector<int> parse(const std::string &text);
} // namespace processors

#endif
