// SPDX-License-Identifier: MIT
// The shipped library with its built-in VISA, against the simulated
// instrument on a pseudo-terminal.
#include <visaserialold.h>

#include "siminstrument.h"

#include <QElapsedTimer>
#include <QtTest>

// Drives a VISASerialOld through open, write, read and close against a simulated instrument and
// compares byte counts, reply text and timing. One instrument is started before the first test and
// shared, except by the hang-up test, which runs its own. The shared serial object is opened
// inside the tests and afterwards closed and put back to 9600 baud and a 2000 ms time-out, so no
// test depends on settings left by another. Byte counts include the line feed that ends a reply,
// and a failed read returns -1.
class tst_Integration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void queryEndToEnd();
    void openSetsTheLine_data();
    void openSetsTheLine();
    void longReplyIsReadIn255ByteSteps();
    void burstIsReadOneReplyAtATime();
    void splitReplyArrivesWhole();
    void silenceFailsAfterTheTimeOut();
    void binaryBytesPassUnchanged();
    void hangUpMidSession();
    void secondObjectSharesAHeldPort();

private:
    QString resource() const { return QString::fromStdString(m_instrument.resourceName()); }
    SimulatedInstrument m_instrument;
    VISASerialOld m_serial;
};

// A failed check here makes Qt Test skip the test functions, so none of them runs without an
// instrument.
void tst_Integration::initTestCase()
{
    std::string error;
    QVERIFY2(m_instrument.start(&error), error.c_str());
}

// Runs after each test function and data row, even when a failed check left the function early, so
// the port is let go before the next open.
void tst_Integration::cleanup()
{
    m_serial.close();
    m_serial.setBaudrate(9600);
    m_serial.setTimeout(2000);
}

void tst_Integration::queryEndToEnd()
{
    QVERIFY(m_serial.open(resource()));
    QVERIFY(m_serial.actived());
    QByteArray reply;
    QCOMPARE(m_serial.readData("*IDN?\n", reply), 36);
    QCOMPARE(reply, QByteArray("VISACOMM,SIMULATED INSTRUMENT,0,1.0\n"));
    m_serial.close();
    QVERIFY(!m_serial.actived());
}

void tst_Integration::openSetsTheLine_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("reopenBaud");
    // A baud of 0 leaves the rate untouched before the first open. The two rates differ in each
    // row, here 9600 and then 115200, so a rate that does not change on reopening is noticed.
    QTest::newRow("default") << 0 << 115200;
    QTest::newRow("19200") << 19200 << 4800;
    QTest::newRow("non-standard") << 250000 << 9600;
}

void tst_Integration::openSetsTheLine()
{
    QFETCH(int, baud);
    QFETCH(int, reopenBaud);
    if (baud)
        m_serial.setBaudrate(baud);
    const QByteArray expected = QByteArray::number(baud ? baud : 9600) + ",8,N,1\n";
    QVERIFY(m_serial.open(resource()));
    QByteArray reply;
    QVERIFY(m_serial.readData("LINE?\n", reply) > 0);
    QCOMPARE(reply, expected);

    // A new setting reaches the line only with the next open.
    m_serial.setBaudrate(reopenBaud);
    QVERIFY(m_serial.readData("LINE?\n", reply) > 0);
    QCOMPARE(reply, expected);
    m_serial.close();
    QVERIFY(m_serial.open(resource()));
    QVERIFY(m_serial.readData("LINE?\n", reply) > 0);
    QCOMPARE(reply, QByteArray::number(reopenBaud) + ",8,N,1\n");
}

void tst_Integration::longReplyIsReadIn255ByteSteps()
{
    QVERIFY(m_serial.open(resource()));
    QByteArray reply;
    // The reply is 299 letters and a line feed. readData() stops at 255 bytes, and the other 45
    // must still be there for read().
    QCOMPARE(m_serial.readData("DATA? 300\n", reply), 255);
    QCOMPARE(reply.left(3), QByteArray("ABC"));
    QByteArray rest;
    QCOMPARE(m_serial.read(rest, 255), 45);
    QVERIFY(rest.endsWith('\n'));
    // The letters run on across the seam, 'U' at index 254 and 'V' at 255, so a byte lost or
    // repeated between the two reads breaks the comparison.
    QCOMPARE(reply + rest, [] {
        QByteArray all;
        for (int i = 0; i < 299; ++i)
            all += char('A' + i % 26);
        return all + '\n';
    }());
}

