// SPDX-License-Identifier: MIT
// TCPIP INSTR sessions of the built-in layer over VXI-11, against the
// simulated instrument's VXI-11 server, through the VISA calls, visaquery
// and VISASerialOld. Runs inside a network namespace of its own whose
// portmapper is Debian's rpcbind (run-in-namespace): 127.0.0.1 is this
// test's loopback, and port 111 that namespace's. On Windows it runs under
// wine in such a namespace, and the instrument natively beside it
// (beside-vxi11), named in WINEVISACOMM_TEST_VXI11.
#include "pendingcall.h"
#include "visacalls.h"
#ifndef _WIN32
#include "portwait.h"
#include "vxi11instrument.h"
#endif

#include <visa.h>
#include <visaserialold.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

using namespace visacalls;

namespace {

// Long enough for any busy machine; only a broken layer waits this long.
constexpr int PatienceMs = 30000;
// Every session's time-out where a test sets none: a reply that comes
// late on a busy machine (under wine, or beside other tests) must not
// time out and leave the rest of it to the next test.
constexpr ViUInt32 IoTimeoutMs = 15000;

// The most the instrument takes in one device_write.
constexpr int InstrumentMaxRecvSize = 4096;
#ifndef _WIN32
static_assert(InstrumentMaxRecvSize == SimulatedVxi11Instrument::MaxRecvSize);
#endif

QByteArray ask(ViSession vi, const QByteArray &command, ViUInt32 count = 255)
{
    if (send(vi, command) != VI_SUCCESS)
        return "(write failed)";
    const Received reply = receive(vi, count);
    return reply.status < VI_SUCCESS ? QByteArray("(read failed)") : reply.bytes;
}

// What another program does: holds the instrument's lock until its
// standard input ends.
int holdLock(const char *resource)
{
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS
        || viOpen(rm, resource, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, &vi) != VI_SUCCESS)
        return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    for (int c; (c = std::getchar()) != EOF;) { }
    viClose(rm);
    return 0;
}

} // namespace

class tst_LanInstrument : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void query_data();
    void query();
    void attributes_data();
    void attributes();
    void megabyteReply();
    void longWriteInPieces();
    void readEnds_data();
    void readEnds();
    void timeOutLeavesTheLinkInStep();
    void closeWakesAWaitingRead();
    void locksBetweenSessions();
    void lockAgainstAnotherProcess();
    void statusByteTriggerClearRemoteLocal();
    void openFailures_data();
    void openFailures();
    void visaquery();
    void visaSerialOld();

private:
    ViSession open(const QByteArray &resource);

#ifndef _WIN32
    std::unique_ptr<SimulatedVxi11Instrument> m_instrument;
#endif
    QByteArray m_resource;
    ViSession m_rm = VI_NULL;
    ViSession m_vi = VI_NULL;
};

void tst_LanInstrument::initTestCase()
{
#ifdef _WIN32
    m_resource = qgetenv("WINEVISACOMM_TEST_VXI11");
    if (m_resource.isEmpty())
        QSKIP("no instrument to test on: WINEVISACOMM_TEST_VXI11 names none (beside-vxi11 starts one)");
#else
    std::string error;
    m_instrument = std::make_unique<SimulatedVxi11Instrument>();
    QVERIFY2(m_instrument->start(&error), error.c_str());
    m_resource = QByteArray::fromStdString(m_instrument->resourceName());
#endif
}

void tst_LanInstrument::init()
{
    QCOMPARE(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    m_vi = open(m_resource);
    QVERIFY(m_vi != VI_NULL);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, IoTimeoutMs), VI_SUCCESS);
}

void tst_LanInstrument::cleanup()
{
    viClose(m_rm);
}

