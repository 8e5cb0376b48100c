// SPDX-License-Identifier: MIT
// The Windows COM port behind a driver that does what the system's
// documentation says a driver may, and wine's does not: a pending error
// under fAbortOnError that refuses every call but ClearCommError, line
// errors, equal XON and XOFF characters refused, a read that moves bytes
// before it is cancelled. The layer's calls to the system come to this
// test's stand-ins (the linker's --wrap), which act as that driver in front
// of wine's COM port and pass the rest on. Only on the windows leg's port.
#include "pendingcall.h"
#include "visacalls.h"

#include <visa.h>

#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <windows.h>

namespace {

// What the driver holds beside what wine's does.
struct Driver
{
    std::mutex mutex;
    HANDLE port = INVALID_HANDLE_VALUE;
    // As a previous program left them, taken by the next open of the port.
    bool leftAbortOnError = false;
    DWORD leftErrors = 0;
    WORD leftLimit = 0;
    // In force now.
    bool abortOnError = false;
    DWORD errors = 0;
    DCB lastSet{};
    bool anySet = false;
    // Bytes the next ClearCommError claims beyond those queued, so that the
    // read it sizes waits for more than come.
    std::atomic<DWORD> overstate{0};
    std::atomic<bool> oversizedRead{false};
};

Driver &driver()
{
    static Driver *it = new Driver;
    return *it;
}

constexpr DWORD InputQueue = 4096;

template<typename Call>
Call real(const char *name)
{
    return reinterpret_cast<Call>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

// Under fAbortOnError with an error pending, the driver takes no call but
// ClearCommError.
bool refused(HANDLE handle)
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (handle != d.port || !d.abortOnError || !d.errors)
        return false;
    SetLastError(ERROR_OPERATION_ABORTED);
    return true;
}

HANDLE WINAPI standInCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE model)
{
    const HANDLE handle =
        real<decltype(&CreateFileA)>("CreateFileA")(name, access, share, security, disposition, flags, model);
    if (handle != INVALID_HANDLE_VALUE && std::strncmp(name, "\\\\.\\COM", 7) == 0) {
        Driver &d = driver();
        std::lock_guard<std::mutex> lock(d.mutex);
        d.port = handle;
        d.abortOnError = d.leftAbortOnError;
        d.errors = d.leftErrors;
        d.lastSet = DCB{};
        d.anySet = false;
        d.leftAbortOnError = false;
        d.leftErrors = 0;
    }
    return handle;
}

BOOL WINAPI standInClearCommError(HANDLE handle, LPDWORD errors, LPCOMSTAT state)
{
    if (!real<decltype(&ClearCommError)>("ClearCommError")(handle, errors, state))
        return FALSE;
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (handle != d.port)
        return TRUE;
    *errors |= d.errors;
    d.errors = 0;
    if (state) {
        if (const DWORD more = d.overstate.exchange(0)) {
            state->cbInQue += more;
            d.oversizedRead = true;
        }
    }
    return TRUE;
}

BOOL WINAPI standInGetCommState(HANDLE handle, LPDCB dcb)
{
    if (refused(handle) || !real<decltype(&GetCommState)>("GetCommState")(handle, dcb))
        return FALSE;
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (handle == d.port) {
        dcb->fAbortOnError = d.abortOnError;
        dcb->XonLim = d.anySet ? d.lastSet.XonLim : d.leftLimit;
        dcb->XoffLim = d.anySet ? d.lastSet.XoffLim : d.leftLimit;
    }
    return TRUE;
}

