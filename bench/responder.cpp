// SPDX-License-Identifier: MIT
#include "responder.h"

#include "processors.h"
#include "siminstrument.h"
#ifdef VISACOMM_BENCH_VXI11
#include "vxi11instrument.h"
#endif

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

// Runs simulated instruments in a child copy of this executable, joined to the parent by pipes.
// The parent builds the command line, starts the child and takes one device name from each line it
// prints; the child pins itself, starts the instruments, prints their names and then blocks on its
// standard input. When stop() closes that input, the child reports its CPU cost and exits. The
// parent waits for an agreed number of lines, so a sockets start must ask for exactly one
// instrument: the child prints a single line then.
bool Responder::start(int instruments, const std::vector<int> &cpus, bool sockets)
{
    QStringList arguments{QStringLiteral("--respond"), QString::number(instruments), QStringLiteral("--cpus"),
                          QString::fromStdString(processors::format(cpus))};
    if (sockets)
        arguments << QStringLiteral("--tcp");
    return start(arguments, instruments);
}

bool Responder::startVxi11(const std::vector<int> &cpus)
{
    // The count of 1 is not read by the VXI-11 branch of respond(), but main() enters respond()
    // only for a count above zero.
    return start({QStringLiteral("--respond"), QStringLiteral("1"), QStringLiteral("--cpus"),
                  QString::fromStdString(processors::format(cpus)), QStringLiteral("--vxi11")},
                 1);
}

bool Responder::start(const QStringList &arguments, int lines)
{
    m_process.setProgram(QCoreApplication::applicationFilePath());
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    while (m_devices.size() < lines) {
        // Several names can arrive in one read, so buffered lines are taken before waiting again;
        // the 10 s limit holds for each wait, not for the whole start.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(10000))
            return false;
        while (m_process.canReadLine())
            m_devices << QString::fromLocal8Bit(m_process.readLine().trimmed());
    }
    return true;
}

void Responder::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // the child answers until its input ends
    if (!m_process.waitForFinished(10000)) {
        // A child that outlasts the wait is killed, and the second wait reaps it.
        m_process.kill();
        m_process.waitForFinished();
    }
    m_devices.clear();
}

int respond(int instruments, const std::vector<int> &cpus, bool sockets, bool vxi11)
{
    // Before any thread starts, so that all inherit it.
    if (!processors::pinThisThread(cpus))
        std::fprintf(stderr, "responder: could not pin to processors %s\n", processors::format(cpus).c_str());
#ifdef VISACOMM_BENCH_VXI11
    if (vxi11) {
        SimulatedVxi11Instrument served;
        std::string error;
        if (!served.start(&error))
            return 1;
        std::printf("%s\n", served.resourceName().c_str());
        // Standard output is a pipe here and so fully buffered; without the flush the parent would
        // wait for a name still held in this process.
        std::fflush(stdout);
        char ignored[64];
        while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) { }
        return 0;
    }
#else
    if (vxi11)
        return 1;
#endif
    std::vector<std::unique_ptr<SimulatedInstrument>> running;
    SimulatedSocketInstrument listening;
    if (sockets) {
        std::string error;
        if (!listening.start(&error)) {
            std::fprintf(stderr, "responder: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", listening.resourceName().c_str());
        // The loop below then starts no terminal instruments beside the socket one.
        instruments = 0;
    }
    for (int i = 0; i < instruments; ++i) {
        running.emplace_back(new SimulatedInstrument);
        std::string error;
        if (!running.back()->start(&error)) {
            std::fprintf(stderr, "responder: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", running.back()->devicePath().c_str());
    }
    std::fflush(stdout);
    const auto cpuSeconds = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    };
    // Read after the instruments have started, so their setup is not charged to the replies.
    const double before = cpuSeconds();
    char ignored[64];
    while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) { }
    // What answering cost, so that a reader sees how little of each round
    // trip is the responder's.
    std::uint64_t replies = sockets ? listening.replies() : 0;
    for (const auto &instrument : running)
        replies += instrument->replies();
    if (replies > 0)
        std::fprintf(stderr, "  (the responder: %.2f us of CPU per reply, over %llu replies)\n",
                     (cpuSeconds() - before) * 1e6 / double(replies),
                     static_cast<unsigned long long>(replies));
    return 0;
}