ViSession tst_LanInstrument::open(const QByteArray &resource)
{
    ViSession vi = VI_NULL;
    const ViStatus status = viOpen(m_rm, resource.constData(), VI_NULL, 10000, &vi);
    if (status < VI_SUCCESS) {
        qWarning("%s: %s", resource.constData(), statusText(m_rm, status).constData());
        return VI_NULL;
    }
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, IoTimeoutMs);
    return vi;
}

void tst_LanInstrument::query_data()
{
    QTest::addColumn<QByteArray>("resource");
    QTest::addColumn<QByteArray>("canonical");
    QTest::addColumn<QByteArray>("device");
    QTest::newRow("host only") << QByteArray("TCPIP::127.0.0.1::INSTR")
                               << QByteArray("TCPIP0::127.0.0.1::inst0::INSTR") << QByteArray("inst0");
    QTest::newRow("name, device, any case")
        << QByteArray("tcpip0::localhost::inst1::instr") << QByteArray("TCPIP0::localhost::inst1::INSTR")
        << QByteArray("inst1");
    QTest::newRow("gateway") << QByteArray("TCPIP::127.0.0.1::gpib0,5::INSTR")
                             << QByteArray("TCPIP0::127.0.0.1::gpib0,5::INSTR") << QByteArray("gpib0,5");
}

void tst_LanInstrument::query()
{
    QFETCH(QByteArray, resource);
    QFETCH(QByteArray, canonical);
    QFETCH(QByteArray, device);
    const ViSession vi = open(resource);
    QVERIFY(vi != VI_NULL);
    QVERIFY(ask(vi, "*IDN?\n").startsWith("VISACOMM,SIMULATED INSTRUMENT,"));
    // The instrument saw the device name the resource gave.
    QCOMPARE(ask(vi, "DEVICE?\n"), device + '\n');
    QCOMPARE(textAttribute(vi, VI_ATTR_RSRC_NAME), canonical);
    QCOMPARE(textAttribute(vi, VI_ATTR_TCPIP_DEVICE_NAME), device);
    ViChar expanded[VI_FIND_BUFLEN] = "";
    ViUInt16 type = 0;
    QCOMPARE(viParseRsrcEx(m_rm, resource.constData(), &type, nullptr, nullptr, expanded, nullptr),
             VI_SUCCESS);
    QCOMPARE(QByteArray(expanded), canonical);
    QCOMPARE(type, ViUInt16(VI_INTF_TCPIP));
    QCOMPARE(viClose(vi), VI_SUCCESS);
}

void tst_LanInstrument::attributes_data()
{
    QTest::addColumn<uint>("attribute");
    QTest::addColumn<int>("status");
    QTest::addColumn<uint>("value"); // of a 16-bit or boolean attribute, where status is VI_SUCCESS
    QTest::newRow("INTF_TYPE") << uint(VI_ATTR_INTF_TYPE) << int(VI_SUCCESS) << uint(VI_INTF_TCPIP);
    QTest::newRow("TCPIP_IS_HISLIP") << uint(VI_ATTR_TCPIP_IS_HISLIP) << int(VI_SUCCESS) << uint(VI_FALSE);
    QTest::newRow("TCPIP_NODELAY") << uint(VI_ATTR_TCPIP_NODELAY) << int(VI_SUCCESS) << uint(VI_TRUE);
    QTest::newRow("TCPIP_KEEPALIVE") << uint(VI_ATTR_TCPIP_KEEPALIVE) << int(VI_SUCCESS) << uint(VI_FALSE);
    QTest::newRow("TERMCHAR_EN") << uint(VI_ATTR_TERMCHAR_EN) << int(VI_SUCCESS) << uint(VI_FALSE);
    QTest::newRow("SUPPRESS_END_EN") << uint(VI_ATTR_SUPPRESS_END_EN) << int(VI_SUCCESS) << uint(VI_FALSE);
    QTest::newRow("SEND_END_EN") << uint(VI_ATTR_SEND_END_EN) << int(VI_SUCCESS) << uint(VI_TRUE);
    QTest::newRow("TCPIP_PORT is a socket's") << uint(VI_ATTR_TCPIP_PORT) << int(VI_ERROR_NSUP_ATTR) << 0u;
    QTest::newRow("ASRL_BAUD is a serial port's") << uint(VI_ATTR_ASRL_BAUD) << int(VI_ERROR_NSUP_ATTR) << 0u;
}

