// SPDX-License-Identifier: MIT
// visacomm-soak: a long run of queries against one instrument, reopening
// it now and then, that prints resident memory and open descriptors at the
// start and the end.
//
//   visacomm-soak [--queries N] [--reopen-every N] [--check [--max-growth KiB]] [RESOURCE]
//
// Without a resource it asks a simulated instrument of its own. --check
// makes it fail when a reply is wrong, a descriptor is left open, or
// resident memory grew by more than --max-growth KiB (2048; a sanitizer's
// quarantine grows by design, so those builds pass -1: not checked).
#include <visaserialold.h>

#include "siminstrument.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

} // namespace

int main(int argc, char **argv)
{
    long queries = 1000000;
    long reopenEvery = 10000;
    bool check = false;
    long maxGrowthKiB = 2048;
    QString resource;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--queries") && i + 1 < argc)
            queries = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--reopen-every") && i + 1 < argc)
            reopenEvery = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--check"))
            check = true;
        else if (!std::strcmp(argv[i], "--max-growth") && i + 1 < argc)
            maxGrowthKiB = std::atol(argv[++i]);
        else if (argv[i][0] != '-')
            resource = QString::fromLocal8Bit(argv[i]);
        else {
            std::fprintf(stderr,
                         "usage: visacomm-soak [--queries N] [--reopen-every N] [--check [--max-growth KiB]] "
                         "[RESOURCE]\n");
            return 2;
        }
    }
    if (queries < 1 || reopenEvery < 1) {
        std::fprintf(stderr, "visacomm-soak: --queries and --reopen-every take positive numbers\n");
        return 2;
    }

    SimulatedInstrument simulated;
    if (resource.isEmpty()) {
        std::string error;
        if (!simulated.start(&error)) {
            std::fprintf(stderr, "visacomm-soak: %s\n", error.c_str());
            return 1;
        }
        resource = QString::fromStdString(simulated.resourceName());
    }

    VISASerialOld serial;
    if (!serial.open(resource)) {
        std::fprintf(stderr, "visacomm-soak: cannot open %s\n", qPrintable(resource));
        return 1;
    }
    QByteArray reply;
    serial.readData("*IDN?\n", reply); // warm up before the first reading
    const long startKiB = residentKiB();
    const int startDescriptors = openDescriptors();
    std::printf("start: %ld queries on %s, resident %ld KiB, %d open descriptors\n", queries,
                qPrintable(resource), startKiB, startDescriptors);
    std::fflush(stdout);

    long wrong = 0;
    QElapsedTimer timer;
    timer.start();
    for (long i = 1; i <= queries; ++i) {
        const QByteArray text = QByteArray::number(qlonglong(i));
        if (serial.readData("ECHO " + text + '\n', reply) != text.size() + 1 || reply != text + '\n')
            ++wrong;
        if (i % reopenEvery == 0) {
            serial.close();
            if (!serial.open(resource)) {
                std::fprintf(stderr, "visacomm-soak: reopening failed after %ld queries\n", i);
                return 1;
            }
        }
    }
    const double seconds = double(timer.nsecsElapsed()) * 1e-9;
    // Read with the object open and used, as at the start: a session makes
    // its wake-up descriptor when it first waits.
    serial.readData("*IDN?\n", reply);
    const long endKiB = residentKiB();
    const int endDescriptors = openDescriptors();
    serial.close();
    std::printf(
        "end: %ld wrong replies, %.0f queries/s, resident %ld KiB (%+ld), %d open descriptors (%+d)\n", wrong,
        double(queries) / seconds, endKiB, endKiB - startKiB, endDescriptors,
        endDescriptors - startDescriptors);
    const bool grewTooMuch = maxGrowthKiB >= 0 && endKiB - startKiB > maxGrowthKiB;
    if (check && (wrong || endDescriptors != startDescriptors || grewTooMuch))
        return 1;
    return wrong ? 1 : 0;
}
