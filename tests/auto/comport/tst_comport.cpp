// SPDX-License-Identifier: MIT
// The layer and the classes on one serial port that answers as the
// simulated instrument: on Windows a COM port (WINEVISACOMM_TEST_PORT, e.g.
// ASRL5::INSTR, which the windows leg maps to a simulated instrument beside
// wine), elsewhere a simulated instrument of the test's own unless a port
// is named. What every system's back end must do alike: queries, the
// termination, time-outs, binary replies, flush, clear, close from another
// thread, the modem lines and break, a port held by another program.
#include "pendingcall.h"

#ifdef VISACOMM_TEST_CLASSES
#include <visaserialold.h>
#endif

#include <visa.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#ifdef VISACOMM_TEST_SIMULATOR
#include "siminstrument.h"
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Exercises the VISA calls directly through small send and receive helpers, and at the end the
// serial class over the same port. The resource-manager session lasts for the whole run, while
// init() gives each test row a new instrument session that cleanup() closes. A test that closes
// that session itself has to clear the handle. Calls meant to block run on detached threads and
// report through shared records, so a failed check can return while they are still running.
// Settings that a device or wine cannot take lead to a skip.
struct Received
{
    ViStatus status = VI_SUCCESS;
    QByteArray bytes;
};

// The buffer is cut to the count VISA reports, whatever the status, so bytes delivered along with
// a time-out are returned too.
Received receive(ViSession vi, ViUInt32 count)
{
    Received received;
    QByteArray buffer(static_cast<int>(count), '\0');
    ViUInt32 got = 0;
    received.status = viRead(vi, reinterpret_cast<ViPBuf>(buffer.data()), count, &got);
    received.bytes = buffer.left(static_cast<int>(got));
    return received;
}

ViStatus send(ViSession vi, const QByteArray &bytes)
{
    ViUInt32 sent = 0;
    const ViStatus status = viWrite(vi, reinterpret_cast<ViConstBuf>(bytes.constData()),
                                    static_cast<ViUInt32>(bytes.size()), &sent);
    // A success status with too few bytes sent, say 5 of 6, becomes VI_ERROR_IO, so comparing the
    // result with VI_SUCCESS also covers short writes.
    return status >= VI_SUCCESS && sent != static_cast<ViUInt32>(bytes.size()) ? VI_ERROR_IO : status;
}

QString statusText(ViSession vi, ViStatus status)
{
    // Zero-filled, so the text is a terminated string even if VISA writes nothing into it.
    ViChar text[512] = {};
    viStatusDesc(vi, status, text);
    return QString::fromLatin1(text);
}

// Wine stands in for Windows in the windows leg, and some things it does
// not do as Windows does.
bool underWine()
{
#ifdef Q_OS_WIN
    // Wine's ntdll exports wine_get_version and the one in Windows does not, which is the usual
    // way to tell them apart.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// Counts the bytes received but not yet read. A failed query counts as 0, so a loop waiting for a
// minimum goes on until its own limit.
ViUInt32 waiting(ViSession vi)
{
    ViUInt32 count = 0;
    return viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &count) >= VI_SUCCESS ? count : 0;
}

} // namespace

class ComPortTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void query_data();
    void query();
    void baudRate_data();
    void baudRate();
    void lineSetting_data();
    void lineSetting();
    void termination_data();
    void termination();
    void timeOut();
    void lateReplyIsKept();
    void binaryReply();
    void discardInput_data();
    void discardInput();
    void waitForWhatWasWritten_data();
    void waitForWhatWasWritten();
    void suspendedTransmission();
    void closeWakesCall_data();
    void closeWakesCall();
    void closingAnotherSessionLeavesTheCall();
    void sessionsJoinByAnyName_data();
    void sessionsJoinByAnyName();
    void modemLinesAndBreak();
    void modemLineUnderHandshake_data();
    void modemLineUnderHandshake();
    void heldByAnotherProgram();
    void openAfterReplug();
    void classesOverTheLayer();

private:
    QByteArray m_port;
    // Whether the port comes back under its name after the instrument
    // hangs up, as a USB adapter plugged in again does.
    bool m_replugs = false;
    ViSession m_rm = VI_NULL;
    ViSession m_vi = VI_NULL;
