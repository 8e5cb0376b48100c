// SPDX-License-Identifier: MIT
#ifndef VISACOMM_BENCH_STATISTICS_H
#define VISACOMM_BENCH_STATISTICS_H

#include <algorithm>
#include <vector>

// The q-quantile (0..1) of the samples, by nearest rank.
inline double quantile(std::vector<double> samples, double q)
{
    // Without this, size() - 1 below would wrap around for an empty vector.
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Adding 0.5 before truncating rounds to the nearest index: four samples at q = 0.5 give 0.5 *
    // 3 + 0.5 = 2, the upper middle one.
    const std::size_t index = static_cast<std::size_t>(q * double(samples.size() - 1) + 0.5);
    return samples[index];
}

inline double median(const std::vector<double> &samples)
{
    return quantile(samples, 0.5);
}

#endif