void tst_LanInstrument::attributes()
{
    QFETCH(uint, attribute);
    QFETCH(int, status);
    QFETCH(uint, value);
    ViUInt32 got = 0; // wide enough for either
    QCOMPARE(int(viGetAttribute(m_vi, attribute, &got)), status);
    if (status == VI_SUCCESS)
        QCOMPARE(got & 0xFFFF, value);
    QCOMPARE(textAttribute(m_vi, VI_ATTR_TCPIP_ADDR), QByteArray("127.0.0.1"));
    QCOMPARE(textAttribute(m_vi, VI_ATTR_TCPIP_HOSTNAME), QByteArray("127.0.0.1"));
    QCOMPARE(textAttribute(m_vi, VI_ATTR_RSRC_CLASS), QByteArray("INSTR"));
}

void tst_LanInstrument::megabyteReply()
{
    constexpr int Size = 1 << 20;
    QCOMPARE(send(m_vi, "DATA? " + QByteArray::number(Size) + '\n'), VI_SUCCESS);
    // One read takes it whole, ended by END.
    const Received whole = receive(m_vi, Size + 16);
    QCOMPARE(whole.status, VI_SUCCESS);
    QCOMPARE(whole.bytes.size(), Size);
    QVERIFY(whole.bytes.endsWith('\n'));
    QCOMPARE(whole.bytes.count('\n'), 1);
    // Read in counts, the last piece ends with END.
    QCOMPARE(send(m_vi, "DATA? " + QByteArray::number(Size) + '\n'), VI_SUCCESS);
    QByteArray pieces;
    Received piece{VI_SUCCESS_MAX_CNT, {}};
    for (int reads = 0; piece.status == VI_SUCCESS_MAX_CNT && reads < Size; ++reads) {
        piece = receive(m_vi, 65000);
        pieces += piece.bytes;
    }
    QCOMPARE(piece.status, VI_SUCCESS);
    QCOMPARE(pieces, whole.bytes);
}

void tst_LanInstrument::longWriteInPieces()
{
    // Longer than the instrument takes in one device_write: it must come in
    // pieces with END only on the last, or the instrument runs the command
    // cut short (or refuses the piece).
    QByteArray text(3 * InstrumentMaxRecvSize + 123, 'w');
    for (int i = 0; i < text.size(); i += 97)
        text[i] = char('a' + i % 26);
    ViUInt32 sent = 0;
    QCOMPARE(send(m_vi, "ECHO " + text + '\n', &sent), VI_SUCCESS);
    QCOMPARE(int(sent), text.size() + 6);
    const Received echo = receive(m_vi, ViUInt32(text.size() + 16));
    QCOMPARE(echo.status, VI_SUCCESS);
    QCOMPARE(echo.bytes, text + '\n');
}

void tst_LanInstrument::readEnds_data()
{
    QTest::addColumn<bool>("termCharEnabled");
    QTest::addColumn<bool>("suppressEnd");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("bytes");
    // BURST answers three lines in one reply, END after the last.
    QTest::newRow("END ends the read")
        << false << false << 255 << int(VI_SUCCESS) << QByteArray("a\nbb\nccc\n");
    QTest::newRow("the character first")
        << true << false << 255 << int(VI_SUCCESS_TERM_CHAR) << QByteArray("a\n");
    QTest::newRow("the count first") << false << false << 3 << int(VI_SUCCESS_MAX_CNT) << QByteArray("a\nb");
    QTest::newRow("END suppressed: the count")
        << false << true << 9 << int(VI_SUCCESS_MAX_CNT) << QByteArray("a\nbb\nccc\n");
}