#ifdef VISACOMM_TEST_SIMULATOR
    SimulatedInstrument m_simulated;
    QTemporaryDir m_linkFolder;
    std::atomic<bool> m_hungUp{false};
#endif
};

void ComPortTest::initTestCase()
{
    // Under wine the leg names it as WINEVISACOMM_TEST_PORT, a variable that
    // passes into wine's processes whatever wine does with the rest.
    m_port = qgetenv("VISACOMM_TEST_PORT");
    if (m_port.isEmpty()) {
        m_port = qgetenv("WINEVISACOMM_TEST_PORT");
        m_replugs = qgetenv("WINEVISACOMM_TEST_PORT_REPLUGS") == "1";
    }
#ifdef VISACOMM_TEST_SIMULATOR
    if (m_port.isEmpty()) {
        // Under a link, as /dev/serial/by-id names an adapter: after a
        // hang-up the instrument comes back under the same name.
        QVERIFY(m_linkFolder.isValid());
        m_simulated.setLinkPath(m_linkFolder.filePath(QStringLiteral("port")).toStdString());
        m_simulated.setHangUpHandler([this] { m_hungUp = true; });
        std::string error;
        QVERIFY2(m_simulated.start(&error), error.c_str());
        m_port = QByteArray::fromStdString(m_simulated.resourceName());
        m_replugs = true;
    }
#endif
    if (m_port.isEmpty())
        QSKIP("no port to test on: WINEVISACOMM_TEST_PORT names none (the windows leg maps one under wine)");
    QCOMPARE(viOpenDefaultRM(&m_rm), VI_SUCCESS);
}

void ComPortTest::init()
{
    // closeWakesCall() also calls init() to reopen the port, so this must work in the middle of a
    // test too.
    const ViStatus status = viOpen(m_rm, m_port.constData(), VI_NULL, 0, &m_vi);
    // The text is asked of the resource manager, because a failed open leaves no instrument
    // session to ask.
    QVERIFY2(status == VI_SUCCESS, qPrintable(statusText(m_rm, status)));
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
}

void ComPortTest::cleanup()
{
    if (m_vi != VI_NULL)
        viClose(m_vi);
    // Clearing the handle makes a second call harmless: classesOverTheLayer() calls cleanup()
    // itself, and Qt Test calls it again afterwards.
    m_vi = VI_NULL;
}

void ComPortTest::cleanupTestCase()
{
    // Still VI_NULL when initTestCase() skipped or failed before opening it.
    if (m_rm != VI_NULL)
        viClose(m_rm);
}

void ComPortTest::query_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("identity") << QByteArray("*IDN?\n") << QByteArray("VISACOMM,SIMULATED INSTRUMENT,0,1.0\n");
    QTest::newRow("echo") << QByteArray("ECHO hello there\n") << QByteArray("hello there\n");
    // These 19999 letters and the line feed added below make the 20000 bytes asked for. The
    // alphabet repeats every 26 bytes, so index 26 is A again and the last, 19998, is E; a
    // displaced stretch shows up in the comparison.
    QByteArray letters(19999, 'A');
    for (int i = 0; i < letters.size(); ++i)
        letters[i] = static_cast<char>('A' + i % 26);
    QTest::newRow("20000 bytes in one read") << QByteArray("DATA? 20000\n") << letters + '\n';
    // One read must gather all four pieces: the line feed ends it, not a gap in the data.
    QTest::newRow("a reply in pieces")
        << QByteArray("SPLIT 4 50 in four pieces\n") << QByteArray("in four pieces\n");
}

void ComPortTest::query()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QCOMPARE(send(m_vi, command), VI_SUCCESS);
    // The count is larger than the longest reply, 20000 bytes, so the read has to end at the line
    // feed with VI_SUCCESS and not with VI_SUCCESS_MAX_CNT.
    const Received received = receive(m_vi, 65536);
    QCOMPARE(received.status, VI_SUCCESS);
    QCOMPARE(received.bytes, reply);
}

