// SPDX-License-Identifier: MIT
// What a host may get wrong: calls in the wrong state, odd counts, names
// and settings. Each has a clear result, and nothing crashes or changes a
// file.
#include <visaserialold.h>

#include "siminstrument.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <limits>
#include <thread>

namespace {

// The three ways an object can be without a session. The handles start at zero in the first, are
// reset by close() in the second and by open() itself in the third, so each path needs its own
// rows.
enum class State { NeverOpened, Closed, FailedOpen };
enum class Call { Write, Read0, Read1, ReadLargest, ReadData, Close };

} // namespace

// QFETCH and addColumn carry these types through Qt's meta-type system, and the macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Call)

class tst_BadInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void callsWhenNotOpen_data();
    void callsWhenNotOpen();
    void readCounts_data();
    void readCounts();
    void unopenableNames_data();
    void unopenableNames();
    void oddBaudRates_data();
    void oddBaudRates();
    void extremeTimeOuts();

private:
    QString resource() const { return QString::fromStdString(m_instrument.resourceName()); }
    QByteArray lineSettings(VISASerialOld &serial);
    // One instrument serves every test, so a test must read or drop its whole reply and close its
    // session before it ends.
    SimulatedInstrument m_instrument;
};

void tst_BadInput::initTestCase()
{
    std::string error;
    QVERIFY2(m_instrument.start(&error), error.c_str());
}

QByteArray tst_BadInput::lineSettings(VISASerialOld &serial)
{
    QByteArray reply;
    // The result is not checked: after a failure reply is empty, and the caller's comparison with
    // the expected settings fails instead.
    serial.readData("LINE?\n", reply);
    return reply.trimmed();
}

void tst_BadInput::callsWhenNotOpen_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<Call>("call");
    const std::pair<const char *, State> states[] = {
        {"never opened", State::NeverOpened}, {"closed", State::Closed}, {"failed open", State::FailedOpen}};
    const std::pair<const char *, Call> calls[] = {
        {"write", Call::Write},       {"read 0", Call::Read0},
        {"read 1", Call::Read1},      {"read largest", Call::ReadLargest},
        {"readData", Call::ReadData}, {"close", Call::Close}};
    // Every state meets every call: 3 states times 6 calls give 18 rows.
    for (const auto &state : states) {
        for (const auto &call : calls)
            QTest::addRow("%s, %s", state.first, call.first) << state.second << call.second;
    }
}

void tst_BadInput::callsWhenNotOpen()
{
    QFETCH(State, state);
    QFETCH(Call, call);

    VISASerialOld serial;
    if (state == State::Closed) {
        QVERIFY(serial.open(resource()));
        serial.close();
    } else if (state == State::FailedOpen) {
        QVERIFY(!serial.open(QStringLiteral("ASRL/dev/no-such-port::INSTR")));
    }

    // Filled beforehand, so that a read that clears it can be told from a readData() that leaves
    // it alone.
    QByteArray data("left over");
    switch (call) {
    case Call::Write: QVERIFY(!serial.write("*IDN?\n")); break;
    // Even a count of 0 reaches viRead, so without a session it fails with -1; on an open session
    // the same count gives 0.
    case Call::Read0: QCOMPARE(serial.read(data, 0), -1); break;
    case Call::Read1: QCOMPARE(serial.read(data, 1), -1); break;
    case Call::ReadLargest: QCOMPARE(serial.read(data, std::numeric_limits<unsigned long>::max()), -1); break;
    case Call::ReadData:
        // The write fails first, so readData() returns before read() could clear data.
        QCOMPARE(serial.readData("*IDN?\n", data), -1);
        QCOMPARE(data, QByteArray("left over"));
        break;
    case Call::Close: serial.close(); break;
    }
    if (call != Call::ReadData && call != Call::Write && call != Call::Close)
        QVERIFY(data.isNull());
    QVERIFY(!serial.actived());
    // Whatever went before, the object still opens and works.
    QVERIFY(serial.open(resource()));
    // The reply is "fine" and its newline, 5 bytes.
    QCOMPARE(serial.readData("ECHO fine\n", data), 5);
    serial.close();
}

void tst_BadInput::readCounts_data()
{
    QTest::addColumn<unsigned long>("maxLen");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("0") << 0ul << 0 << QByteArray();
    QTest::newRow("1") << 1ul << 1 << QByteArray("h");
    QTest::newRow("largest") << std::numeric_limits<unsigned long>::max() << 6 << QByteArray("hello\n");
}

void tst_BadInput::readCounts()
{
    QFETCH(unsigned long, maxLen);
    QFETCH(int, result);
    QFETCH(QByteArray, data);
    VISASerialOld serial;
    QVERIFY(serial.open(resource()));
    QVERIFY(serial.write("ECHO hello\n"));
    QByteArray received("stale");
    const int first = serial.read(received, maxLen);
    // The rest of the reply stays for the next read, never for the next test.
    QByteArray rest;
    // Only a short read leaves a rest. After all 6 bytes a second read would find nothing and wait
    // out the time-out.
    if (first >= 0 && first < 6)
        serial.read(rest, 255);
    // Closed before the comparisons: a failing QCOMPARE leaves the function at once, and the
    // destructor closes no session.
    serial.close();
    QCOMPARE(first, result);
    QCOMPARE(received, data);
    QCOMPARE(received.isNull(), result == 0);
    // With maxLen 1 this joins "h" and "ello\n": nothing is lost or repeated between the two
    // reads.
    QCOMPARE(received + rest, QByteArray("hello\n"));
}

