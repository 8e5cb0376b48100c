// SPDX-License-Identifier: MIT
#include "contenders.h"
#include "sections.h"
#include "statistics.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

namespace {

// Compares the CPU time that the calling thread spends per query with each contender, by reading
// the thread's own CPU clock before and after a block of queries. Time asleep waiting for a reply
// does not count, nor does the work of the responder's process. measureCpuPerQuery opens the
// contenders, warms them up and rotates their order from block to block. It then divides
// visacomm's figure for a block by another contender's figure for the same block and prints the
// median and quartiles of those ratios.
double threadCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

} // namespace

// The machine's load drifts over seconds, which a round of hundreds of
// queries per contender feels as noise of several per cent. Here every
// contender is open at once, each on a port of its own, and they take
// turns every few milliseconds, so each block is measured beside its
// neighbours under the same load.
int measureCpuPerQuery(const RunOptions &options, const QStringList &devices)
{
    auto contenders = makeContenders();
    if (devices.size() < static_cast<int>(contenders.size())) {
        std::fprintf(stderr, "one port per contender is needed\n");
        return 1;
    }
    std::vector<Contender *> listed;
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        listed.push_back(contenders[i].get());
        if (!contenders[i]->open(devices[static_cast<int>(i)])) {
            std::fprintf(stderr, "%s did not open\n", contenders[i]->name());
            return 1;
        }
    }
    const Contender *library = listed.front();
    std::printf(
        "\nCPU per query, the client's (user + system): every contender open at once on a port of its "
        "own, taking turns in blocks of %d queries, %d blocks each:\n",
        options.cpuBlockQueries, options.cpuBlocks);
    int status = 0;
    for (int replySize : {16, 255}) {
        const QByteArray cmd = "DATA? " + QByteArray::number(replySize) + '\n';
        QByteArray reply;
        // The length is checked too, since a short reply would make a block look cheaper than it
        // is.
        const auto query = [&](Contender &contender) {
            if (contender.query(cmd, reply) && reply.size() == replySize)
                return true;
            std::fprintf(stderr, "%s failed a query\n", contender.name());
            return false;
        };
        // Entry i of every list belongs to block i; the ratios below rely on that pairing.
        std::map<const Contender *, std::vector<double>> perQuery;
        std::vector<Contender *> order = listed;
        // Twenty queries per contender and reply size outside the measurement, so that first-use
        // costs stay out of the first block.
        for (Contender *contender : order)
            for (int i = 0; i < 20 && status == 0; ++i)
                status = query(*contender) ? 0 : 1;
        for (int block = 0; block < options.cpuBlocks && status == 0; ++block) {
            std::rotate(order.begin(), order.begin() + 1, order.end());
            for (Contender *contender : order) {
                const double before = threadCpuSeconds();
                for (int i = 0; i < options.cpuBlockQueries && status == 0; ++i)
                    status = query(*contender) ? 0 : 1;
                // After a failure this figure covers fewer queries than it is divided by, but the
                // check below leaves before it is printed. 0.6 ms for 50 queries give 12 us.
                perQuery[contender].push_back((threadCpuSeconds() - before) / options.cpuBlockQueries);
            }
        }
        // A break and not a return, so that the contenders are still closed at the end.
        if (status != 0)
            break;
        std::printf("  %d-byte reply:", replySize);
        for (const Contender *contender : listed)
            std::printf("  %s %.2f us", contender->name(), median(perQuery[contender]) * 1e6);
        std::printf("\n");
        for (const Contender *contender : listed) {
            if (contender == library)
                continue;
            std::vector<double> ratios;
            // Below 1 visacomm used less CPU: 9 us against 12 us give 0.75.
            for (std::size_t i = 0; i < perQuery[contender].size(); ++i)
                ratios.push_back(perQuery[library][i] / perQuery[contender][i]);
            std::printf("  visacomm/%-12s CPU %.3f  (median of per-block ratios; quartiles %.3f, %.3f)\n",
                        contender->name(), median(ratios), quantile(ratios, 0.25), quantile(ratios, 0.75));
        }
    }
    for (Contender *contender : listed)
        contender->close();
    return status;
}
