// Puts visacomm beside a raw termios loop and QSerialPort on the same
// pseudo-terminal, with the simulated instrument answering in a process of
// its own, and prints what each costs.
//
//   visacomm-bench [--rounds N] [--queries N] [--bulk-rounds N] [--bulk-mib N]
//   visacomm-bench --syscalls CONTENDER --device PATH --count N [--work query|bulk]
#include "allocationcounter.h"
#include "librarycontender.h"
#include "rawcontender.h"
#include "statistics.h"
#ifdef VISACOMM_BENCH_QSERIALPORT
#include "qserialportcontender.h"
#endif

#include <visa.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <map>
#include <sched.h>
#include <memory>
#include <vector>

namespace {

struct Options
{
    int rounds = 30;
    int queries = 200;
    qint64 bulkBytes = 16 << 20;
    int bulkRounds = 20;
    QByteArray syscallsOf;
    QString device;
    int count = 0;
    QByteArray work = "query";
};

std::vector<std::unique_ptr<Contender>> makeContenders()
{
    std::vector<std::unique_ptr<Contender>> contenders;
    contenders.emplace_back(new LibraryContender);
    contenders.emplace_back(new RawContender);
#ifdef VISACOMM_BENCH_QSERIALPORT
    contenders.emplace_back(new QSerialPortContender);
#endif
    return contenders;
}

// Pins this process and the responder to one processor each, so that
// neither wanders between processors in the middle of a measurement.
void pin(qint64 responderPid)
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        return;
    int cpus[2];
    int found = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            cpus[found++] = cpu;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus[0], &one);
    sched_setaffinity(0, sizeof one, &one);
    CPU_ZERO(&one);
    CPU_SET(cpus[1], &one);
    sched_setaffinity(static_cast<pid_t>(responderPid), sizeof one, &one);
    std::printf("pinned: benchmark on processor %d, responder on processor %d\n", cpus[0], cpus[1]);
}

bool startResponder(QProcess &responder, QString &device)
{
    responder.setProgram(QStringLiteral(VISACOMM_SIMINSTRUMENT));
    responder.start();
    if (!responder.waitForReadyRead(5000))
        return false;
    const QByteArray name = responder.readLine().trimmed(); // ASRL/dev/pts/N::INSTR
    device = QString::fromLocal8Bit(name.mid(4, name.size() - 4 - 7));
    return !device.isEmpty();
}

// Seconds per query, one sample a round; every reply is checked.
bool measureQueries(Contender &contender, const QString &device, const QByteArray &cmd, int replySize,
                    int queries, double &secondsPerQuery)
{
    if (!contender.open(device))
        return false;
    QByteArray reply;
    bool ok = true;
    for (int i = 0; i < 10 && ok; ++i)
        ok = contender.query(cmd, reply) && reply.size() == replySize;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < queries && ok; ++i)
        ok = contender.query(cmd, reply) && reply.size() == replySize;
    secondsPerQuery = double(timer.nsecsElapsed()) * 1e-9 / queries;
    contender.close();
    return ok;
}

bool measureBulk(Contender &contender, const QString &device, qint64 bytes, double &bytesPerSecond)
{
    if (!contender.open(device))
        return false;
    QElapsedTimer timer;
    timer.start();
    const bool ok = contender.bulk("STREAM " + QByteArray::number(bytes) + '\n', bytes);
    bytesPerSecond = double(bytes) / (double(timer.nsecsElapsed()) * 1e-9);
    contender.close();
    return ok;
}

void printSpread(const char *name, const std::vector<double> &samples, double scale, const char *unit)
{
    std::printf("  %-12s median %9.2f %s   p10 %9.2f   p90 %9.2f\n", name, median(samples) * scale, unit,
                quantile(samples, 0.1) * scale, quantile(samples, 0.9) * scale);
}

int runBulk(const Options &options, const QString &device)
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
            if (!measureBulk(*contender, device, options.bulkBytes, thisRound[contender])) {
                std::fprintf(stderr, "%s failed a bulk read\n", contender->name());
                return 1;
            }
            rates[contender].push_back(thisRound[contender]);
        }
        ratios.push_back(thisRound[&library] / thisRound[&raw]);
    }
    std::printf("bulk read of %lld MiB through read(data, 65536) (%d rounds), throughput:\n",
                options.bulkBytes >> 20, options.bulkRounds);
    for (const Contender *contender : {static_cast<Contender *>(&library), static_cast<Contender *>(&raw)})
        printSpread(contender->name(), rates[contender], 1.0 / (1 << 20), "MiB/s");
    std::printf("  visacomm/raw termios throughput, median of ratios %.3f  (p10 %.3f, p90 %.3f)\n",
                median(ratios), quantile(ratios, 0.1), quantile(ratios, 0.9));
    return 0;
}