void tst_LanInstrument::readEnds()
{
    QFETCH(bool, termCharEnabled);
    QFETCH(bool, suppressEnd);
    QFETCH(int, count);
    QFETCH(int, status);
    QFETCH(QByteArray, bytes);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, termCharEnabled), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_SUPPRESS_END_EN, suppressEnd), VI_SUCCESS);
    QCOMPARE(send(m_vi, "BURST a bb ccc\n"), VI_SUCCESS);
    const Received first = receive(m_vi, ViUInt32(count));
    QCOMPARE(int(first.status), status);
    QCOMPARE(first.bytes, bytes);
    // Nothing of the reply is lost: the rest comes with the next read.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_SUPPRESS_END_EN, VI_FALSE), VI_SUCCESS);
    QByteArray rest;
    if (first.bytes.size() < 9) {
        const Received more = receive(m_vi, 255);
        QCOMPARE(more.status, VI_SUCCESS);
        rest = more.bytes;
    }
    QCOMPARE(first.bytes + rest, QByteArray("a\nbb\nccc\n"));
}

void tst_LanInstrument::timeOutLeavesTheLinkInStep()
{
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
    QCOMPARE(send(m_vi, "DELAY 20000 late\n"), VI_SUCCESS);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(receive(m_vi, 255).status, VI_ERROR_TMO);
    QVERIFY2(timer.elapsed() >= 300, QByteArray::number(timer.elapsed()).constData());
    QVERIFY2(timer.elapsed() < PatienceMs / 2, QByteArray::number(timer.elapsed()).constData());
    // The late reply is the instrument's to drop (a clear), and the next
    // query gets its own answer, not a stale one.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, IoTimeoutMs), VI_SUCCESS);
    QCOMPARE(viClear(m_vi), VI_SUCCESS);
    QCOMPARE(ask(m_vi, "ECHO next\n"), QByteArray("next\n"));
}

void tst_LanInstrument::closeWakesAWaitingRead()
{
#ifdef _WIN32
    QSKIP(
        "the system does not tell whether a thread waits, and the instrument that would see the call runs in "
        "another process");
#else
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    QCOMPARE(send(m_vi, "DELAY 60000 never read\n"), VI_SUCCESS);
    auto call = std::make_shared<PendingCall>();
    const ViSession vi = m_vi;
    std::thread([call, vi] {
        call->task = currentThreadId();
        call->started = true;
        call->status = receive(vi, 255).status;
        call->done = true;
    }).detach();
    QTRY_VERIFY(call->started);
    QTRY_VERIFY_WITH_TIMEOUT(waitsForThePort(call->task), 10000);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(viClose(m_vi), VI_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(call->done, PatienceMs);
    QCOMPARE(call->status.load(), VI_ERROR_ABORT);
    QVERIFY2(timer.elapsed() < PatienceMs / 2, QByteArray::number(timer.elapsed()).constData());
    // The instrument serves the next session at once.
    const ViSession next = open(m_resource);
    QVERIFY(next != VI_NULL);
    QCOMPARE(viClear(next), VI_SUCCESS);
    QCOMPARE(ask(next, "ECHO after\n"), QByteArray("after\n"));
#endif
}

void tst_LanInstrument::locksBetweenSessions()
{
    const ViSession other = open("TCPIP0::localhost::inst0::INSTR"); // the same instrument by another name
    QVERIFY(other != VI_NULL);
    QCOMPARE(viLock(m_vi, VI_EXCLUSIVE_LOCK, 1000, VI_NULL, VI_NULL), VI_SUCCESS);
    QCOMPARE(send(other, "ECHO kept out\n"), VI_ERROR_RSRC_LOCKED);
    QCOMPARE(viLock(other, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL), VI_ERROR_TMO);
    QCOMPARE(ask(m_vi, "ECHO holder\n"), QByteArray("holder\n"));
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS);
    QCOMPARE(ask(other, "ECHO in\n"), QByteArray("in\n"));
}