void ComPortTest::baudRate_data()
{
    QTest::addColumn<ViUInt32>("baud");
    QTest::addColumn<bool>("standard");
    QTest::newRow("1200") << ViUInt32(1200) << true;
    QTest::newRow("115200") << ViUInt32(115200) << true;
    QTest::newRow("250000, no standard rate") << ViUInt32(250000) << false;
}

void ComPortTest::baudRate()
{
    QFETCH(ViUInt32, baud);
    QFETCH(bool, standard);
    // The status is judged only after the rate is read back, because the wine branch expects a
    // refusal.
    const ViStatus status = viSetAttribute(m_vi, VI_ATTR_ASRL_BAUD, baud);
    ViUInt32 now = 0;
    QCOMPARE(viGetAttribute(m_vi, VI_ATTR_ASRL_BAUD, &now), VI_SUCCESS);
    if (!standard && underWine()) {
        // Wine sets a rate it has no termios code for as 38400; read back,
        // that is a refusal, and the line keeps the rate it had.
        QCOMPARE(status, VI_ERROR_NSUP_ATTR_STATE);
        // 9600 is the rate the session opened by init() starts with.
        QCOMPARE(now, ViUInt32(9600));
        QSKIP("wine cannot set a baud rate outside the standard ones");
    }
    QCOMPARE(status, VI_SUCCESS);
    QCOMPARE(now, baud);
    QCOMPARE(send(m_vi, "*IDN?\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 100).status, VI_SUCCESS);
}

void ComPortTest::lineSetting_data()
{
    QTest::addColumn<ViAttr>("attribute");
    QTest::addColumn<ViUInt16>("value");
    QTest::newRow("XON/XOFF") << ViAttr(VI_ATTR_ASRL_FLOW_CNTRL) << ViUInt16(VI_ASRL_FLOW_XON_XOFF);
    QTest::newRow("RTS/CTS") << ViAttr(VI_ATTR_ASRL_FLOW_CNTRL) << ViUInt16(VI_ASRL_FLOW_RTS_CTS);
    QTest::newRow("DTR/DSR") << ViAttr(VI_ATTR_ASRL_FLOW_CNTRL) << ViUInt16(VI_ASRL_FLOW_DTR_DSR);
    QTest::newRow("two stop bits") << ViAttr(VI_ATTR_ASRL_STOP_BITS) << ViUInt16(VI_ASRL_STOP_TWO);
    QTest::newRow("7 data bits") << ViAttr(VI_ATTR_ASRL_DATA_BITS) << ViUInt16(7);
    QTest::newRow("even parity") << ViAttr(VI_ATTR_ASRL_PARITY) << ViUInt16(VI_ASRL_PAR_EVEN);
}

void ComPortTest::lineSetting()
{
    QFETCH(ViAttr, attribute);
    QFETCH(ViUInt16, value);
    // Remembered so that a refusal can be shown to have changed nothing.
    ViUInt16 before = 0;
    QCOMPARE(viGetAttribute(m_vi, attribute, &before), VI_SUCCESS);
    const ViStatus status = viSetAttribute(m_vi, attribute, value);
    ViUInt16 now = 0;
    QCOMPARE(viGetAttribute(m_vi, attribute, &now), VI_SUCCESS);
    // What the device took reads back; what it did not is refused, and the
    // line keeps what it had (a pseudo-terminal keeps 8 data bits and no
    // parity whatever it is told).
    if (status == VI_ERROR_NSUP_ATTR_STATE) {
        QCOMPARE(now, before);
        QSKIP("the device does not take this setting");
    }
    QCOMPARE(status, VI_SUCCESS);
    QCOMPARE(now, value);
}

void ComPortTest::termination_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("endIn");
    QTest::addColumn<int>("termChar");
    QTest::addColumn<bool>("termCharEnabled");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("firstStatus");
    QTest::addColumn<QByteArray>("rest");
    // The count of 3 is reached before the line feed, so the read stops after "abc" with
    // VI_SUCCESS_MAX_CNT and leaves "def" and the line feed.
    QTest::newRow("the count first") << QByteArray("ECHO abcdef\n") << int(VI_ASRL_END_TERMCHAR) << int('\n')
                                     << false << 3 << QByteArray("abc") << int(VI_SUCCESS_MAX_CNT)
                                     << QByteArray("def\n");
    // VI_ASRL_END_TERMCHAR makes the termination character the END indicator even with TERMCHAR_EN
    // off, so the read stops after the comma with plain VI_SUCCESS.
    QTest::newRow("another character")
        << QByteArray("ECHO a,b\n") << int(VI_ASRL_END_TERMCHAR) << int(',') << false << 100
        << QByteArray("a,") << int(VI_SUCCESS) << QByteArray("b\n");
    // Without an END indicator it is TERMCHAR_EN that stops the read at the semicolon, and the
    // status says so with VI_SUCCESS_TERM_CHAR.
    QTest::newRow("the character without END")
        << QByteArray("ECHO x;y\n") << int(VI_ASRL_END_NONE) << int(';') << true << 100 << QByteArray("x;")
        << int(VI_SUCCESS_TERM_CHAR) << QByteArray("y\n");
}

void ComPortTest::termination()
{
    QFETCH(QByteArray, command);
    QFETCH(int, endIn);
    QFETCH(int, termChar);
    QFETCH(bool, termCharEnabled);
    QFETCH(int, count);
    QFETCH(QByteArray, first);
    QFETCH(int, firstStatus);
    QFETCH(QByteArray, rest);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_END_IN, static_cast<ViAttrState>(endIn)), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR, static_cast<ViAttrState>(termChar)), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, termCharEnabled ? VI_TRUE : VI_FALSE), VI_SUCCESS);
    QCOMPARE(send(m_vi, command), VI_SUCCESS);
    Received received = receive(m_vi, static_cast<ViUInt32>(count));
    QCOMPARE(received.status, static_cast<ViStatus>(firstStatus));
    QCOMPARE(received.bytes, first);
    // What followed waits for the next read, which ends at the line feed.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR), VI_SUCCESS);
    // TERMCHAR_EN is still on in the last row, yet the next read must give VI_SUCCESS: END takes
    // precedence over the enabled character in the status.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR, '\n'), VI_SUCCESS);
    received = receive(m_vi, 100);
    QCOMPARE(received.status, VI_SUCCESS);
    QCOMPARE(received.bytes, rest);
}

