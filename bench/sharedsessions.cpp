// SPDX-License-Identifier: MIT
// Two sessions of one process on one port, taking turns under a shared
// lock, beside one session alone on the same port: what sharing costs.
#include "sections.h"
#include "statistics.h"

#include <visa.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

bool query(ViSession vi, ViByte *buffer, ViUInt32 size)
{
    // sizeof counts the terminating null, which must not be sent, hence the - 1 below. The read is
    // compared with >= because VISA reports some good endings, such as a termination character, as
    // positive codes; the count of 16 then proves the reply complete.
    static const char command[] = "DATA? 16\n";
    ViUInt32 count = 0;
    return viWrite(vi, reinterpret_cast<ViConstBuf>(command), sizeof command - 1, &count) == VI_SUCCESS
        && viRead(vi, buffer, size, &count) >= VI_SUCCESS && count == 16;
}

// Microseconds per query over count queries, the sessions in turn.
double timeQueries(const ViSession *sessions, int sessionCount, int count, bool &ok)
{
    ViByte buffer[64];
    const Clock::time_point start = Clock::now();
    // With two sessions the index runs 0, 1, 0, 1; with one it stays 0. Both runs send count
    // queries in total, so 500 queries mean 250 for each of two sessions.
    for (int i = 0; i < count && ok; ++i)
        ok = query(sessions[i % sessionCount], buffer, sizeof buffer);
    // After a failed query the loop has ended early and this mean is worthless; the caller drops
    // it because ok is false.
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

} // namespace

int measureSharedSessions(const RunOptions &options, const QString &device)
{
    // A device /dev/pts/3 becomes ASRL/dev/pts/3::INSTR.
    const QByteArray name = "ASRL" + device.toLocal8Bit() + "::INSTR";
    ViSession rm = VI_NULL;
    ViSession sessions[2] = {VI_NULL, VI_NULL};
    if (viOpenDefaultRM(&rm) < VI_SUCCESS)
        return 1;
    ViChar key[256] = "";
    bool ok = true;
    // Both sessions ask for the shared lock with the same key, which is how the second joins the
    // first instead of being refused. After a failure, ok keeps the remaining calls from being
    // made.
    for (ViSession &vi : sessions)
        ok = ok && viOpen(rm, name.constData(), VI_NULL, 0, &vi) == VI_SUCCESS
            && viLock(vi, VI_SHARED_LOCK, 0, "bench-shared", key) == VI_SUCCESS;
    std::vector<double> alone;
    std::vector<double> shared;
    ViByte buffer[64];
    // One untimed query on each session shows that both work, and keeps first-use costs out of the
    // rounds.
    ok = ok && query(sessions[0], buffer, sizeof buffer) && query(sessions[1], buffer, sizeof buffer);
    for (int round = 0; round < options.rounds && ok; ++round) {
        // Which goes first changes each round.
        if (round % 2 == 0) {
            alone.push_back(timeQueries(sessions, 1, options.queries, ok));
            shared.push_back(timeQueries(sessions, 2, options.queries, ok));
        } else {
            shared.push_back(timeQueries(sessions, 2, options.queries, ok));
            alone.push_back(timeQueries(sessions, 1, options.queries, ok));
        }
    }
    // Closing the resource manager session also closes the sessions opened through it, so this one
    // call serves the failed and the good run alike.
    viClose(rm);
    if (!ok) {
        std::fprintf(stderr, "a query of the shared-lock run failed\n");
        return 1;
    }
    const double aloneMedian = median(alone);
    const double sharedMedian = median(shared);
    // The factor is the cost of sharing: medians of 100 us alone and 103 us in turn print 1.030x.
    std::printf("\ntwo sessions of one process on one port, querying in turn under a shared lock "
                "(DATA? 16, %d rounds of %d queries, medians):\n"
                "  one session alone      %8.1f us per query\n"
                "  two sessions in turn   %8.1f us per query  (%.3fx)\n",
                options.rounds, options.queries, aloneMedian, sharedMedian, sharedMedian / aloneMedian);
    return 0;
}
