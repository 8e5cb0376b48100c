// SPDX-License-Identifier: MIT
#include "librarycontender.h"
#include "rawcontender.h"
#include "sections.h"
#include "statistics.h"

#include <QElapsedTimer>

#include <cstdio>
#include <map>

namespace {

// Times one long STREAM reply per contender and compares visacomm's throughput with the raw
// termios loop's. bulkRate opens the contender before it starts the clock and closes it after
// reading the clock, so neither counts. measureBulk runs both contenders on the same device in
// every round and divides their two rates within that round, so a slow spell of the machine tends
// to touch both sides of a ratio. A failed read ends the measurement with status 1 before any
// table is printed.
bool bulkRate(Contender &contender, const QString &device, qint64 bytes, double &bytesPerSecond)
{
    if (!contender.open(device))
        return false;
    QElapsedTimer timer;
    timer.start();
    const bool ok = contender.bulk("STREAM " + QByteArray::number(bytes) + '\n', bytes);
    // Set even when the read failed; the caller drops it then. 1048576 bytes in 2 ms give
    // 524288000 bytes/s, printed as 500.0 MiB/s.
    bytesPerSecond = double(bytes) / (double(timer.nsecsElapsed()) * 1e-9);
    contender.close();
    return ok;
}

} // namespace

int measureBulk(const RunOptions &options, const QString &device)
{
    LibraryContender library;
    RawContender raw;
    Contender *order[] = {&library, &raw};
    std::map<const Contender *, std::vector<double>> rates;
    std::vector<double> ratios;
    for (int round = 0; round < options.bulkRounds; ++round) {
        std::swap(order[0], order[1]); // alternate which goes first
        std::map<const Contender *, double> thisRound;
        for (Contender *contender : order) {
            if (!bulkRate(*contender, device, options.bulkBytes, thisRound[contender])) {
                std::fprintf(stderr, "%s failed a bulk read\n", contender->name());
                return 1;
            }
            rates[contender].push_back(thisRound[contender]);
        }
        ratios.push_back(thisRound[&library] / thisRound[&raw]);
    }
    std::printf("\nbulk read of %lld MiB through read(data, 65536) (%d rounds), throughput:\n",
                options.bulkBytes >> 20, options.bulkRounds);
    for (const Contender *contender : {static_cast<Contender *>(&library), static_cast<Contender *>(&raw)})
        std::printf("  %-12s median %7.1f MiB/s   p10 %7.1f   p90 %7.1f\n", contender->name(),
                    median(rates[contender]) / (1 << 20), quantile(rates[contender], 0.1) / (1 << 20),
                    quantile(rates[contender], 0.9) / (1 << 20));
    std::printf("  visacomm/raw termios throughput, median of ratios %.3f\n", median(ratios));
    return 0;
}