void ComPortTest::timeOut()
{
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
    QCOMPARE(send(m_vi, "SILENT\n"), VI_SUCCESS);
    QElapsedTimer timer;
    timer.start();
    const Received received = receive(m_vi, 100);
    // Taken before the checks, so that their own cost does not count as waiting.
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(received.status, VI_ERROR_TMO);
    QVERIFY(received.bytes.isEmpty());
    // Never early; late only by what a busy machine takes.
    QVERIFY2(elapsed >= 295, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 20000, qPrintable(QString::number(elapsed)));
}

void ComPortTest::lateReplyIsKept()
{
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    // Three seconds leave a busy machine time to start the first read.
    QCOMPARE(send(m_vi, "DELAY 3000 late reply\n"), VI_SUCCESS);
    // The 100 ms run out long before the reply is due. This read must fail without cancelling the
    // reply, which the next one collects under a longer time-out.
    QCOMPARE(receive(m_vi, 100).status, VI_ERROR_TMO);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
    const Received received = receive(m_vi, 100);
    QCOMPARE(received.status, VI_SUCCESS);
    QCOMPARE(received.bytes, QByteArray("late reply\n"));
}

void ComPortTest::binaryReply()
{
    // The reply contains every byte value, 10 among them, so a line feed must not end the read.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
    QCOMPARE(send(m_vi, "BYTES?\n"), VI_SUCCESS);
    QByteArray all;
    // With no END indicator a read finishes by count, so it asks for exactly what is missing;
    // asking for more than 256 bytes in all would end in a time-out.
    while (all.size() < 256) {
        const Received received = receive(m_vi, static_cast<ViUInt32>(256 - all.size()));
        QVERIFY2(received.status == VI_SUCCESS_MAX_CNT, qPrintable(statusText(m_vi, received.status)));
        all += received.bytes;
    }
    // The casts matter where char is signed: there byte 200 would be -56 and differ from the
    // index.
    for (int i = 0; i < 256; ++i)
        QCOMPARE(static_cast<unsigned char>(all[i]), static_cast<unsigned char>(i));
}

