// SPDX-License-Identifier: MIT
#ifndef VISACOMM_BENCH_SECTIONS_H
#define VISACOMM_BENCH_SECTIONS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// The parts of a benchmark run. Each measures every contender side by
// side, round by round, a different one first each round, and prints
// medians and the ratios of visacomm to the others.

struct RunOptions
{
    int rounds = 30;   // single-session rounds
    int queries = 500; // queries per contender and round
    int concurrencyRounds = 5;
    double concurrencySeconds = 0.25; // per contender, level and round
    int openRounds = 15;
    int openCycles = 200;     // open + close cycles per contender and round
    int idleSessions = 1000;  // sessions held open beside them
    int cpuBlocks = 400;      // CPU per query: blocks per contender and reply size
    int cpuBlockQueries = 25; // queries per contender and block
    int bulkRounds = 10;
    long long bulkBytes = 16 << 20;
    QString latencyDirectory; // where the latency samples go, when set
    std::vector<int> allCpus;
    std::vector<int> clientCpus;
    std::vector<int> responderCpus;
};

// Round trips of one session: mean and latency percentiles.
int measureSingleSession(const RunOptions &options, const QString &device);
// Queries per second with 1, 4, 16 and 64 sessions at once, one thread each.
int measureConcurrency(const RunOptions &options, const QStringList &devices);
// Open + close per cycle, alone and beside many open sessions, and the
// resident memory each open session takes.
int measureOpenClose(const RunOptions &options, const QString &device);
// The layer's lookup: 0-byte reads and attribute gets from 1 and 8 threads.
int measureCallPath(const RunOptions &options);
// CPU per query, all contenders open at once, taking turns in short blocks.
int measureCpuPerQuery(const RunOptions &options, const QStringList &devices);
int measureBulk(const RunOptions &options, const QString &device);
// Two sessions of one process querying one port in turn under a shared
// lock, beside one session alone.
int measureSharedSessions(const RunOptions &options, const QString &device);
// A TCPIP SOCKET session beside a raw socket loop: round trips, CPU per
// query, open + close, and queries per second across connections.
int measureSockets(const RunOptions &options);
// A VXI-11 session (TCPIP INSTR) beside a libtirpc client making the same
// calls (device_write + device_read): round trips and CPU per query; left
// out outside a network namespace of its own and where no portmapper
// answers.
int measureVxi11(const RunOptions &options);
// Only count queries of the named VXI-11 contender, for counting system
// calls from outside.
int queryVxi11ForSyscalls(const QByteArray &contenderName, const QByteArray &resource, int count);

#endif
