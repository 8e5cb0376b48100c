// SPDX-License-Identifier: MIT
#include "contenders.h"
#include "parallelrun.h"
#include "processors.h"
#include "sections.h"
#include "statistics.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

namespace {

// Sessions sessions at once, each with its own contender object, port and
// thread, querying until told to stop; queries per second of all together,
// or 0 when any query failed.
double queriesPerSecond(std::size_t contenderIndex, const QStringList &devices, int sessions, double seconds)
{
    ParallelRun run(static_cast<std::size_t>(sessions));
    // QThreads, as QSerialPort's notifiers want.
    std::vector<std::unique_ptr<QThread>> threads;
    for (int s = 0; s < sessions; ++s) {
        // s is captured by value because the loop goes on changing it; the rest is captured by
        // reference and has to outlive the thread, which the wait below ensures.
        threads.emplace_back(QThread::create([&, s] {
            auto contenders = makeContenders(); // made in the thread that uses it
            Contender &contender = *contenders[contenderIndex];
            QByteArray reply;
            bool ok = contender.open(devices[s]);
            // Five queries outside the measured time, so that first-use costs are paid before the
            // start. A reply of the wrong length counts as a failure here as in the measured loop.
            for (int i = 0; i < 5 && ok; ++i)
                ok = contender.query("DATA? 16\n", reply) && reply.size() == 16;
            // A thread whose open or warm-up failed comes here too rather than leaving early; it
            // then skips the loop, stores a count of 0 and reports the failure.
            run.waitForStart();
            long long count = 0;
            while (ok && run.running()) {
                ok = contender.query("DATA? 16\n", reply) && reply.size() == 16;
                ++count;
            }
            run.counts[static_cast<std::size_t>(s)] = count;
            if (!ok)
                run.fail();
            contender.close();
        }));
        threads.back()->start();
    }
    return run.perSecond(seconds, [&] {
        for (auto &thread : threads)
            thread->wait();
    });
}

} // namespace

int measureConcurrency(const RunOptions &options, const QStringList &devices)
{
    // Clients on their own processors, apart from the responder's.
    processors::pinThisThread(options.clientCpus);
    // These sets are made just to learn the number and the names; the measured contenders are made
    // anew in every thread.
    const std::size_t contenderCount = makeContenders().size();
    std::vector<std::string> names;
    for (auto &contender : makeContenders())
        names.push_back(contender->name());
    std::printf("\nqueries/s with 16-byte replies, each session its own pseudo-terminal, client thread and "
                "responder thread\n(clients on processors %s, responders on %s; %d rounds of %.2f s):\n",
                processors::format(options.clientCpus).c_str(),
                processors::format(options.responderCpus).c_str(), options.concurrencyRounds,
                options.concurrencySeconds);
    std::printf("  %-10s", "sessions");
    for (const std::string &name : names)
        std::printf(" %12s", name.c_str());
    for (std::size_t c = 1; c < contenderCount; ++c)
        std::printf("  visacomm/%s", names[c].c_str());
    std::printf("\n");
    // The counts ascend, so the first one that exceeds the ports at hand ends the table without an
    // error.
    for (int sessions : {1, 4, 16, 64}) {
        if (sessions > devices.size())
            break;
        std::map<std::size_t, std::vector<double>> rates, ratios;
        std::vector<std::size_t> order(contenderCount);
        for (std::size_t c = 0; c < contenderCount; ++c)
            order[c] = c;
        for (int round = 0; round < options.concurrencyRounds; ++round) {
            // Moves the first contender to the end, so the starting place goes round: with three
            // of them the rounds run 1 2 0, then 2 0 1, then 0 1 2.
            std::rotate(order.begin(), order.begin() + 1, order.end());
            std::map<std::size_t, double> thisRound;
            for (std::size_t c : order) {
                thisRound[c] = queriesPerSecond(c, devices, sessions, options.concurrencySeconds);
                // One failed query in one session spoils the whole rate, so the section stops here
                // instead of printing a row from partial work.
                if (thisRound[c] <= 0) {
                    std::fprintf(stderr, "%s failed a query with %d sessions\n", names[c].c_str(), sessions);
                    return 1;
                }
                rates[c].push_back(thisRound[c]);
            }
            // Above 1 visacomm answered more: 12000 queries/s against 10000 give 1.2. Dividing
            // within a round keeps drift between rounds out of the ratio.
            for (std::size_t c = 1; c < contenderCount; ++c)
                ratios[c].push_back(thisRound[0] / thisRound[c]);
        }
        std::printf("  %-10d", sessions);
        for (std::size_t c = 0; c < contenderCount; ++c)
            std::printf(" %12.0f", median(rates[c]));
        // The 9 is the length of "visacomm/" in the heading, so the number ends under the last
        // letter of the name: a name of 5 letters gives a width of 14.
        for (std::size_t c = 1; c < contenderCount; ++c)
            std::printf("  %*.3f", int(9 + names[c].size()), median(ratios[c]));
        std::printf("\n");
    }
    // The calling thread goes on to other sections, and threads it starts inherit its processors.
    processors::pinThisThread(options.allCpus);
    return 0;
}