void ComPortTest::discardInput_data()
{
    QTest::addColumn<bool>("clear");
    QTest::newRow("viFlush") << false;
    QTest::newRow("viClear") << true;
}

void ComPortTest::discardInput()
{
    QFETCH(bool, clear);
    QCOMPARE(send(m_vi, "DATA? 100\n"), VI_SUCCESS);
    // The whole reply waits in the system's queue, where AVAIL_NUM sees it.
    QTRY_VERIFY_WITH_TIMEOUT(waiting(m_vi) >= 100, 20000);
    QCOMPARE(clear ? viClear(m_vi) : viFlush(m_vi, VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
    QCOMPARE(waiting(m_vi), ViUInt32(0));
    QCOMPARE(send(m_vi, "ECHO after\n"), VI_SUCCESS);
    // Had some of the 100 bytes survived, this read would return them ahead of "after".
    const Received received = receive(m_vi, 100);
    QCOMPARE(received.status, VI_SUCCESS);
    QCOMPARE(received.bytes, QByteArray("after\n"));
}

void ComPortTest::waitForWhatWasWritten_data()
{
    QTest::addColumn<bool>("breakAtEnd");
    QTest::newRow("viFlush of the output") << false;
    QTest::newRow("a break as END_OUT") << true;
}

void ComPortTest::waitForWhatWasWritten()
{
    // Both wait until the transmitter has sent what was written, and then
    // go on: the reply to it comes as ever.
    QFETCH(bool, breakAtEnd);
    if (breakAtEnd)
        QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_BREAK), VI_SUCCESS);
    QCOMPARE(send(m_vi, "ECHO sent and gone\n"), VI_SUCCESS);
    if (!breakAtEnd)
        QCOMPARE(viFlush(m_vi, VI_IO_OUT_BUF), VI_SUCCESS);
    const Received received = receive(m_vi, 100);
    QCOMPARE(received.status, VI_SUCCESS);
    QCOMPARE(received.bytes, QByteArray("sent and gone\n"));
    // Nothing written since: a second flush has nothing to wait for.
    QCOMPARE(viFlush(m_vi, VI_IO_OUT_BUF), VI_SUCCESS);
}

void ComPortTest::suspendedTransmission()
{
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_ALLOW_TRANSMIT, VI_FALSE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
    // The 99 is a marker: the write that times out must set the count to 0, not leave it alone.
    ViUInt32 sent = 99;
    // Calls viWrite itself because send() does not hand back the count.
    QCOMPARE(viWrite(m_vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &sent), VI_ERROR_TMO);
    QCOMPARE(sent, ViUInt32(0));
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_ALLOW_TRANSMIT, VI_TRUE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
    // The command that timed out must not go out late: if it were still queued, the identity reply
    // would arrive here before "resumed".
    QCOMPARE(send(m_vi, "ECHO resumed\n"), VI_SUCCESS);
    const Received received = receive(m_vi, 100);
    QCOMPARE(received.status, VI_SUCCESS);
    QCOMPARE(received.bytes, QByteArray("resumed\n"));
}

void ComPortTest::closeWakesCall_data()
{
    QTest::addColumn<bool>("reading");
    QTest::newRow("a read") << true;
    QTest::newRow("a write while transmission is suspended") << false;
}

void ComPortTest::closeWakesCall()
{
    QFETCH(bool, reading);
    // With no time-out, the close is what has to end the call.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    if (reading)
        QCOMPARE(send(m_vi, "SILENT\n"), VI_SUCCESS);
    else
        QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_ALLOW_TRANSMIT, VI_FALSE), VI_SUCCESS);
    // Shared with the thread and not kept on this stack, because a failed check can end this
    // function while the detached thread still uses the record.
    auto call = std::make_shared<PendingCall>();
    // The thread gets its own copy of the handle, as m_vi is cleared below while the call may
    // still be running.
    std::thread([call, reading, vi = m_vi] {
        call->started = true;
        call->status = reading ? receive(vi, 100).status : send(vi, "*IDN?\n");
        // Set after the status, which the test reads as soon as it sees done.
        call->done = true;
    }).detach();
    QTRY_VERIFY(call->started);
    QThread::msleep(50); // most likely it waits by now; if not, it fails all the same
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(viClose(m_vi), VI_SUCCESS);
    // Cleared before the checks, so that cleanup() does not close the same handle again if one
    // fails.
    m_vi = VI_NULL;
    QTRY_VERIFY_WITH_TIMEOUT(call->done, 30000);
    // VI_ERROR_ABORT comes from a call that was waiting when the session closed,
    // VI_ERROR_INV_OBJECT from one that began only afterwards.
    QVERIFY2(call->status == VI_ERROR_ABORT || call->status == VI_ERROR_INV_OBJECT,
             qPrintable(QString::number(call->status, 16)));
    // The port is let go with the close, its transmission resumed: it opens
    // again at once and answers.
    init();
    QCOMPARE(send(m_vi, "ECHO open again\n"), VI_SUCCESS);
    const Received received = receive(m_vi, 100);
    QCOMPARE(received.status, VI_SUCCESS);
    QCOMPARE(received.bytes, QByteArray("open again\n"));
}

