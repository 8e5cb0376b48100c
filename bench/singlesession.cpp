// SPDX-License-Identifier: MIT
#include "contenders.h"
#include "sections.h"
#include "statistics.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;

// One contender's round: every reply is checked, each query timed.
bool runRound(Contender &contender, const QString &device, const QByteArray &cmd, int replySize, int queries,
              double &secondsPerQuery, std::vector<double> *latencies)
{
    // The port is opened and closed within the round because only one contender can hold it at a
    // time: RawContender, for one, takes it exclusively.
    if (!contender.open(device))
        return false;
    QByteArray reply;
    bool ok = true;
    // Ten untimed queries first, so that the costs of a fresh opening stay out of the samples.
    // They are checked like the timed ones.
    for (int i = 0; i < 10 && ok; ++i)
        ok = contender.query(cmd, reply) && reply.size() == replySize;
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    for (int i = 0; i < queries && ok; ++i) {
        ok = contender.query(cmd, reply) && reply.size() == replySize;
        // One clock reading ends this query and begins the next, so the samples join without gaps.
        // The little time spent storing a sample falls into the one after it.
        const Clock::time_point now = Clock::now();
        if (latencies)
            latencies->push_back(std::chrono::duration<double>(now - last).count());
        last = now;
    }
    // last is the end of the final query, so closing the port is not part of the mean. After a
    // failure the figure is meaningless, and the caller stops on the false result.
    secondsPerQuery = std::chrono::duration<double>(last - start).count() / queries;
    contender.close();
    return ok;
}

void writeLatencies(const QString &directory, const char *name, std::vector<double> samples)
{
    if (samples.empty())
        return;
    // In ascending order the index gives the share directly: of n samples, those from i on make up
    // 1 - i/n.
    std::sort(samples.begin(), samples.end());
    QDir().mkpath(directory);
    // Spaces in the name become hyphens, so "raw termios" is written to raw-termios.dat.
    QFile file(directory + QLatin1Char('/')
               + QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('-'))
               + QStringLiteral(".dat"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    // Latency in microseconds, and the share of queries slower than that,
    // at shares spaced evenly on a log scale from 1 down to 1e-4.
    const double n = double(samples.size());
    // No valid index equals the size, so the first point is not mistaken for a repeat.
    std::size_t last = samples.size();
    for (int step = 0; step <= 400; ++step) {
        // Four decades in 400 steps, 100 to each: step 0 gives 1, step 100 gives 0.1, step 400
        // gives 1e-4.
        const double share = std::pow(10.0, -4.0 * step / 400);
        // For 15000 samples and a share of 0.1 this is index 13500, with a tenth of the samples
        // from there on.
        const std::size_t i = std::min(samples.size() - 1, static_cast<std::size_t>(n * (1 - share)));
        // Close to share 1 or with few samples, neighbouring steps can land on the same index;
        // each index is written once.
        if (i == last || 1.0 - double(i) / n < 1e-4)
            continue;
        last = i;
        // The share written is worked out from the index and not from the step, so it fits the
        // sample exactly even where the index was rounded down.
        file.write(QByteArray::number(samples[i] * 1e6, 'f', 2) + ' '
                   + QByteArray::number(1.0 - double(i) / n, 'g', 6) + '\n');
    }
}

} // namespace

int measureSingleSession(const RunOptions &options, const QString &device)
{
    auto contenders = makeContenders();
    std::vector<const Contender *> listed;
    // The rounds below rotate contenders, so this list keeps the order of makeContenders() for the
    // printing. Rotating moves the owning pointers, not the objects, so these addresses stay good
    // as map keys.
    for (auto &contender : contenders)
        listed.push_back(contender.get());
    // The first one made is the baseline: the ratios below divide its figures by those of the
    // others.
    const Contender *library = listed.front();
    for (int replySize : {16, 255}) {
        const QByteArray cmd = "DATA? " + QByteArray::number(replySize) + '\n';
        std::map<const Contender *, std::vector<double>> times, latencies, timeRatios;
        for (int r = 0; r < options.rounds; ++r) {
            // Each round moves the first to the end: A, B, C becomes B, C, A. No contender keeps
            // the place right after another round's end.
            std::rotate(contenders.begin(), contenders.begin() + 1, contenders.end());
            std::map<const Contender *, double> thisRound; // seconds per query
            for (auto &contender : contenders) {
                double &secondsPerQuery = thisRound[contender.get()];
                if (!runRound(*contender, device, cmd, replySize, options.queries, secondsPerQuery,
                              replySize == 16 ? &latencies[contender.get()] : nullptr)) {
                    // A failed opening or a reply of the wrong size ends up here too, and one
                    // failure gives up the whole measurement.
                    std::fprintf(stderr, "%s failed a query\n", contender->name());
                    return 1;
                }
                times[contender.get()].push_back(secondsPerQuery);
            }
            // Dividing within a round cancels what slowed that whole round. 100 us for the library
            // and 80 us for another give 1.25, so above 1 the library is the slower one.
            for (const Contender *contender : listed)
                timeRatios[contender].push_back(thisRound[library] / thisRound[contender]);
        }
        std::printf("\none session, query with a %d-byte reply (%d rounds x %d queries):\n", replySize,
                    options.rounds, options.queries);
        std::printf("  %-12s %10s %10s %10s %10s\n", "", "mean", "p50", "p99", "p99.9");
        for (const Contender *contender : listed) {
            // For the longer reply no latencies were collected; this is then an empty list, which
            // the branch below leaves untouched.
            const std::vector<double> &l = latencies[contender];
            if (replySize == 16)
                std::printf("  %-12s %7.1f us %7.1f us %7.1f us %7.1f us\n", contender->name(),
                            median(times[contender]) * 1e6, quantile(l, 0.5) * 1e6, quantile(l, 0.99) * 1e6,
                            quantile(l, 0.999) * 1e6);
            else
                std::printf("  %-12s %7.1f us\n", contender->name(), median(times[contender]) * 1e6);
        }
        for (const Contender *contender : listed) {
            if (contender == library)
                continue;
            std::printf("  visacomm/%-12s round trip %.3f  (median of per-round ratios)\n", contender->name(),
                        median(timeRatios[contender]));
            if (replySize == 16) {
                // These percentiles are taken over the samples of all rounds together and then
                // divided, unlike the round trip ratio above, which is a median of one ratio per
                // round.
                const std::vector<double> &a = latencies[library];
                const std::vector<double> &b = latencies[contender];
                std::printf("  %-21s p50 %.3f  p99 %.3f  p99.9 %.3f\n", "",
                            quantile(a, 0.5) / quantile(b, 0.5), quantile(a, 0.99) / quantile(b, 0.99),
                            quantile(a, 0.999) / quantile(b, 0.999));
            }
        }
        if (replySize == 16 && !options.latencyDirectory.isEmpty()) {
            for (const Contender *contender : listed)
                writeLatencies(options.latencyDirectory, contender->name(), latencies[contender]);
        }
    }
    return 0;
}