void tst_BadInput::unopenableNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("blank") << QStringLiteral("   ");
    QTest::newRow("malformed") << QStringLiteral("ASRL::INSTR");
    QTest::newRow("not served") << QStringLiteral("USB0::0x1234::0x5678::SN1::INSTR");
    QTest::newRow("no such port") << QStringLiteral("ASRL/dev/no-such-port::INSTR");
    QTest::newRow("64 KiB long") << QStringLiteral("ASRL/") + QString(65536, QLatin1Char('a'))
            + QStringLiteral("::INSTR");
    // A euro sign and a character beyond 16 bits, neither of which survives the toLatin1() in
    // open().
    QTest::newRow("outside Latin-1") << QString::fromUtf8("ASRL/dev/tty\xe2\x82\xac\xf0\x9f\x94\x8c::INSTR");
    // The placeholders stand for paths that exist only once the test function has made its
    // temporary directory.
    QTest::newRow("regular file") << QStringLiteral("ASRL%FILE%::INSTR");
    QTest::newRow("directory") << QStringLiteral("ASRL%DIR%::INSTR");
    QTest::newRow("device that is no terminal") << QStringLiteral("ASRL/dev/zero::INSTR");
}

void tst_BadInput::unopenableNames()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("calibration.dat"));
    {
        // The inner scope closes the file, so its bytes are on disk before the modification time
        // is taken.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("gain=1.0002\n");
    }
    const QDateTime modified = QFileInfo(file).lastModified();
    name.replace(QLatin1String("%FILE%"), file).replace(QLatin1String("%DIR%"), dir.path());

    VISASerialOld serial;
    QVERIFY(!serial.open(name));
    QVERIFY(!serial.actived());
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("gain=1.0002\n"));
    // Catches a write that would put back the same contents, which the comparison above cannot
    // see.
    QCOMPARE(QFileInfo(file).lastModified(), modified);
    QVERIFY(serial.open(resource()));
    serial.close();
}

void tst_BadInput::oddBaudRates_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QByteArray>("line");
    // Rates the port refuses go unnoticed: the session keeps what it had.
    QTest::newRow("0 never hangs up the line") << 0 << QByteArray("9600,8,N,1");
    // Cast to VISA's unsigned 32 bits, -9600 becomes 4294957696. An empty line column means that
    // the resulting settings are not compared, only that the session still talks.
    QTest::newRow("negative") << -9600 << QByteArray();
    QTest::newRow("unusual") << 31250 << QByteArray("31250,8,N,1");
    QTest::newRow("huge") << std::numeric_limits<int>::max() << QByteArray();
}

void tst_BadInput::oddBaudRates()
{
    QFETCH(int, baud);
    QFETCH(QByteArray, line);
    VISASerialOld serial;
    serial.setBaudrate(baud);
    QVERIFY(serial.open(resource()));
    if (!line.isEmpty())
        QCOMPARE(lineSettings(serial), line);
    QByteArray reply;
    QCOMPARE(serial.readData("ECHO still talking\n", reply), 14);
    serial.close();
}

void tst_BadInput::extremeTimeOuts()
{
    VISASerialOld immediate;
    // Zero is passed on to VISA as it is, so a read does not wait for bytes to arrive.
    immediate.setTimeout(0);
    QVERIFY(immediate.open(resource()));
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(immediate.readData("SILENT\n", reply), -1);
    QVERIFY(timer.elapsed() < 1000); // not the 2000 ms default, even on a busy machine
    // With no time-out a read takes what has already arrived: once the
    // reply is there (however long the instrument takes), a read returns it.
    QVERIFY(immediate.write("ECHO quick\n"));
    int received = -1;
    timer.restart();
    // A read that fails part way keeps its bytes: if "qu" came before one failure, the next read
    // puts it in front, so the final reply is still whole. The 30 seconds only bound a reply that
    // never comes.
    while ((received = immediate.read(reply, 255)) < 0 && timer.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QCOMPARE(received, 6);
    QCOMPARE(reply, QByteArray("quick\n"));
    immediate.close();

    VISASerialOld patient;
    // Where unsigned long has 64 bits, open() caps this at VI_TMO_INFINITE; a plain cast would
    // keep only the low 32 bits.
    patient.setTimeout(std::numeric_limits<unsigned long>::max());
    QVERIFY(patient.open(resource()));
    QCOMPARE(patient.readData("DELAY 50 worth the wait\n", reply), 15);
    patient.close();
}

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(tst_BadInput)
#include "tst_badinput.moc"
