// SPDX-License-Identifier: MIT
#include "processors.h"

#include <sched.h>
#include <sstream>

namespace processors {

// When the affinity call fails, the list is empty, which pinThisThread() refuses and format()
// turns into an empty string.
std::vector<int> allowed()
{
    std::vector<int> cpus;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    }
    return cpus;
}

bool pinThisThread(const std::vector<int> &cpus)
{
    if (cpus.empty())
        return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

std::string format(const std::vector<int> &cpus)
{
    std::string text;
    // The comma goes before each item but the first: {3, 4, 7} grows as "3", "3,4", "3,4,7".
    for (int cpu : cpus)
        text += (text.empty() ? "" : ",") + std::to_string(cpu);
    return text;
}

std::vector<int> parse(const std::string &text)
{
    std::vector<int> cpus;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        // Empty items are skipped, so "3,,4" gives {3, 4}; std::stoi throws on an item without a
        // leading number.
        if (!item.empty())
            cpus.push_back(std::stoi(item));
    }
    return cpus;
}

} // namespace processors