void tst_Integration::burstIsReadOneReplyAtATime()
{
    QVERIFY(m_serial.open(resource()));
    QByteArray reply;
    // One command brings two replies. The query ends at the first line feed and must leave "2.25"
    // for the plain read.
    QCOMPARE(m_serial.readData("BURST 1.5 2.25\n", reply), 4);
    QCOMPARE(reply, QByteArray("1.5\n"));
    QCOMPARE(m_serial.read(reply, 255), 5);
    QCOMPARE(reply, QByteArray("2.25\n"));
}

void tst_Integration::splitReplyArrivesWhole()
{
    QVERIFY(m_serial.open(resource()));
    QByteArray reply;
    // Four pieces 30 ms apart stay far inside the 2000 ms time-out; a pause between pieces must
    // not end the read.
    QCOMPARE(m_serial.readData("SPLIT 4 30 pieces-of-a-reply\n", reply), 18);
    QCOMPARE(reply, QByteArray("pieces-of-a-reply\n"));
}

void tst_Integration::silenceFailsAfterTheTimeOut()
{
    m_serial.setTimeout(300);
    QVERIFY(m_serial.open(resource()));
    // Filled beforehand, so the null check below shows that the failed query clears the reply.
    QByteArray reply("stale");
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(m_serial.readData("SILENT\n", reply), -1);
    const qint64 elapsed = timer.elapsed();
    QVERIFY(reply.isNull());
    // Short of the 2000 ms default, with room for a busy machine.
    QVERIFY2(elapsed >= 300 && elapsed < 1800, QByteArray::number(elapsed).constData());
    // The connection carries on after a time-out.
    QCOMPARE(m_serial.readData("ECHO still here\n", reply), 11);
}

void tst_Integration::binaryBytesPassUnchanged()
{
    QVERIFY(m_serial.open(resource()));
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    // Reads end at the line feed (byte 10); the rest is read by count.
    QByteArray first;
    QCOMPARE(m_serial.readData("BYTES?\n", first), 11);
    QByteArray second;
    // Bytes 0 to 10 are gone, which leaves 256 - 11 = 245. No second line feed follows, so only
    // the exact count ends this read.
    QCOMPARE(m_serial.read(second, 245), 245);
    QCOMPARE(first + second, all);

    QVERIFY(m_serial.write("ECHORAW 256\n" + all));
    // Room for 256 bytes changes nothing: the line feed still ends the read after 11.
    QCOMPARE(m_serial.read(first, 256), 11);
    QCOMPARE(m_serial.read(second, 245), 245);
    QCOMPARE(first + second, all);
}

void tst_Integration::hangUpMidSession()
{
    // A separate instrument, because the shared one has to stay on the line for the other tests.
    SimulatedInstrument leaving;
    QVERIFY(leaving.start());
    VISASerialOld serial;
    QVERIFY(serial.open(QString::fromStdString(leaving.resourceName())));
    QByteArray reply("stale");
    QCOMPARE(serial.readData("HANGUP 10\n", reply), -1);
    QVERIFY(reply.isNull());
    // After the hang-up the object is still open, yet writes and reads must fail until it is
    // closed.
    QVERIFY(!serial.write("*IDN?\n"));
    QCOMPARE(serial.read(reply, 255), -1);
    serial.close();
    QVERIFY(!serial.actived());
}

void tst_Integration::secondObjectSharesAHeldPort()
{
    QVERIFY(m_serial.open(resource()));
    VISASerialOld second;
    QVERIFY(second.open(resource()));
    QByteArray reply;
    QCOMPARE(m_serial.readData("ECHO first\n", reply), 6);
    QCOMPARE(second.readData("ECHO second\n", reply), 7);
    m_serial.close();
    // Closing the first object must not take the port from the second, whose query still gets its
    // 6 bytes.
    QCOMPARE(second.readData("ECHO alone\n", reply), 6);
    second.close();
}

QTEST_GUILESS_MAIN(tst_Integration)
#include "tst_integration.moc"