void ComPortTest::closingAnotherSessionLeavesTheCall()
{
    // Each session has a wake-up of its own: closing one that shares the
    // port wakes none of the other's calls.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    // The delay of 1500 ms leaves time to open and close the other session while the read is
    // waiting.
    QCOMPARE(send(m_vi, "DELAY 1500 still here\n"), VI_SUCCESS);
    auto call = std::make_shared<PendingCall>();
    auto reply = std::make_shared<QByteArray>();
    std::thread([call, reply, vi = m_vi] {
        call->started = true;
        const Received received = receive(vi, 100);
        *reply = received.bytes;
        call->status = received.status;
        call->done = true;
    }).detach();
    QTRY_VERIFY(call->started);
    ViSession other = VI_NULL;
    QCOMPARE(viOpen(m_rm, m_port.constData(), VI_NULL, 0, &other), VI_SUCCESS);
    QCOMPARE(viClose(other), VI_SUCCESS);
    // A read woken by mistake would show in the status below; one that lost its reply would wait
    // without end, and this limit catches it.
    QTRY_VERIFY_WITH_TIMEOUT(call->done, 30000);
    QCOMPARE(call->status.load(), VI_SUCCESS);
    QCOMPARE(*reply, QByteArray("still here\n"));
}

void ComPortTest::sessionsJoinByAnyName_data()
{
    QTest::addColumn<QByteArray>("otherName");
    // Takes what stands between ASRL and ::INSTR. The sizeof is 8 with the terminating zero, hence
    // the + 1: ASRL5::INSTR has 12 characters, and 12 - 4 - 8 + 1 leaves 1, the "5".
    const QByteArray board = m_port.mid(4, m_port.size() - 4 - int(sizeof "::INSTR") + 1);
    QTest::newRow("no class") << "ASRL" + board;
    QTest::newRow("another case") << "asrl" + board + "::instr";
    // Only a numbered port can take a leading zero, ASRL5 becoming ASRL05; a device path is left
    // out.
    if (!board.isEmpty() && board.front() != '/')
        QTest::newRow("a leading zero") << "ASRL0" + board + "::INSTR";
}