BOOL WINAPI standInSetCommState(HANDLE handle, LPDCB dcb)
{
    if (refused(handle))
        return FALSE;
    Driver &d = driver();
    if (handle == d.port) {
        // As the system documents: equal XON and XOFF characters, and
        // limits the input queue cannot hold, are refused.
        if (dcb->XonChar == dcb->XoffChar || dcb->XonLim + dcb->XoffLim > InputQueue) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    if (!real<decltype(&SetCommState)>("SetCommState")(handle, dcb))
        return FALSE;
    std::lock_guard<std::mutex> lock(d.mutex);
    if (handle == d.port) {
        d.abortOnError = dcb->fAbortOnError;
        d.lastSet = *dcb;
        d.anySet = true;
    }
    return TRUE;
}

BOOL WINAPI standInGetCommProperties(HANDLE handle, LPCOMMPROP properties)
{
    if (refused(handle) || !real<decltype(&GetCommProperties)>("GetCommProperties")(handle, properties))
        return FALSE;
    if (handle == driver().port)
        properties->dwCurrentRxQueue = InputQueue;
    return TRUE;
}

BOOL WINAPI standInSetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts)
{
    return !refused(handle) && real<decltype(&SetCommTimeouts)>("SetCommTimeouts")(handle, timeouts);
}

BOOL WINAPI standInPurgeComm(HANDLE handle, DWORD flags)
{
    return !refused(handle) && real<decltype(&PurgeComm)>("PurgeComm")(handle, flags);
}

BOOL WINAPI standInSetCommMask(HANDLE handle, DWORD mask)
{
    return !refused(handle) && real<decltype(&SetCommMask)>("SetCommMask")(handle, mask);
}

BOOL WINAPI standInReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped)
{
    return !refused(handle) && real<decltype(&ReadFile)>("ReadFile")(handle, buffer, count, read, overlapped);
}

BOOL WINAPI standInWriteFile(HANDLE handle, LPCVOID bytes, DWORD count, LPDWORD written,
                             LPOVERLAPPED overlapped)
{
    return !refused(handle)
        && real<decltype(&WriteFile)>("WriteFile")(handle, bytes, count, written, overlapped);
}

} // namespace

// The import pointers the linker sends the layer's calls to (--wrap of
// __imp_NAME; on 32-bit the decorated __stdcall name).
#ifdef _WIN64
#define VISACOMM_IMPORT(name, bytes) "__wrap___imp_" #name
#else
#define VISACOMM_IMPORT(name, bytes) "___wrap__imp__" #name "@" #bytes
#endif
#define VISACOMM_STAND_IN(name, bytes)                                                                       \
    extern "C" {                                                                                             \
    void *importOf##name __asm__(VISACOMM_IMPORT(name, bytes)) = reinterpret_cast<void *>(&standIn##name);   \
    }
VISACOMM_STAND_IN(CreateFileA, 28)
VISACOMM_STAND_IN(ClearCommError, 12)
VISACOMM_STAND_IN(GetCommState, 8)
VISACOMM_STAND_IN(SetCommState, 8)
VISACOMM_STAND_IN(GetCommProperties, 8)
VISACOMM_STAND_IN(SetCommTimeouts, 8)
VISACOMM_STAND_IN(PurgeComm, 8)
VISACOMM_STAND_IN(SetCommMask, 8)
VISACOMM_STAND_IN(ReadFile, 20)
VISACOMM_STAND_IN(WriteFile, 20)

using namespace visacalls;

namespace {

// What wine's driver holds for reading, asked past the stand-ins.
DWORD queued()
{
    DWORD errors = 0;
    COMSTAT state{};
    return real<decltype(&ClearCommError)>("ClearCommError")(driver().port, &errors, &state) ? state.cbInQue
                                                                                             : 0;
}

} // namespace

class ComDriverTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void openAcknowledgesAPendingError();
    void lineErrorIsReported_data();
    void lineErrorIsReported();
    void equalXonXoffWithTheirFlowOff();
    void cancelledReadKeepsWhatItMoved_data();
    void cancelledReadKeepsWhatItMoved();
    void closeKeepsWhatTheReadMoved();

private:
    void open();

    QByteArray m_port;
    ViSession m_rm = VI_NULL;
    ViSession m_vi = VI_NULL;
};