void tst_LanInstrument::lockAgainstAnotherProcess()
{
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--hold-lock"), QString(m_resource)});
    QVERIFY(holder.waitForStarted(PatienceMs));
    QVERIFY(holder.waitForReadyRead(PatienceMs));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("locked")); // CRLF on Windows
    // The other program's exclusive lock is the instrument's: this process's
    // own locks know nothing of it.
    QCOMPARE(send(m_vi, "ECHO kept out\n"), VI_ERROR_RSRC_LOCKED);
    QVERIFY2(statusText(m_vi, VI_ERROR_RSRC_LOCKED).contains("11"),
             statusText(m_vi, VI_ERROR_RSRC_LOCKED).constData());
    QCOMPARE(viLock(m_vi, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL), VI_ERROR_TMO);
    // Once it lets go, a waiting lock gets it.
    auto call = std::make_shared<PendingCall>();
    const ViSession vi = m_vi;
    std::thread([call, vi] {
        call->status = viLock(vi, VI_EXCLUSIVE_LOCK, PatienceMs, VI_NULL, VI_NULL);
        call->done = true;
    }).detach();
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(PatienceMs));
    QCOMPARE(holder.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(call->done, PatienceMs);
    QCOMPARE(call->status.load(), VI_SUCCESS);
    QCOMPARE(ask(m_vi, "ECHO mine\n"), QByteArray("mine\n"));
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS);
}