void ComPortTest::sessionsJoinByAnyName()
{
    QFETCH(QByteArray, otherName);
    // The table cut the names on the assumption of this ending, so it is checked before they are
    // used.
    QVERIFY(m_port.toUpper().endsWith("::INSTR"));
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_BAUD, 19200), VI_SUCCESS);
    ViSession other = VI_NULL;
    const ViStatus status = viOpen(m_rm, otherName.constData(), VI_NULL, 0, &other);
    QVERIFY2(status == VI_SUCCESS, qPrintable(statusText(m_rm, status)));
    // A session that joins finds the port as it is; one that opened it
    // afresh would have put it at the defaults, 9600 baud.
    ViUInt32 baud = 0;
    QCOMPARE(viGetAttribute(other, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
    QCOMPARE(baud, ViUInt32(19200));
    QCOMPARE(viClose(other), VI_SUCCESS);
    // The port stays with the first session.
    QCOMPARE(send(m_vi, "*IDN?\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 100).status, VI_SUCCESS);
}

void ComPortTest::modemLinesAndBreak()
{
    // The order matters: the break is released last, so the line is free for the query that
    // follows.
    for (const ViAttrState state : {VI_STATE_ASSERTED, VI_STATE_UNASSERTED})
        QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_BREAK_STATE, state), VI_SUCCESS);
    // Also serves as the probe for modem lines: a refusal here ends the test before the loops that
    // need them.
    const ViStatus status = viSetAttribute(m_vi, VI_ATTR_ASRL_DTR_STATE, VI_STATE_UNASSERTED);
    if (status == VI_ERROR_NSUP_ATTR_STATE)
        QSKIP("the device has no modem lines (a pseudo-terminal)");
    QCOMPARE(status, VI_SUCCESS);
    for (const ViAttr line : {VI_ATTR_ASRL_DTR_STATE, VI_ATTR_ASRL_RTS_STATE}) {
        // Asserted comes last, so both lines are left on for the final query.
        for (const ViInt16 state : {VI_STATE_UNASSERTED, VI_STATE_ASSERTED}) {
            QCOMPARE(viSetAttribute(m_vi, line, static_cast<ViAttrState>(state)), VI_SUCCESS);
            // Starts as neither of the expected states, so a call that succeeds without storing a
            // value fails the comparison.
            ViInt16 now = VI_STATE_UNKNOWN;
            QCOMPARE(viGetAttribute(m_vi, line, &now), VI_SUCCESS);
            QCOMPARE(now, state);
        }
    }
    for (const ViAttr line :
         {VI_ATTR_ASRL_CTS_STATE, VI_ATTR_ASRL_DSR_STATE, VI_ATTR_ASRL_DCD_STATE, VI_ATTR_ASRL_RI_STATE}) {
        // The input lines depend on the far end, so either state will do; 99 is neither and would
        // reveal a value that was not stored.
        ViInt16 state = 99;
        QCOMPARE(viGetAttribute(m_vi, line, &state), VI_SUCCESS);
        QVERIFY(state == VI_STATE_ASSERTED || state == VI_STATE_UNASSERTED);
    }
    // The line still answers after all that.
    QCOMPARE(send(m_vi, "*IDN?\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 100).status, VI_SUCCESS);
}

void ComPortTest::modemLineUnderHandshake_data()
{
    QTest::addColumn<ViUInt16>("flow");
    QTest::addColumn<ViAttr>("line");
    QTest::addColumn<ViAttr>("partner");
    QTest::newRow("RTS under RTS/CTS")
        << ViUInt16(VI_ASRL_FLOW_RTS_CTS) << ViAttr(VI_ATTR_ASRL_RTS_STATE) << ViAttr(VI_ATTR_ASRL_CTS_STATE);
    QTest::newRow("DTR under DTR/DSR")
        << ViUInt16(VI_ASRL_FLOW_DTR_DSR) << ViAttr(VI_ATTR_ASRL_DTR_STATE) << ViAttr(VI_ATTR_ASRL_DSR_STATE);
}

void ComPortTest::modemLineUnderHandshake()
{
    QFETCH(ViUInt16, flow);
    QFETCH(ViAttr, line);
    QFETCH(ViAttr, partner);
    if (viSetAttribute(m_vi, line, VI_STATE_ASSERTED) == VI_ERROR_NSUP_ATTR_STATE)
        QSKIP("the device has no modem lines (a pseudo-terminal)");
    if (viSetAttribute(m_vi, VI_ATTR_ASRL_FLOW_CNTRL, flow) == VI_ERROR_NSUP_ATTR_STATE)
        QSKIP("the device does not take this handshake");
    // The driver moves the line under its handshake: a set is ignored, and
    // the line reads as the driver holds it (ready to receive), or as not
    // known where the driver cannot say; never as the set asked.
    QCOMPARE(viSetAttribute(m_vi, line, VI_STATE_UNASSERTED), VI_SUCCESS);
    ViInt16 state = 99;
    QCOMPARE(viGetAttribute(m_vi, line, &state), VI_SUCCESS);
    QVERIFY2(state == VI_STATE_ASSERTED || state == VI_STATE_UNKNOWN, qPrintable(QString::number(state)));
    // On the leg's null-modem line the far end sees the line as it is.
    if (underWine()) {
        ViInt16 seen = 99;
        QCOMPARE(viGetAttribute(m_vi, partner, &seen), VI_SUCCESS);
        QCOMPARE(seen, ViInt16(VI_STATE_ASSERTED));
    }
    QCOMPARE(send(m_vi, "*IDN?\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 100).status, VI_SUCCESS);
    // Without the handshake the line is this session's again.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, line, VI_STATE_UNASSERTED), VI_SUCCESS);
    QCOMPARE(viGetAttribute(m_vi, line, &state), VI_SUCCESS);
    QCOMPARE(state, ViInt16(VI_STATE_UNASSERTED));
    QCOMPARE(viSetAttribute(m_vi, line, VI_STATE_ASSERTED), VI_SUCCESS);
}

void ComPortTest::heldByAnotherProgram()
{
#ifndef VISAQUERY_PATH
    QSKIP("no visaquery on the built-in layer in this build");
#else
    if (underWine())
        QSKIP("wine lets a second program open a COM port that one holds without sharing; Windows does not");
    // It has to be a separate process, because sessions within this one join on the same port
    // instead of being refused.
    QProcess other;
    other.start(QStringLiteral(VISAQUERY_PATH), {QString::fromLatin1(m_port)});
    QVERIFY(other.waitForFinished(60000));
    QCOMPARE(other.exitCode(), 1);
    const QByteArray said = other.readAllStandardError();
    QVERIFY2(said.contains("VI_ERROR_RSRC_BUSY"), said.constData());
    // This session keeps the port and goes on.
    QCOMPARE(send(m_vi, "*IDN?\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 100).status, VI_SUCCESS);
#endif
}

void ComPortTest::openAfterReplug()
{
    if (!m_replugs)
        QSKIP("the port named does not come back after a hang-up");
    // This session stays open on the port throughout, as one a program
    // forgot would, while the instrument goes and comes back under the same
    // name on a new device.
    QCOMPARE(send(m_vi, "HANGUP 0\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 100).status, VI_ERROR_IO);
#ifdef VISACOMM_TEST_SIMULATOR
    if (m_simulated.devicePath().size()) {
        QTRY_VERIFY_WITH_TIMEOUT(m_hungUp.load(), 20000);
        m_hungUp = false;
        std::string error;
        QVERIFY2(m_simulated.restart(&error), error.c_str());
    }
#endif
    // A new session opens the device that is there now, not the dead one
    // the old session holds. (Until the instrument is back, the name may
    // name nothing.)
    QElapsedTimer waited;
    waited.start();
    ViStatus last = VI_SUCCESS;
    bool answered = false;
    while (!answered && waited.elapsed() < 60000) {
        ViSession fresh = VI_NULL;
        last = viOpen(m_rm, m_port.constData(), VI_NULL, 0, &fresh);
        if (last == VI_SUCCESS) {
            QCOMPARE(viSetAttribute(fresh, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
            last = send(fresh, "ECHO back again\n");
            const Received received = last == VI_SUCCESS ? receive(fresh, 100) : Received{last, {}};
            last = received.status;
            answered = received.status == VI_SUCCESS && received.bytes == "back again\n";
            QCOMPARE(viClose(fresh), VI_SUCCESS);
        }
        if (!answered)
            QThread::msleep(20);
    }
    QVERIFY2(answered, qPrintable(statusText(m_rm, last)));
}

void ComPortTest::classesOverTheLayer()
{
#ifndef VISACOMM_TEST_CLASSES
    QSKIP("the classes run on a vendor's VISA in this build");
#else
    cleanup(); // the classes open the port themselves
    VISASerialOld instrument;
    instrument.setBaudrate(19200);
    instrument.setTimeout(10000);
    QVERIFY(instrument.open(QString::fromLatin1(m_port)));
    QByteArray reply;
    // The sizeof counts the terminating zero, which here stands for the line feed: 16 characters
    // and 1 make 17.
    QCOMPARE(instrument.readData("ECHO over the classes\n", reply), int(sizeof "over the classes"));
    QCOMPARE(reply, QByteArray("over the classes\n"));
    instrument.close();
#endif
}

QTEST_GUILESS_MAIN(ComPortTest)
#include "tst_comport.moc"