void ComDriverTest::initTestCase()
{
    m_port = qgetenv("WINEVISACOMM_TEST_PORT");
    if (m_port.isEmpty())
        QSKIP("no port to test on: WINEVISACOMM_TEST_PORT names none (the windows leg maps one under wine)");
    QCOMPARE(viOpenDefaultRM(&m_rm), VI_SUCCESS);
}

void ComDriverTest::init()
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.leftAbortOnError = false;
    d.leftErrors = 0;
    d.leftLimit = InputQueue / 4;
    d.overstate = 0;
    d.oversizedRead = false;
}

void ComDriverTest::open()
{
    const ViStatus status = viOpen(m_rm, m_port.constData(), VI_NULL, 0, &m_vi);
    QVERIFY2(status == VI_SUCCESS, statusText(m_rm, status).constData());
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
}

void ComDriverTest::cleanup()
{
    if (m_vi != VI_NULL)
        viClose(m_vi);
    m_vi = VI_NULL;
}

void ComDriverTest::cleanupTestCase()
{
    if (m_rm != VI_NULL)
        viClose(m_rm);
}

void ComDriverTest::openAcknowledgesAPendingError()
{
    {
        Driver &d = driver();
        std::lock_guard<std::mutex> lock(d.mutex);
        d.leftAbortOnError = true;
        d.leftErrors = CE_FRAME;
        d.leftLimit = 1;
    }
    open();
    if (QTest::currentTestFailed())
        return;
    DCB set{};
    {
        Driver &d = driver();
        std::lock_guard<std::mutex> lock(d.mutex);
        QVERIFY(d.anySet);
        set = d.lastSet;
    }
    // Nothing of the previous program's stays: no abort on error, and
    // limits that leave the sender room to stop.
    QVERIFY(!set.fAbortOnError);
    QVERIFY2(set.XoffLim > 1 && set.XonLim > 1 && set.XonLim + set.XoffLim <= InputQueue,
             qPrintable(QStringLiteral("XonLim %1, XoffLim %2").arg(set.XonLim).arg(set.XoffLim)));
    // The error belonged to input from before this session.
    QCOMPARE(send(m_vi, "*IDN?\n"), VI_SUCCESS);
    const Received received = receive(m_vi, 100);
    QCOMPARE(received.status, VI_SUCCESS);
    QCOMPARE(received.bytes, QByteArray("VISACOMM,SIMULATED INSTRUMENT,0,1.0\n"));
}

void ComDriverTest::lineErrorIsReported_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::newRow("framing") << int(CE_FRAME) << int(VI_ERROR_ASRL_FRAMING);
    QTest::newRow("parity") << int(CE_RXPARITY) << int(VI_ERROR_ASRL_PARITY);
    QTest::newRow("overrun") << int(CE_OVERRUN) << int(VI_ERROR_ASRL_OVERRUN);
    QTest::newRow("input queue overflow") << int(CE_RXOVER) << int(VI_ERROR_ASRL_OVERRUN);
}

