// SPDX-License-Identifier: MIT
// Faults on the line: instruments that hang up, trickle, flood, answer
// late, and a process that is interrupted all the time.
#include <visaserialold.h>

#include "portwait.h"
#include "siminstrument.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> signalsSeen{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted from a signal handler");

void countSignal(int)
{
    const int savedErrno = errno;
    signalsSeen.fetch_add(1, std::memory_order_relaxed);
    errno = savedErrno;
}

} // namespace

class tst_Faults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void hangUpInTheMiddleOfAReply();
    void hangUpInTheMiddleOfALongWrite();
    void tricklingReplyArrivesInOneRead();
    void burstBeyondTheReceiveBufferLosesNothing();
    void lateReplyIsWhatTheNextReadReturns();
    void timerSignalsCauseNoFailure();
    void closeFromAnotherThreadEndsAWaitingQuery();

private:
    QString resource() const { return QString::fromStdString(m_instrument.resourceName()); }
    void expectBackUnderTheSameName();

    QTemporaryDir m_dir;
    SimulatedInstrument m_instrument;
    VISASerialOld m_serial;
};

void tst_Faults::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Named through a link, as /dev/serial/by-id names a USB adapter, so
    // that it keeps its name when it comes back.
    m_instrument.setLinkPath(m_dir.filePath(QStringLiteral("ttyINSTRUMENT")).toStdString());
    std::string error;
    QVERIFY2(m_instrument.start(&error), error.c_str());
}

void tst_Faults::cleanup()
{
    m_serial.close();
    m_serial.setTimeout(2000);
}

void tst_Faults::expectBackUnderTheSameName()
{
    QVERIFY(m_instrument.restart());
    VISASerialOld fresh;
    QVERIFY(fresh.open(resource()));
    QByteArray reply;
    QCOMPARE(fresh.readData("*IDN?\n", reply), 36);
    fresh.close();
}

void tst_Faults::hangUpInTheMiddleOfAReply()
{
    // A time-out far beyond the bound below: only noticing the hang-up can pass.
    m_serial.setTimeout(20000);
    QVERIFY(m_serial.open(resource()));
    QByteArray reply("stale");
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(m_serial.readData("HANGUP 12\n", reply), -1);
    QVERIFY(timer.elapsed() < 10000); // noticed at once, not at the time-out
    QVERIFY(reply.isNull());
    QCOMPARE(m_serial.readData("*IDN?\n", reply), -1);
    m_serial.close();
    QVERIFY(!m_serial.actived());
    expectBackUnderTheSameName();
}

void tst_Faults::hangUpInTheMiddleOfALongWrite()
{
    m_serial.setTimeout(20000);
    QVERIFY(m_serial.open(resource()));
    // Started before the command, so the 150 ms before the hang-up all fall inside it.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(m_serial.write("STALLHANGUP 150\n"));
    // Far more than the terminal queues: the write is still going when the line drops.
    QVERIFY(!m_serial.write(QByteArray(8 << 20, 'w')));
    // Not before the hang-up, and long before the write's time-out.
    QVERIFY(timer.elapsed() >= 100 && timer.elapsed() < 10000);
    m_serial.close();
    expectBackUnderTheSameName();
}

void tst_Faults::tricklingReplyArrivesInOneRead()
{
    QVERIFY(m_serial.open(resource()));
    const QByteArray text = "one-byte-per-millisecond-trickle-0123456";
    QByteArray reply;
    // As many pieces as bytes, a millisecond apart.
    QCOMPARE(m_serial.readData("SPLIT 41 1 " + text + '\n', reply), 41);
    QCOMPARE(reply, text + '\n');
}

void tst_Faults::burstBeyondTheReceiveBufferLosesNothing()
{
    const int lines = 3000; // 36 000 bytes in one write, many times any buffer
    QVERIFY(m_serial.open(resource()));
    QByteArray reply;
    QCOMPARE(m_serial.readData("LINES " + QByteArray::number(lines) + '\n', reply), 12);
    QCOMPARE(reply, QByteArray("LINE 000001\n"));
    for (int i = 2; i <= lines; ++i) {
        QCOMPARE(m_serial.read(reply, 255), 12);
        QCOMPARE(reply, "LINE " + QByteArray::number(i).rightJustified(6, '0') + '\n');
    }
    m_serial.close();
    m_serial.setTimeout(100);
    QVERIFY(m_serial.open(resource()));
    QCOMPARE(m_serial.read(reply, 255), -1); // and nothing more
}

void tst_Faults::lateReplyIsWhatTheNextReadReturns()
{
    m_serial.setTimeout(100);
    QVERIFY(m_serial.open(resource()));
    QByteArray reply;
    // The instrument answers only once it has the next 12 bytes, so this
    // read times out whatever the machine's speed.
    QCOMPARE(m_serial.readData("ECHORAW 12\n", reply), -1);
    QVERIFY(m_serial.write("late answer\n"));
    // The reply now comes after the time-out: a later read returns it whole.
    int received = -1;
    QElapsedTimer timer;
    timer.start();
    while ((received = m_serial.read(reply, 255)) < 0 && timer.elapsed() < 30000) { }
    QCOMPARE(received, 12);
    QCOMPARE(reply, QByteArray("late answer\n"));
}

void tst_Faults::timerSignalsCauseNoFailure()
{
    QVERIFY(m_serial.open(resource()));
    struct sigaction action = {};
    action.sa_handler = countSignal; // no SA_RESTART: every slow call is interrupted
    QCOMPARE(sigaction(SIGALRM, &action, nullptr), 0);
    const itimerval every100us = {{0, 100}, {0, 100}};
    QCOMPARE(setitimer(ITIMER_REAL, &every100us, nullptr), 0);
    signalsSeen = 0;

    int failures = 0;
    QByteArray reply;
    for (int i = 0; i < 10000; ++i) {
        const QByteArray text = "query-" + QByteArray::number(i);
        if (m_serial.readData("ECHO " + text + '\n', reply) != text.size() + 1 || reply != text + '\n')
            ++failures;
    }
    const itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    // Ignored from here on: a signal still pending from the timer (valgrind
    // delivers late) must not end the process with the default action.
    signal(SIGALRM, SIG_IGN);
    QCOMPARE(failures, 0);
    QVERIFY2(signalsSeen > 1000, QByteArray::number(signalsSeen.load()).constData());
}

void tst_Faults::closeFromAnotherThreadEndsAWaitingQuery()
{
    // A host cancels a long read by closing the object from another thread.
    m_serial.setTimeout(ULONG_MAX); // no time-out at all
    QVERIFY(m_serial.open(resource()));
    std::atomic<long> readerThread{0};
    std::atomic<int> received{0};
    std::thread reader([&] {
        readerThread = currentThreadId();
        QByteArray reply;
        received = m_serial.readData("SILENT\n", reply);
    });
    // Closed only once the query waits, so that the object is not changed
    // under a call still on its way to VISA.
    QTRY_VERIFY_WITH_TIMEOUT(readerThread && waitsForThePort(readerThread), 30000);
    m_serial.close();
    // The port is let go at once: another object opens and uses it.
    VISASerialOld next;
    QVERIFY(next.open(resource()));
    reader.join();
    QCOMPARE(received.load(), -1);
    QByteArray reply;
    QVERIFY(next.readData("*IDN?\n", reply) > 0);
    QVERIFY(reply.startsWith("VISACOMM"));
    next.close();
}

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