void tst_LanInstrument::statusByteTriggerClearRemoteLocal()
{
    // The instrument runs commands on a thread of its own: what a command
    // does to the status byte shows once it has run.
    const auto statusByte = [this] {
        ViUInt16 value = 0xFFFF;
        return viReadSTB(m_vi, &value) == VI_SUCCESS ? value : ViUInt16(0xFFFF);
    };
    QCOMPARE(send(m_vi, "STB 66\n"), VI_SUCCESS);
    QTRY_COMPARE_WITH_TIMEOUT(statusByte(), ViUInt16(66), PatienceMs);
    // A reply waiting sets MAV.
    QCOMPARE(send(m_vi, "ECHO waiting\n"), VI_SUCCESS);
    QTRY_COMPARE_WITH_TIMEOUT(statusByte(), ViUInt16(66 | 0x10), PatienceMs);
    // A clear drops it.
    QCOMPARE(viClear(m_vi), VI_SUCCESS);
    QCOMPARE(statusByte(), ViUInt16(66));

    QCOMPARE(viAssertTrigger(m_vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    QCOMPARE(viAssertTrigger(m_vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    QCOMPARE(ask(m_vi, "TRIGGERS?\n"), QByteArray("2\n"));

    QCOMPARE(viGpibControlREN(m_vi, VI_GPIB_REN_ASSERT_ADDRESS), VI_SUCCESS);
    QCOMPARE(ask(m_vi, "REMOTE?\n"), QByteArray("1\n"));
    QCOMPARE(viGpibControlREN(m_vi, VI_GPIB_REN_DEASSERT_GTL), VI_SUCCESS);
    QCOMPARE(ask(m_vi, "REMOTE?\n"), QByteArray("0\n"));
    QCOMPARE(viGpibControlREN(m_vi, 99), VI_ERROR_INV_MODE);
}

void tst_LanInstrument::openFailures_data()
{
    QTest::addColumn<QByteArray>("resource");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("unknown device") << QByteArray("TCPIP::127.0.0.1::nosuch0::INSTR")
                                    << int(VI_ERROR_RSRC_NFOUND) << QByteArray("device not accessible");
    QTest::newRow("gateway address out of range")
        << QByteArray("TCPIP::127.0.0.1::gpib0,31::INSTR") << int(VI_ERROR_INV_RSRC_NAME) << QByteArray();
    QTest::newRow("HiSLIP") << QByteArray("TCPIP::127.0.0.1::hislip0::INSTR") << int(VI_ERROR_RSRC_NFOUND)
                            << QByteArray("HiSLIP");
    // The portmapper answers for ::1 too, but the core program listens on 127.0.0.1 only.
    QTest::newRow("unregistered program")
        << QByteArray("unregistered") << int(VI_ERROR_RSRC_NFOUND) << QByteArray("not registered");
}

void tst_LanInstrument::openFailures()
{
    QFETCH(QByteArray, resource);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
#ifdef _WIN32
    if (resource == "unregistered")
        QSKIP("the instrument runs in another process: the test cannot put an unregistered one in its place");
#else
    // An instrument that never told the portmapper its port, in place of
    // the test's instrument, which comes back after.
    std::unique_ptr<SimulatedVxi11Instrument> unregistered;
    const auto restart = qScopeGuard([&] {
        if (!unregistered)
            return;
        unregistered.reset();
        m_instrument = std::make_unique<SimulatedVxi11Instrument>();
        std::string error;
        QVERIFY2(m_instrument->start(&error), error.c_str());
    });
    if (resource == "unregistered") {
        m_instrument.reset();
        unregistered = std::make_unique<SimulatedVxi11Instrument>();
        std::string error;
        QVERIFY2(unregistered->start(&error, "127.0.0.1", false), error.c_str());
        resource = "TCPIP::127.0.0.1::INSTR";
    }
#endif
    ViSession vi = VI_NULL;
    QCOMPARE(int(viOpen(m_rm, resource.constData(), VI_NULL, 10000, &vi)), status);
    QCOMPARE(vi, ViSession(VI_NULL));
    if (!reason.isEmpty())
        QVERIFY2(statusText(m_rm, status).contains(reason), statusText(m_rm, status).constData());
}

void tst_LanInstrument::visaquery()
{
#if defined(VISAQUERY_PATH) || defined(VISAQUERY_FILE_NAME)
#ifdef VISAQUERY_PATH
    const QString path = QStringLiteral(VISAQUERY_PATH);
#else
    const QString path =
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + QStringLiteral(VISAQUERY_FILE_NAME);
#endif
    QProcess program;
    program.start(path,
                  {QString(m_resource), QStringLiteral("*IDN?"), QStringLiteral("ECHO from visaquery")});
    QVERIFY(program.waitForFinished(PatienceMs));
    QVERIFY2(program.exitCode() == 0, program.readAllStandardError().constData());
    QByteArray out = program.readAllStandardOutput();
    out.replace("\r\n", "\n"); // Windows' text mode
    QVERIFY2(out.startsWith("VISACOMM,SIMULATED INSTRUMENT,"), out.constData());
    QVERIFY2(out.endsWith("\nfrom visaquery\n"), out.constData());
#else
    QSKIP("visaquery is not built");
#endif
}

void tst_LanInstrument::visaSerialOld()
{
    VISASerialOld instrument(nullptr);
    instrument.setTimeout(int(IoTimeoutMs));
    QVERIFY(instrument.open(QString::fromLatin1(m_resource)));
    // Its reads end at the line feed on a network resource too: each
    // reply whole, no more.
    QByteArray reply;
    QCOMPARE(instrument.readData("ECHO one\n", reply), 4);
    QCOMPARE(reply, QByteArray("one\n"));
    QCOMPARE(instrument.readData("BURST x yy\n", reply), 2);
    QCOMPARE(reply, QByteArray("x\n"));
    instrument.close();
}

int main(int argc, char *argv[])
{
    if (argc == 3 && std::string(argv[1]) == "--hold-lock")
        return holdLock(argv[2]);
    QCoreApplication app(argc, argv);
    tst_LanInstrument test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_laninstrument.moc"