void ComDriverTest::lineErrorIsReported()
{
    QFETCH(int, error);
    QFETCH(int, status);
    open();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(send(m_vi, "ECHO after the error\n"), VI_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(queued() >= sizeof "after the error\n" - 1, 20000);
    {
        Driver &d = driver();
        std::lock_guard<std::mutex> lock(d.mutex);
        d.errors = static_cast<DWORD>(error);
    }
    // Bytes available: the count, and the error kept for the read.
    ViUInt32 available = 0;
    QCOMPARE(viGetAttribute(m_vi, VI_ATTR_ASRL_AVAIL_NUM, &available), VI_SUCCESS);
    QVERIFY(available > 0);
    Received received = receive(m_vi, 100);
    QVERIFY2(received.status == static_cast<ViStatus>(status), statusText(m_vi, received.status).constData());
    QVERIFY(received.bytes.isEmpty());
    // The bytes wait for the next read.
    received = receive(m_vi, 100);
    QCOMPARE(received.status, VI_SUCCESS);
    QCOMPARE(received.bytes, QByteArray("after the error\n"));
}

void ComDriverTest::equalXonXoffWithTheirFlowOff()
{
    open();
    if (QTest::currentTestFailed())
        return;
    // XOFF is 0x13 by default: XON the same, with XON/XOFF off.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_XON_CHAR, 0x13), VI_SUCCESS);
    ViUInt8 xon = 0;
    ViUInt8 xoff = 0;
    QCOMPARE(viGetAttribute(m_vi, VI_ATTR_ASRL_XON_CHAR, &xon), VI_SUCCESS);
    QCOMPARE(viGetAttribute(m_vi, VI_ATTR_ASRL_XOFF_CHAR, &xoff), VI_SUCCESS);
    QCOMPARE(xon, ViUInt8(0x13));
    QCOMPARE(xoff, ViUInt8(0x13));
    QCOMPARE(send(m_vi, "*IDN?\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 100).status, VI_SUCCESS);
    // XON/XOFF itself cannot work with them.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF), VI_ERROR_NSUP_ATTR_STATE);
    ViUInt16 flow = 99;
    QCOMPARE(viGetAttribute(m_vi, VI_ATTR_ASRL_FLOW_CNTRL, &flow), VI_SUCCESS);
    QCOMPARE(flow, ViUInt16(VI_ASRL_FLOW_NONE));
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_XON_CHAR, 0x11), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE), VI_SUCCESS);
}

void ComDriverTest::cancelledReadKeepsWhatItMoved_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("termination");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("the message complete")
        << QByteArray("ECHO abc\n") << true << int(VI_SUCCESS) << QByteArray("abc\n");
    QByteArray letters("ABCDEFGHIJKLMNOPQRS\n");
    QTest::newRow("no end, so the time-out")
        << QByteArray("DATA? 20\n") << false << int(VI_ERROR_TMO) << letters;
}

void ComDriverTest::cancelledReadKeepsWhatItMoved()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, termination);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    open();
    if (QTest::currentTestFailed())
        return;
    if (!termination)
        QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
    QCOMPARE(send(m_vi, command), VI_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(queued() >= static_cast<DWORD>(reply.size()), 20000);
    // The read asks for more than will come, and its deadline cancels it
    // with the reply moved.
    driver().overstate = 64;
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 1000), VI_SUCCESS);
    const Received received = receive(m_vi, 100);
    QVERIFY(driver().oversizedRead);
    QVERIFY2(received.status == static_cast<ViStatus>(status), statusText(m_vi, received.status).constData());
    QCOMPARE(received.bytes, reply);
}

void ComDriverTest::closeKeepsWhatTheReadMoved()
{
    open();
    if (QTest::currentTestFailed())
        return;
    // The read ends at ';', which never comes.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR, ';'), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    QCOMPARE(send(m_vi, "ECHO ab\n"), VI_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(queued() >= 3, 20000);
    driver().overstate = 64;
    auto call = std::make_shared<PendingCall>();
    auto bytes = std::make_shared<QByteArray>();
    std::thread([call, bytes, vi = m_vi] {
        call->started = true;
        const Received received = receive(vi, 100);
        *bytes = received.bytes;
        call->status = received.status;
        call->done = true;
    }).detach();
    // The read is waiting with the reply moved out of the driver's queue.
    QTRY_VERIFY_WITH_TIMEOUT(driver().oversizedRead && queued() == 0, 20000);
    QCOMPARE(viClose(m_vi), VI_SUCCESS);
    m_vi = VI_NULL;
    QTRY_VERIFY_WITH_TIMEOUT(call->done, 30000);
    // Ended by the close, with what it had moved.
    QVERIFY2(call->status == VI_ERROR_ABORT, qPrintable(QString::number(call->status, 16)));
    QCOMPARE(*bytes, QByteArray("ab\n"));
}

QTEST_GUILESS_MAIN(ComDriverTest)
#include "tst_comdriver.moc"
