// SPDX-License-Identifier: MIT
// Many instruments driven from many threads at once, with others opening
// and closing beside them: every reply reaches the object that asked for
// it, and no descriptor is left behind.
#include <visaserialold.h>

#include "siminstrument.h"

#include <QDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Each open descriptor is an entry in this directory. The number itself means little; the test
// compares a count taken before the threads start with one taken after they end.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

} // namespace

class tst_Threads : public QObject
{
    Q_OBJECT

private slots:
    void queriesAndChurnInParallel();
};

void tst_Threads::queriesAndChurnInParallel()
{
    const int queryThreads = 8;
    const int queriesEach = 10000;
    const int churnThreads = 4;
    const int churnEach = 1000;

    // One instrument per thread, 8 + 4 = 12, so no two threads share a port. The first eight serve
    // the queries, indexes 8 to 11 the churn.
    std::vector<std::unique_ptr<SimulatedInstrument>> instruments;
    for (int i = 0; i < queryThreads + churnThreads; ++i) {
        instruments.emplace_back(new SimulatedInstrument);
        QVERIFY(instruments.back()->start());
    }
    // Taken once the instruments run and before a session is opened, so the instruments' own
    // descriptors stand in both counts.
    const int descriptorsBefore = openDescriptors();

    // The workers only count. The checks wait until after the joins, because a failing QCOMPARE
    // merely returns from the function it stands in.
    std::atomic<int> wrongReplies{0};
    std::atomic<int> failedCalls{0};
    std::atomic<int> queriesDone{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < queryThreads; ++t) {
        const QString name = QString::fromStdString(instruments[std::size_t(t)]->resourceName());
        // The index and the name are copied, as both end with this loop pass; the counters are
        // taken by reference and outlive the joins.
        threads.emplace_back([&, t, name] {
            VISASerialOld serial;
            // Twelve threads on a busy machine: a reply may be slow, never lost.
            serial.setTimeout(10000);
            if (!serial.open(name)) {
                ++failedCalls;
                return;
            }
            QByteArray reply;
            for (int i = 0; i < queriesEach; ++i) {
                // Thread and query number make each text unique, as in "thread-3-query-17", so a
                // reply meant for another thread or an earlier query counts as wrong.
                const QByteArray text = "thread-" + QByteArray::number(t) + "-query-" + QByteArray::number(i);
                const int received = serial.readData("ECHO " + text + '\n', reply);
                if (received < 0)
                    ++failedCalls;
                else if (reply != text + '\n')
                    ++wrongReplies;
                else
                    ++queriesDone;
            }
            serial.close();
        });
    }
    for (int t = 0; t < churnThreads; ++t) {
        const QString name =
            QString::fromStdString(instruments[std::size_t(queryThreads + t)]->resourceName());
        threads.emplace_back([&, t, name] {
            for (int i = 0; i < churnEach; ++i) {
                // A new object each pass gives 4 x 1000 open and close cycles beside the running
                // queries.
                VISASerialOld serial;
                serial.setTimeout(10000);
                if (!serial.open(name)) {
                    ++failedCalls;
                    continue;
                }
                const QByteArray text = "churn-" + QByteArray::number(t) + '-' + QByteArray::number(i);
                QByteArray reply;
                if (serial.readData("ECHO " + text + '\n', reply) < 0)
                    ++failedCalls;
                else if (reply != text + '\n')
                    ++wrongReplies;
                serial.close();
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    QCOMPARE(failedCalls.load(), 0);
    QCOMPARE(wrongReplies.load(), 0);
    // 8 x 10000 = 80000 right replies.
    QCOMPARE(queriesDone.load(), queryThreads * queriesEach);
    QCOMPARE(openDescriptors(), descriptorsBefore);
    qInfo("%d threads x %d queries and %d threads x %d open/query/close, all replies right", queryThreads,
          queriesEach, churnThreads, churnEach);
}

QTEST_GUILESS_MAIN(tst_Threads)
#include "tst_threads.moc"
