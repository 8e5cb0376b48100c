// SPDX-License-Identifier: MIT
// Puts visacomm beside a raw termios loop and QSerialPort, with simulated
// instruments answering from a process of their own, and prints what each
// costs a user: round trips and their tail, CPU per query, queries per
// second across sessions, open + close, memory per open session, the
// layer's call path across threads, bulk throughput and heap allocations.
//
//   visacomm-bench [--rounds N] [--queries N] [--latency-dir DIR] [--quick]
//                  [--only single|openclose|bulk|allocations|shared|cpu|callpath|concurrency|sockets|vxi11]
//   visacomm-bench --syscalls CONTENDER --device PATH --count N [--work query|bulk|openclose]
//   visacomm-bench --syscalls visacomm|libtirpc --device TCPIP::127.0.0.1::INSTR --count N --work vxi11
//   visacomm-bench --respond N --cpus LIST [--tcp|--vxi11]  (the responder, started by the benchmark)
#include "allocationcounter.h"
#include "contenders.h"
#include "processors.h"
#include "responder.h"
#include "sections.h"

#include <visa.h>
#include <visaserialold.h>

#include <QCoreApplication>

#include <cstdio>

namespace {

// Runs the benchmark in one of three ways that main picks from the arguments: as the responder
// process, as bare work for one contender, or as the full set of measurements. In the last, run
// divides the processors, starts a simulated instrument for the sections that need one, pins this
// thread beside it and calls the sections in a fixed order until one returns a status other than
// 0. countAllocations is one of these sections; it runs the same exchange through the class and
// through the VISA layer alone, so that the layer's share of the allocations shows.
int countAllocations(const QString &device)
{
    const int calls = 1000;
    const QByteArray cmd = "DATA? 255\n";
    VISASerialOld serial;
    if (!serial.open(QStringLiteral("ASRL") + device + QStringLiteral("::INSTR")))
        return 1;
    QByteArray reply;
    // One exchange before counting starts, so that what is allocated on first use, such as room
    // for the reply, does not count.
    serial.readData(cmd, reply);
    allocations::start();
    for (int i = 0; i < calls; ++i)
        serial.readData(cmd, reply);
    // Stopped before close, whose own work is no part of an exchange.
    const unsigned long perLibrary = allocations::stop();
    serial.close();

    // The same exchange straight through a copy of the built-in layer.
    ViSession rm = VI_NULL, vi = VI_NULL;
    const QByteArray name = "ASRL" + device.toLocal8Bit() + "::INSTR";
    if (viOpenDefaultRM(&rm) < VI_SUCCESS || viOpen(rm, name.constData(), VI_NULL, 0, &vi) < VI_SUCCESS)
        return 1;
    // On the stack and as large as the reply asked for, so this loop adds no allocation of its own
    // to the layer's.
    ViByte buffer[255];
    ViUInt32 count = 0;
    allocations::start();
    for (int i = 0; i < calls; ++i) {
        viWrite(vi, reinterpret_cast<ViConstBuf>(cmd.constData()), ViUInt32(cmd.size()), &count);
        viRead(vi, buffer, sizeof buffer, &count);
    }
    // start sets the counter back to 0, so this figure stands alone and does not include the first
    // loop's. 2000 allocations in 1000 exchanges print as 2.00.
    const unsigned long perLayer = allocations::stop();
    viClose(rm);
    std::printf(
        "\nheap allocations per readData with a 255-byte reply: %.2f (of them in the VISA layer: %.2f)\n",
        double(perLibrary) / calls, double(perLayer) / calls);
    return 0;
}

// Only the work itself, for counting system calls from outside: count
// queries, count MiB of bulk, count open + close cycles, or count VXI-11
// queries.
int runForSyscalls(const QByteArray &contenderName, const QString &device, const QByteArray &work, int count)
{
    if (work == "vxi11") {
#ifdef VISACOMM_BENCH_VXI11
        return queryVxi11ForSyscalls(contenderName, device.toLatin1(), count);
#else
        std::fprintf(stderr, "built without VXI-11\n");
        return 2;
#endif
    }
    for (auto &contender : makeContenders()) {
        if (contenderName != contender->name())
            continue;
        bool ok = true;
        if (work == "openclose") {
            for (int i = 0; i < count && ok; ++i) {
                ok = contender->open(device);
                contender->close();
            }
            return ok ? 0 : 1;
        }
        if (!contender->open(device))
            return 1;
        QByteArray reply;
        if (work == "bulk") {
            const qint64 bytes = qint64(count) << 20;
            ok = contender->bulk("STREAM " + QByteArray::number(bytes) + '\n', bytes);
        } else {
            for (int i = 0; i < count && ok; ++i)
                ok = contender->query("DATA? 16\n", reply);
        }
        contender->close();
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "no contender named %s\n", contenderName.constData());
    return 2;
}

// Half the processors for the clients, the other half for the responders;
// the single-session parts use one of each.
void splitProcessors(RunOptions &options)
{
    options.allCpus = processors::allowed();
    const std::vector<int> &all = options.allCpus;
    // With a single processor there is nothing to divide, so both sides share it. Later code takes
    // front() of both lists, which needs at least one entry in each.
    if (all.size() < 2) {
        options.clientCpus = options.responderCpus = all;
        return;
    }
    // An odd one goes to the responders: 8 processors are split 4 and 4, 7 are split 3 and 4.
    const std::size_t half = all.size() / 2;
    options.clientCpus.assign(all.begin(), all.begin() + std::ptrdiff_t(half));
    options.responderCpus.assign(all.begin() + std::ptrdiff_t(half), all.end());
}

int run(RunOptions &options, const QString &only)
{
    splitProcessors(options);
    const auto wanted = [&only](const char *part) { return only.isEmpty() || only == QLatin1String(part); };
    int status = 0;
    if (wanted("single") || wanted("openclose") || wanted("bulk") || wanted("allocations")
        || wanted("shared")) {
        Responder responder;
        const std::vector<int> responderCpu{options.responderCpus.front()};
        if (!responder.start(1, responderCpu)) {
            std::fprintf(stderr, "the simulated instrument did not start\n");
            return 1;
        }
        const QString device = responder.devices().front();
        processors::pinThisThread({options.clientCpus.front()});
        std::printf(
            "one session: the benchmark on processor %d; the simulated instrument on %s in a process of "
            "its own, pinned with every thread to processor %d\n",
            options.clientCpus.front(), qPrintable(device), responderCpu.front());
        if (wanted("single"))
            status = measureSingleSession(options, device);
        if (status == 0 && wanted("openclose"))
            status = measureOpenClose(options, device);
        if (status == 0 && wanted("bulk"))
            status = measureBulk(options, device);
        if (status == 0 && wanted("allocations"))
            status = countAllocations(device);
        if (status == 0 && wanted("shared"))
            status = measureSharedSessions(options, device);
        processors::pinThisThread(options.allCpus);
    }
    if (status == 0 && wanted("cpu")) {
        Responder responder;
        const std::vector<int> responderCpu{options.responderCpus.front()};
        if (!responder.start(int(makeContenders().size()), responderCpu)) {
            std::fprintf(stderr, "the simulated instruments did not start\n");
            return 1;
        }
        processors::pinThisThread({options.clientCpus.front()});
        std::printf("\none port per contender: the benchmark on processor %d, the simulated instruments in a "
                    "process of their own, pinned with every thread to processor %d\n",
                    options.clientCpus.front(), responderCpu.front());
        status = measureCpuPerQuery(options, responder.devices());
        processors::pinThisThread(options.allCpus);
    }
    if (status == 0 && wanted("callpath"))
        status = measureCallPath(options);
    if (status == 0 && wanted("concurrency")) {
        Responder responder;
        if (!responder.start(64, options.responderCpus)) {
            std::fprintf(stderr, "the simulated instruments did not start\n");
            return 1;
        }
        status = measureConcurrency(options, responder.devices());
    }
    if (status == 0 && wanted("sockets"))
        status = measureSockets(options);
#ifdef VISACOMM_BENCH_VXI11
    // Only when asked for by name: its server registers with the
    // portmapper, which bench/run gives it in a network namespace.
    if (status == 0 && only == QLatin1String("vxi11"))
        status = measureVxi11(options);
#endif
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // QSerialPort's notifiers want one
    RunOptions options;
    QByteArray syscallsOf;
    QString device;
    QByteArray work = "query";
    int count = 0;
    QString only;
    int respondWith = 0;
    std::vector<int> respondOn;
    bool respondOnSockets = false;
    bool respondOnVxi11 = false;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &option = arguments[i];
        const QString value = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        bool takesValue = true;
        if (option == QLatin1String("--rounds"))
            options.rounds = value.toInt();
        else if (option == QLatin1String("--queries"))
            options.queries = value.toInt();
        else if (option == QLatin1String("--latency-dir"))
            options.latencyDirectory = value;
        else if (option == QLatin1String("--only"))
            only = value;
        else if (option == QLatin1String("--syscalls"))
            syscallsOf = value.toLocal8Bit();
        else if (option == QLatin1String("--device"))
            device = value;
        else if (option == QLatin1String("--count"))
            count = value.toInt();
        else if (option == QLatin1String("--work"))
            work = value.toLocal8Bit();
        else if (option == QLatin1String("--respond"))
            respondWith = value.toInt();
        else if (option == QLatin1String("--cpus"))
            respondOn = processors::parse(value.toStdString());
        else if (option == QLatin1String("--tcp")) {
            respondOnSockets = true;
            takesValue = false;
        } else if (option == QLatin1String("--vxi11")) {
            respondOnVxi11 = true;
            takesValue = false;
        } else if (option == QLatin1String("--quick")) {
            // A smoke run: every part, a few rounds each.
            options.rounds = 3;
            options.queries = 100;
            options.concurrencyRounds = 1;
            options.concurrencySeconds = 0.05;
            options.openRounds = 1;
            options.openCycles = 20;
            options.idleSessions = 100;
            options.bulkRounds = 1;
            options.bulkBytes = 1 << 20;
            options.cpuBlocks = 10;
            takesValue = false;
        } else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(option));
            return 2;
        }
        if (takesValue)
            ++i;
    }
    if (respondWith > 0)
        return respond(respondWith, respondOn, respondOnSockets, respondOnVxi11);
    if (!syscallsOf.isEmpty())
        return runForSyscalls(syscallsOf, device, work, count);
    if (options.rounds < 1 || options.queries < 1) {
        std::fprintf(stderr,
                     "usage: visacomm-bench [--rounds N] [--queries N] [--latency-dir DIR] [--quick]\n");
        return 2;
    }
    return run(options, only);
}
