// SPDX-License-Identifier: MIT
#include "parallelrun.h"
#include "processors.h"
#include "sections.h"
#include "statistics.h"

#include <visa.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

namespace {

// Measures how many VISA calls per second go through when one thread calls, and when eight threads
// call at once on sessions of their own. measureCallPath opens a pseudo-terminal, a resource
// manager and a session per thread, then has callsPerSecond run both thread counts in every round
// for each kind of call. The threads wait for a common start and loop until told to stop. A status
// below VI_SUCCESS marks the run as failed, and a rate of 0 or less ends the measurement with
// status 1.
enum class Call { ZeroByteRead, AttributeGet };

// Calls per second of all threads together, each on its own session.
double callsPerSecond(const std::vector<ViSession> &sessions, std::size_t threadCount, Call call,
                      double seconds)
{
    ParallelRun run(threadCount);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            const ViSession vi = sessions[t];
            run.waitForStart();
            long long count = 0;
            ViByte byte = 0;
            ViUInt32 value = 0;
            while (run.running()) {
                const ViStatus status = call == Call::ZeroByteRead
                    ? viRead(vi, &byte, 0, &value)
                    : viGetAttribute(vi, VI_ATTR_TMO_VALUE, &value);
                if (status < VI_SUCCESS)
                    run.fail();
                ++count;
            }
            // Counted in a local and stored once, in this thread's own slot, so the loop does not
            // keep writing to memory the other threads write too.
            run.counts[t] = count;
        });
    }
    // The threads hold references to run, sessions and call, so they must be joined before this
    // function returns.
    return run.perSecond(seconds, [&] {
        for (std::thread &thread : threads)
            thread.join();
    });
}

} // namespace

int measureCallPath(const RunOptions &options)
{
    constexpr std::size_t Threads = 8;
    std::vector<int> masters;
    std::vector<ViSession> managers, sessions;
    bool ok = true;
    for (std::size_t i = 0; i < Threads && ok; ++i) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ok = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0;
        // Kept even when grantpt or unlockpt failed, so that the loop at the end closes it.
        if (master >= 0)
            masters.push_back(master);
        ViSession rm = VI_NULL, vi = VI_NULL;
        // ptsname returns storage that its next call overwrites, hence the copy into a string at
        // once. /dev/pts/5 becomes ASRL/dev/pts/5::INSTR.
        const std::string name = ok ? "ASRL" + std::string(::ptsname(master)) + "::INSTR" : std::string();
        ok = ok && viOpenDefaultRM(&rm) >= VI_SUCCESS;
        managers.push_back(rm);
        ok = ok && viOpen(rm, name.c_str(), VI_NULL, 0, &vi) >= VI_SUCCESS;
        sessions.push_back(vi);
    }
    int status = 0;
    if (ok) {
        std::printf(
            "\nthe layer's call path, each thread on its own session (%d rounds of %.2f s, processors %s):\n",
            options.concurrencyRounds, options.concurrencySeconds,
            processors::format(options.allCpus).c_str());
        for (Call call : {Call::ZeroByteRead, Call::AttributeGet}) {
            std::vector<double> one, eight, scaling;
            for (int round = 0; round < options.concurrencyRounds && status == 0; ++round) {
                one.push_back(callsPerSecond(sessions, 1, call, options.concurrencySeconds));
                eight.push_back(callsPerSecond(sessions, Threads, call, options.concurrencySeconds));
                if (one.back() <= 0 || eight.back() <= 0)
                    status = 1;
                else
                    scaling.push_back(eight.back() / (Threads * one.back()));
            }
            if (status)
                break;
            std::printf(
                "  %-22s 1 thread %6.2f M/s   %zu threads %6.2f M/s   %zu threads / (%zu x 1 thread) %.2f\n",
                call == Call::ZeroByteRead ? "viRead of 0 bytes" : "viGetAttribute", median(one) * 1e-6,
                Threads, median(eight) * 1e-6, Threads, Threads, median(scaling));
        }
    } else {
        status = 1;
    }
    // Closing a resource manager closes the sessions opened through it, so the sessions need no
    // viClose of their own. The masters go last, while no session uses them any more.
    for (ViSession rm : managers)
        viClose(rm);
    for (int master : masters)
        ::close(master);
    if (status)
        std::fprintf(stderr, "the call path measurement failed\n");
    return status;
}