int runQueries(const Options &options, const QString &device)
{
    auto contenders = makeContenders();
    std::vector<const Contender *> listed; // the order of the printout
    for (auto &contender : contenders)
        listed.push_back(contender.get());
    const Contender *library = listed.front();
    for (int replySize : {16, 255}) {
        const QByteArray cmd = "DATA? " + QByteArray::number(replySize) + '\n';
        std::map<const Contender *, std::vector<double>> samples;
        std::map<const Contender *, std::vector<double>> ratios;
        for (int round = 0; round < options.rounds; ++round) {
            std::map<const Contender *, double> thisRound;
            // Each round starts with the next contender, so none always goes first.
            std::rotate(contenders.begin(), contenders.begin() + 1, contenders.end());
            for (auto &contender : contenders) {
                double seconds = 0;
                if (!measureQueries(*contender, device, cmd, replySize, options.queries, seconds)) {
                    std::fprintf(stderr, "%s failed a query\n", contender->name());
                    return 1;
                }
                thisRound[contender.get()] = seconds;
                samples[contender.get()].push_back(seconds);
            }
            for (auto &contender : contenders)
                ratios[contender.get()].push_back(thisRound[library] / thisRound[contender.get()]);
        }
        std::printf("query with a %d-byte reply (%d rounds x %d queries), round trip:\n", replySize,
                    options.rounds, options.queries);
        for (const Contender *contender : listed)
            printSpread(contender->name(), samples[contender], 1e6, "us");
        for (const Contender *contender : listed) {
            if (contender == library)
                continue;
            const std::vector<double> &r = ratios[contender];
            std::printf("  visacomm/%-12s median of ratios %.3f  (p10 %.3f, p90 %.3f)\n", contender->name(),
                        median(r), quantile(r, 0.1), quantile(r, 0.9));
        }
    }

    return runBulk(options, device);
}

int countAllocations(const QString &device)
{
    const int calls = 1000;
    const QByteArray cmd = "DATA? 255\n";
    VISASerialOld serial;
    if (!serial.open(QStringLiteral("ASRL") + device + QStringLiteral("::INSTR")))
        return 1;
    QByteArray reply;
    serial.readData(cmd, reply);
    allocations::start();
    for (int i = 0; i < calls; ++i)
        serial.readData(cmd, reply);
    const unsigned long perLibrary = allocations::stop();
    serial.close();

    // The same exchange straight through a copy of the built-in layer.
    ViSession rm = VI_NULL, vi = VI_NULL;
    const QByteArray name = "ASRL" + device.toLocal8Bit() + "::INSTR";
    if (viOpenDefaultRM(&rm) < VI_SUCCESS || viOpen(rm, name.constData(), VI_NULL, 0, &vi) < VI_SUCCESS)
        return 1;
    ViByte buffer[255];
    ViUInt32 count = 0;
    allocations::start();
    for (int i = 0; i < calls; ++i) {
        viWrite(vi, reinterpret_cast<ViConstBuf>(cmd.constData()), ViUInt32(cmd.size()), &count);
        viRead(vi, buffer, sizeof buffer, &count);
    }
    const unsigned long perLayer = allocations::stop();
    viClose(rm);
    std::printf("heap allocations per readData with a 255-byte reply: %.2f (of them in the VISA layer: %.2f)\n",
                double(perLibrary) / calls, double(perLayer) / calls);
    return 0;
}

// Only the work itself (count queries, or count MiB of bulk), for counting
// system calls from outside.
int runForSyscalls(const Options &options)
{
    for (auto &contender : makeContenders()) {
        if (options.syscallsOf != contender->name())
            continue;
        if (!contender->open(options.device))
            return 1;
        QByteArray reply;
        bool ok = true;
        if (options.work == "bulk") {
            // count is in MiB here
            const qint64 bytes = qint64(options.count) << 20;
            ok = contender->bulk("STREAM " + QByteArray::number(bytes) + '\n', bytes);
        } else {
            for (int i = 0; i < options.count && ok; ++i)
                ok = contender->query("DATA? 16\n", reply);
        }
        contender->close();
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "no contender named %s\n", options.syscallsOf.constData());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // QSerialPort's notifiers want one
    Options options;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString &option = arguments[i];
        const QString &value = arguments[i + 1];
        if (option == QLatin1String("--rounds"))
            options.rounds = value.toInt();
        else if (option == QLatin1String("--queries"))
            options.queries = value.toInt();
        else if (option == QLatin1String("--bulk-rounds"))
            options.bulkRounds = value.toInt();
        else if (option == QLatin1String("--bulk-mib"))
            options.bulkBytes = value.toLongLong() << 20;
        else if (option == QLatin1String("--syscalls"))
            options.syscallsOf = value.toLocal8Bit();
        else if (option == QLatin1String("--device"))
            options.device = value;
        else if (option == QLatin1String("--count"))
            options.count = value.toInt();
        else if (option == QLatin1String("--work"))
            options.work = value.toLocal8Bit();
    }
    if (!options.syscallsOf.isEmpty())
        return runForSyscalls(options);
    if (options.rounds < 1 || options.queries < 1 || options.bulkRounds < 1 || options.bulkBytes < 1) {
        std::fprintf(stderr, "usage: visacomm-bench [--rounds N] [--queries N] [--bulk-rounds N] [--bulk-mib N]\n");
        return 2;
    }

    QProcess responder;
    QString device;
    if (!startResponder(responder, device)) {
        std::fprintf(stderr, "the simulated instrument did not start\n");
        return 1;
    }
    std::printf("responder: simulated instrument on %s, in its own process\n", qPrintable(device));
    pin(responder.processId());
    int status = runQueries(options, device);
    if (status == 0)
        status = countAllocations(device);
    responder.terminate();
    responder.waitForFinished();
    return status;
}
