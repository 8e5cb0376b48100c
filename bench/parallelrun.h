// SPDX-License-Identifier: MIT
#ifndef VISACOMM_BENCH_PARALLELRUN_H
#define VISACOMM_BENCH_PARALLELRUN_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

// Workers that count what they do, all started at one moment and stopped
// at another. Each worker, once set up, calls waitForStart(), counts while
// running(), then stores its count in counts[its index]; the caller starts
// the workers, then calls perSecond().
class ParallelRun
{
public:
    explicit ParallelRun(std::size_t workers)
        : counts(workers, 0)
    {
    }

    void waitForStart()
    {
        ++m_ready;
        while (!m_go.load())
            std::this_thread::yield();
    }
    bool running() const { return !m_stop.load(std::memory_order_relaxed); }
    void fail() { m_failed = true; }

    // Lets every worker go once all are ready, stops them after seconds,
    // and returns the counts of all together per second (0 when any failed);
    // join waits for every worker to end.
    template<typename Join>
    double perSecond(double seconds, Join join)
    {
        using Clock = std::chrono::steady_clock;
        while (m_ready.load() < counts.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Clock::time_point start = Clock::now();
        m_go = true;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        m_stop = true;
        join();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        long long total = 0;
        for (long long count : counts)
            total += count;
        return m_failed ? 0 : double(total) / elapsed;
    }

    std::vector<long long> counts;

private:
    std::atomic<std::size_t> m_ready{0};
    std::atomic<bool> m_go{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
};

#endif
