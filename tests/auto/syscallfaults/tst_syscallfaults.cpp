// SPDX-License-Identifier: MIT
// The layer's own system calls failing, one call at a time, in each way
// the kernel may fail it: a call that is interrupted or would block must
// not show at all; one that is refused must be a failure status at once,
// with no descriptor left open and the next session as good as new.
#include "portwait.h"
#include "siminstrument.h"
#include "syscallinjector.h"
#include "visacalls.h"

#include <visa.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <thread>
#include <unistd.h>

using syscallinjector::Fault;
using syscallinjector::Way;
using visacalls::Received;
using visacalls::send;

namespace {

// What the test does through the vi* API while the faults are armed.
enum class Operation {
    Open,
    SetBaud,
    SetCustomBaud,
    SuspendTransmit,
    Write,
    WriteAfterRead,
    Read,
    Pending,
    Close,
    CloseAfterWait,
    SocketOpen,
    SocketWrite,
    SocketRead,
    SocketClose,
    SocketCloseAfterWait
};

bool onSocket(Operation operation)
{
    return operation >= Operation::SocketOpen;
}

const char *operationName(Operation operation)
{
    switch (operation) {
    case Operation::Open: return "viOpen";
    case Operation::SetBaud: return "set 19200 baud";
    case Operation::SetCustomBaud: return "set 12345 baud";
    case Operation::SuspendTransmit: return "suspend transmission";
    case Operation::Write: return "viWrite";
    case Operation::WriteAfterRead: return "viWrite after a read";
    case Operation::Read: return "viRead";
    case Operation::Pending: return "bytes waiting";
    case Operation::Close: return "viClose";
    case Operation::CloseAfterWait: return "viClose after a wait";
    case Operation::SocketOpen: return "viOpen of a socket";
    case Operation::SocketWrite: return "viWrite on a socket";
    case Operation::SocketRead: return "viRead on a socket";
    case Operation::SocketClose: return "viClose of a socket";
    case Operation::SocketCloseAfterWait: return "viClose of a socket after a wait";
    }
    return "?";
}

// Every call each operation makes to the system, and how many times it
// surely makes it (a read may take more calls than that, never fewer).
// A call reached only after another one failed names that fault in
// reachedBy; one whose failures mean something else at this site names
// its own entry of the failure table in modes.
struct CallSite
{
    Operation operation;
    const char *call;
    int occurrences;
    Fault reachedBy = {};
    const char *modes = nullptr;
    Fault alsoReachedBy = {}; // a site that takes two faults to reach
};

const CallSite CallSites[] = {
    // What close needs to wake a waiting call is made before the port opens.
    {Operation::Open, "eventfd", 1},
    {Operation::Open, "stat", 1},
    {Operation::Open, "readlink", 1},
    {Operation::Open, "open", 1},
    // Reading the line's state is also the test that it is a terminal.
    {Operation::Open, "tcgetattr", 1},
    {Operation::Open, "flock", 1},
    {Operation::Open, "ioctl(TIOCEXCL)", 1},
    {Operation::Open, "tcflush", 1},
    // Pseudo-terminals know no low-latency request: only the asking is seen.
    {Operation::Open, "ioctl(TIOCGSERIAL)", 1},
    // A line change is one request to set and one to read back.
    {Operation::Open, "ioctl(TCSETS2)", 1},
    {Operation::Open, "ioctl(TCGETS2)", 1},
    {Operation::SetBaud, "ioctl(TCSETS2)", 1},
    {Operation::SetBaud, "ioctl(TCGETS2)", 1},
    {Operation::SetCustomBaud, "ioctl(TCSETS2)", 1},
    {Operation::SetCustomBaud, "ioctl(TCGETS2)", 1},
    {Operation::SuspendTransmit, "tcflow", 1},
    {Operation::Write, "write", 1},
    // A second would-block in a row, with nothing changed on the port.
    {Operation::Write, "write", 2, {"write", 1, Way::Fail, EAGAIN}},
    {Operation::Write, "epoll_create1", 1, {"write", 1, Way::Fail, EAGAIN}},
    {Operation::Write, "epoll_ctl", 2, {"write", 1, Way::Fail, EAGAIN}, "epoll_ctl(add)"},
    {Operation::Write, "epoll_wait", 1, {"write", 1, Way::Fail, EAGAIN}},
    // The wait set was made for reading: waiting to write changes it.
    {Operation::WriteAfterRead, "write", 1},
    {Operation::WriteAfterRead, "epoll_ctl", 1, {"write", 1, Way::Fail, EAGAIN}, "epoll_ctl(change)"},
    {Operation::WriteAfterRead, "epoll_wait", 1, {"write", 1, Way::Fail, EAGAIN}},
    // The first wait makes the set that holds the port and the wake-up
    // descriptor: two additions.
    {Operation::Read, "epoll_create1", 1},
    {Operation::Read, "epoll_ctl", 2, {}, "epoll_ctl(add)"},
    {Operation::Read, "epoll_wait", 1},
    // Without the set, poll waits.
    {Operation::Read, "poll", 1, {"epoll_create1", 1, Way::Fail, ENOMEM}},
    // The reply is 10000 bytes; a terminal hands out at most 4095 at a time.
    {Operation::Read, "read", 3},
    {Operation::Pending, "ioctl(FIONREAD)", 1},
    // The port and the wake-up descriptor; with no call waiting, nothing
    // needs waking.
    {Operation::Close, "ioctl(TIOCNXCL)", 1},
    {Operation::Close, "close", 2},
    // After a wait the session also holds its wait set.
    {Operation::CloseAfterWait, "ioctl(TIOCNXCL)", 1},
    {Operation::CloseAfterWait, "close", 3},
    // A numeric address is taken as it is, without a lookup.
    {Operation::SocketOpen, "getaddrinfo", 1},
    {Operation::SocketOpen, "socket", 1},
    {Operation::SocketOpen, "connect", 1},
    // A connection the system goes on making is waited for, then asked how it went.
    {Operation::SocketOpen, "poll", 1, {"connect", 1, Way::Fail, EINPROGRESS}},
    {Operation::SocketOpen, "getsockopt", 1, {"connect", 1, Way::Fail, EINPROGRESS}},
    // Made blocking once connected: a read waits in recv itself.
    {Operation::SocketOpen, "fcntl", 1},
    {Operation::SocketOpen, "setsockopt", 1},
    {Operation::SocketOpen, "getnameinfo", 1},
    {Operation::SocketOpen, "eventfd", 1},
    // The first write after the open, as after any pause, looks whether the
    // far end has gone.
    {Operation::SocketWrite, "poll", 1, {}, "poll(far end)"},
    {Operation::SocketWrite, "send", 1},
    {Operation::SocketWrite, "send", 2, {"send", 1, Way::Fail, EAGAIN}},
    {Operation::SocketWrite, "epoll_create1", 1, {"send", 1, Way::Fail, EAGAIN}},
    {Operation::SocketWrite, "epoll_ctl", 2, {"send", 1, Way::Fail, EAGAIN}, "epoll_ctl(add)"},
    {Operation::SocketWrite, "epoll_wait", 1, {"send", 1, Way::Fail, EAGAIN}},
    // The first wait is in recv, with the session's time-out set on the
    // socket; refused, the wait set serves.
    {Operation::SocketRead, "setsockopt", 1, {}, "setsockopt(SO_RCVTIMEO)"},
    // The reply is 10000 bytes, fetched in chunks of the 4096-byte receive buffer.
    {Operation::SocketRead, "recv", 3},
    // Later waits of the read go through the wait set.
    {Operation::SocketRead, "epoll_create1", 1, {"recv", 2, Way::Fail, EAGAIN}},
    {Operation::SocketRead, "epoll_ctl", 2, {"recv", 2, Way::Fail, EAGAIN}, "epoll_ctl(add)"},
    {Operation::SocketRead, "epoll_wait", 1, {"recv", 2, Way::Fail, EAGAIN}},
    {Operation::SocketRead,
     "poll",
     1,
     {"epoll_create1", 1, Way::Fail, ENOMEM},
     nullptr,
     {"recv", 2, Way::Fail, EAGAIN}},
    {Operation::SocketClose, "close", 2},
    {Operation::SocketCloseAfterWait, "close", 3},
};

// How a call may fail. An invisible failure must not show at all (the
// call is retried, or its failure changes nothing); any other must come
// back as a failure status.
struct FailureMode
{
    const char *name;
    Way way;
    int error;
    bool invisible;
};

constexpr FailureMode Interrupted{"EINTR", Way::Fail, EINTR, true};
constexpr FailureMode WouldBlock{"EAGAIN", Way::Fail, EAGAIN, true};
constexpr FailureMode ShortCount{"one byte", Way::Short, 0, true};

constexpr FailureMode refused(const char *name, int error)
{
    return {name, Way::Fail, error, false};
}

constexpr FailureMode harmless(const char *name, int error)
{
    return {name, Way::Fail, error, true};
}

struct CallFailures
{
    const char *call;
    std::vector<FailureMode> modes;
};

// The ways the kernel may fail each call, as documented for it.
const CallFailures Failures[] = {
    {"stat", {Interrupted, refused("EACCES", EACCES), refused("EIO", EIO), refused("ENOMEM", ENOMEM)}},
    // Where sysfs does not say what a device is, the check after opening
    // decides.
    {"readlink", {harmless("EACCES", EACCES), harmless("EIO", EIO), harmless("ENOMEM", ENOMEM)}},
    {"open",
     {Interrupted, WouldBlock, refused("EACCES", EACCES), refused("EPERM", EPERM), refused("EIO", EIO),
      refused("ENOMEM", ENOMEM), refused("ENODEV", ENODEV), refused("EBUSY", EBUSY)}},
    // With LOCK_NB, EWOULDBLOCK (EAGAIN) means another holder: busy.
    {"flock", {Interrupted, refused("EWOULDBLOCK", EWOULDBLOCK), refused("ENOLCK", ENOLCK)}},
    {"ioctl(TIOCEXCL)", {Interrupted, WouldBlock, refused("EIO", EIO), harmless("ENOTTY", ENOTTY)}},
    {"tcflush", {Interrupted, WouldBlock, refused("EIO", EIO)}},
    {"tcflow", {Interrupted, WouldBlock, refused("EIO", EIO)}},
    // Low latency is asked for, never needed: a driver that does not answer
    // leaves the port as it is.
    {"ioctl(TIOCGSERIAL)", {harmless("EINTR", EINTR), harmless("ENOTTY", ENOTTY), harmless("EIO", EIO)}},
    {"tcgetattr", {Interrupted, WouldBlock, refused("EIO", EIO)}},
    {"tcsetattr", {Interrupted, WouldBlock, refused("EIO", EIO), refused("EINVAL", EINVAL)}},
    {"ioctl(TCGETS2)", {Interrupted, WouldBlock, refused("EIO", EIO)}},
    {"ioctl(TCSETS2)", {Interrupted, WouldBlock, refused("EIO", EIO), refused("EINVAL", EINVAL)}},
    {"ioctl(FIONREAD)", {Interrupted, WouldBlock, refused("EIO", EIO)}},
    // A session that close could not wake is not opened.
    {"eventfd", {refused("EMFILE", EMFILE), refused("ENFILE", ENFILE), refused("ENOMEM", ENOMEM)}},
    {"read", {Interrupted, WouldBlock, ShortCount, refused("EIO", EIO)}},
    {"write", {Interrupted, WouldBlock, ShortCount, refused("EIO", EIO)}},
    {"poll", {Interrupted, WouldBlock, refused("ENOMEM", ENOMEM), refused("EINVAL", EINVAL)}},
    // Without a wait set poll waits instead: on a port epoll cannot watch
    // (EPERM) as much as when the system is short of memory or descriptors.
    {"epoll_create1", {harmless("EMFILE", EMFILE), harmless("ENFILE", ENFILE), harmless("ENOMEM", ENOMEM)}},
    {"epoll_ctl(add)", {harmless("ENOMEM", ENOMEM), harmless("ENOSPC", ENOSPC), harmless("EPERM", EPERM)}},
    // Once the set is made, its failing is the wait's.
    {"epoll_ctl(change)", {refused("EBADF", EBADF), refused("EINVAL", EINVAL), refused("ENOMEM", ENOMEM)}},
    {"epoll_wait", {Interrupted, refused("EBADF", EBADF), refused("EINVAL", EINVAL)}},
    // The descriptor is gone either way, and a session being closed has no
    // one left to tell.
    {"ioctl(TIOCNXCL)", {harmless("EINTR", EINTR), harmless("EIO", EIO)}},
    {"close", {harmless("EINTR", EINTR), harmless("EIO", EIO)}},
    // Told a numeric address is no number, the layer looks it up as a
    // name, which finds it all the same; the others are names not found.
    {"getaddrinfo",
     {harmless("EAI_NONAME", EAI_NONAME), refused("EAI_NODATA", EAI_NODATA), refused("EAI_FAIL", EAI_FAIL),
      refused("EAI_AGAIN", EAI_AGAIN), refused("EAI_MEMORY", EAI_MEMORY)}},
    {"socket",
     {refused("EMFILE", EMFILE), refused("ENFILE", ENFILE), refused("ENOMEM", ENOMEM),
      refused("EACCES", EACCES)}},
    // Interrupted or in progress, the connection goes on being made.
    {"connect",
     {harmless("EINTR", EINTR), harmless("EINPROGRESS", EINPROGRESS), refused("ECONNREFUSED", ECONNREFUSED),
      refused("ENETUNREACH", ENETUNREACH), refused("EHOSTUNREACH", EHOSTUNREACH),
      refused("EADDRNOTAVAIL", EADDRNOTAVAIL)}},
    {"getsockopt", {refused("ENOMEM", ENOMEM), refused("EBADF", EBADF)}},
    {"setsockopt", {refused("ENOMEM", ENOMEM), refused("EINVAL", EINVAL)}},
    {"setsockopt(SO_RCVTIMEO)", {harmless("ENOMEM", ENOMEM), harmless("EINVAL", EINVAL)}},
    {"fcntl", {refused("EBADF", EBADF), refused("EINVAL", EINVAL)}},
    // The peer's numeric address is only shown (VI_ATTR_TCPIP_ADDR).
    {"getnameinfo", {harmless("EAI_MEMORY", EAI_MEMORY), harmless("EAI_FAIL", EAI_FAIL)}},
    {"send",
     {Interrupted, WouldBlock, ShortCount, refused("ECONNRESET", ECONNRESET), refused("EPIPE", EPIPE),
      refused("ENOBUFS", ENOBUFS)}},
    // Not known to be gone, the far end is written to, as without the look.
    {"poll(far end)", {harmless("EINTR", EINTR), harmless("ENOMEM", ENOMEM)}},
    {"recv",
     {Interrupted, WouldBlock, ShortCount, refused("ECONNRESET", ECONNRESET), refused("ENOMEM", ENOMEM)}},
};

const std::vector<FailureMode> &failuresOf(const char *call)
{
    for (const CallFailures &failures : Failures) {
        if (std::strcmp(failures.call, call) == 0)
            return failures.modes;
    }
    qFatal("no failure modes listed for %s", call);
}

// The session's time-out, and how long a refused call may take to come
// back: far below it, yet far above a few system calls on a busy machine.
constexpr ViUInt32 SessionTimeoutMs = 10000;
constexpr qint64 PromptFailureMs = 3000;

constexpr int ReplyBytes = 10000;

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// A read with room for twice the reply the tests ask for.
Received receive(ViSession vi)
{
    return visacalls::receive(vi, ReplyBytes * 2);
}

QByteArray dataReply()
{
    QByteArray reply;
    for (int i = 0; i + 1 < ReplyBytes; ++i)
        reply += char('A' + i % 26);
    return reply + '\n';
}

// A command whose reply shows whether every byte of it arrived: long
// enough that a write cut short leaves most of it still to send, and
// different every time, so a stale reply is never mistaken for the right
// one.
QByteArray echoCommand(int serial)
{
    QByteArray text = "reply" + QByteArray::number(serial) + ':';
    for (int i = 0; i < 40; ++i)
        text += char('a' + (i + serial) % 26);
    return "ECHO " + text + '\n';
}

QByteArray echoReply(int serial)
{
    return echoCommand(serial).mid(5);
}

} // namespace

Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Fault)

class tst_SyscallFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void everyCallIsInTheTable_data();
    void everyCallIsInTheTable();
    void failingCall_data();
    void failingCall();
    void recoveredFaultsCostNoTimeOut();
    void socketReceiveEndsBeforeTheDeadline_data();
    void socketReceiveEndsBeforeTheDeadline();
    void closeWakesAWaitingRead_data();
    void closeWakesAWaitingRead();

private:
    ViStatus openSession(ViSession &vi);
    ViStatus openSocketSession(ViSession &vi);
    void prepare(Operation operation);
    ViStatus perform(Operation operation);
    void expectDone(Operation operation);
    void expectFreshSessionRight();
    QByteArray query(ViSession vi, const QByteArray &command);

    SimulatedInstrument m_instrument;
    // In a process of its own, so that its descriptors are not counted as
    // this one's: it is started and stopped by the test.
    QProcess m_socketInstrument;
    QByteArray m_socketResource;
    ViSession m_rm = VI_NULL;
    ViSession m_vi = VI_NULL;
    int m_serial = 0;
    ViUInt32 m_sent = 0;
    QByteArray m_received;
    ViUInt32 m_waiting = 0;
    qint64 m_recoveredMs = 0; // what every invisible fault's operation took
};

void tst_SyscallFaults::initTestCase()
{
    std::string error;
    QVERIFY2(m_instrument.start(&error), error.c_str());
    m_socketInstrument.start(QStringLiteral(SIMINSTRUMENT_PATH), {QStringLiteral("--tcp")});
    QVERIFY(m_socketInstrument.waitForStarted(30000));
    QVERIFY(m_socketInstrument.waitForReadyRead(30000) || m_socketInstrument.canReadLine());
    m_socketResource = m_socketInstrument.readLine().trimmed();
    QVERIFY2(m_socketResource.endsWith("::SOCKET"), m_socketResource.constData());
}

void tst_SyscallFaults::cleanupTestCase()
{
    m_socketInstrument.terminate(); // by its PID
    if (!m_socketInstrument.waitForFinished(30000))
        m_socketInstrument.kill();
}

void tst_SyscallFaults::init()
{
    // A line of its own for each case: what one case leaves unread on the
    // line must not be the next one's fault.
    std::string error;
    QVERIFY2(m_instrument.restart(&error), error.c_str());
    QCOMPARE(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    m_vi = VI_NULL;
}

void tst_SyscallFaults::cleanup()
{
    syscallinjector::disarm();
    viClose(m_rm);
}

ViStatus tst_SyscallFaults::openSession(ViSession &vi)
{
    vi = VI_NULL;
    const ViStatus status = viOpen(m_rm, m_instrument.resourceName().c_str(), VI_NULL, 0, &vi);
    if (status < VI_SUCCESS)
        return status;
    return viSetAttribute(vi, VI_ATTR_TMO_VALUE, SessionTimeoutMs);
}

// Its replies end at the line feed, as a serial session's do.
ViStatus tst_SyscallFaults::openSocketSession(ViSession &vi)
{
    vi = VI_NULL;
    const ViStatus status = viOpen(m_rm, m_socketResource.constData(), VI_NULL, 0, &vi);
    if (status < VI_SUCCESS)
        return status;
    const ViStatus termination = viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
    return termination < VI_SUCCESS ? termination : viSetAttribute(vi, VI_ATTR_TMO_VALUE, SessionTimeoutMs);
}

QByteArray tst_SyscallFaults::query(ViSession vi, const QByteArray &command)
{
    if (send(vi, command) != VI_SUCCESS)
        return "(not sent)";
    const Received received = visacalls::receive(vi, 4096);
    return received.status < VI_SUCCESS ? QByteArray("(not received)") : received.bytes;
}

// Everything an operation needs before it runs, without faults.
void tst_SyscallFaults::prepare(Operation operation)
{
    if (operation == Operation::Open || operation == Operation::SocketOpen)
        return;
    QCOMPARE(onSocket(operation) ? openSocketSession(m_vi) : openSession(m_vi), VI_SUCCESS);
    ++m_serial;
    switch (operation) {
    case Operation::Read:
    case Operation::SocketRead:
        QCOMPARE(send(m_vi, "DATA? " + QByteArray::number(ReplyBytes) + '\n'), VI_SUCCESS);
        break;
    case Operation::WriteAfterRead:
    case Operation::CloseAfterWait: QCOMPARE(query(m_vi, echoCommand(m_serial)), echoReply(m_serial)); break;
    case Operation::SocketCloseAfterWait: {
        // A socket read waits in recv itself; with the first two recvs
        // finding nothing, it waits in the wait set, which it then holds.
        syscallinjector::arm({{"recv", 1, Way::Fail, EAGAIN}, {"recv", 2, Way::Fail, EAGAIN}});
        const QByteArray reply = query(m_vi, echoCommand(m_serial));
        syscallinjector::disarm();
        QVERIFY(syscallinjector::allFired());
        QCOMPARE(reply, echoReply(m_serial));
        break;
    }
    case Operation::Pending: {
        QCOMPARE(send(m_vi, echoCommand(m_serial)), VI_SUCCESS);
        const ViUInt32 expected = ViUInt32(echoReply(m_serial).size());
        ViUInt32 waiting = 0;
        QTRY_VERIFY_WITH_TIMEOUT(viGetAttribute(m_vi, VI_ATTR_ASRL_AVAIL_NUM, &waiting) == VI_SUCCESS
                                     && waiting == expected,
                                 10000);
        break;
    }
    default: break;
    }
}

ViStatus tst_SyscallFaults::perform(Operation operation)
{
    switch (operation) {
    case Operation::Open: return viOpen(m_rm, m_instrument.resourceName().c_str(), VI_NULL, 0, &m_vi);
    case Operation::SetBaud: return viSetAttribute(m_vi, VI_ATTR_ASRL_BAUD, 19200);
    case Operation::SetCustomBaud: return viSetAttribute(m_vi, VI_ATTR_ASRL_BAUD, 12345);
    case Operation::SuspendTransmit: return viSetAttribute(m_vi, VI_ATTR_ASRL_ALLOW_TRANSMIT, VI_FALSE);
    case Operation::SocketOpen: return viOpen(m_rm, m_socketResource.constData(), VI_NULL, 0, &m_vi);
    case Operation::Write:
    case Operation::WriteAfterRead:
    case Operation::SocketWrite: return send(m_vi, echoCommand(m_serial), &m_sent);
    case Operation::Read:
    case Operation::SocketRead: {
        const Received received = receive(m_vi);
        m_received = received.bytes;
        return received.status;
    }
    case Operation::Pending: m_waiting = 0; return viGetAttribute(m_vi, VI_ATTR_ASRL_AVAIL_NUM, &m_waiting);
    case Operation::Close:
    case Operation::CloseAfterWait:
    case Operation::SocketClose:
    case Operation::SocketCloseAfterWait: return viClose(m_vi);
    }
    return VI_ERROR_SYSTEM_ERROR;
}

// After an operation that had to succeed: it did all it should have.
void tst_SyscallFaults::expectDone(Operation operation)
{
    switch (operation) {
    case Operation::Open:
        QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, SessionTimeoutMs), VI_SUCCESS);
        QCOMPARE(query(m_vi, "LINE?\n"), QByteArray("9600,8,N,1\n"));
        break;
    case Operation::SetBaud: QCOMPARE(query(m_vi, "LINE?\n"), QByteArray("19200,8,N,1\n")); break;
    case Operation::SetCustomBaud: QCOMPARE(query(m_vi, "LINE?\n"), QByteArray("12345,8,N,1\n")); break;
    case Operation::SuspendTransmit: {
        QCOMPARE(visacalls::attribute16(m_vi, VI_ATTR_ASRL_ALLOW_TRANSMIT), ViUInt16(VI_FALSE));
        QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
        ViUInt32 sent = 99;
        QCOMPARE(send(m_vi, "*IDN?\n", &sent), VI_ERROR_TMO);
        QCOMPARE(sent, 0u);
        QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, SessionTimeoutMs), VI_SUCCESS);
        break;
    }
    case Operation::SocketOpen:
        QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, SessionTimeoutMs), VI_SUCCESS);
        QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
        ++m_serial;
        QCOMPARE(query(m_vi, echoCommand(m_serial)), echoReply(m_serial));
        break;
    case Operation::Write:
    case Operation::WriteAfterRead:
    case Operation::SocketWrite:
        QCOMPARE(m_sent, ViUInt32(echoCommand(m_serial).size()));
        QCOMPARE(receive(m_vi).bytes, echoReply(m_serial));
        break;
    case Operation::Read:
    case Operation::SocketRead: QCOMPARE(m_received, dataReply()); break;
    case Operation::Pending:
        QCOMPARE(m_waiting, ViUInt32(echoReply(m_serial).size()));
        QCOMPARE(receive(m_vi).bytes, echoReply(m_serial));
        break;
    case Operation::Close:
    case Operation::CloseAfterWait:
    case Operation::SocketClose:
    case Operation::SocketCloseAfterWait:
        QCOMPARE(viClose(m_vi), VI_ERROR_INV_OBJECT); // gone, whatever close said
        m_vi = VI_NULL;
        break;
    }
}

// Whatever happened before, a new session opens, talks and holds the
// line it was given.
void tst_SyscallFaults::expectFreshSessionRight()
{
    ViSession fresh = VI_NULL;
    QCOMPARE(openSession(fresh), VI_SUCCESS);
    ++m_serial;
    const QByteArray reply = query(fresh, echoCommand(m_serial));
    const QByteArray line = query(fresh, "LINE?\n");
    viClose(fresh);
    QCOMPARE(reply, echoReply(m_serial));
    QCOMPARE(line, QByteArray("9600,8,N,1\n"));
}

void tst_SyscallFaults::everyCallIsInTheTable_data()
{
    QTest::addColumn<Operation>("operation");
    for (Operation operation :
         {Operation::Open, Operation::SetBaud, Operation::SetCustomBaud, Operation::SuspendTransmit,
          Operation::Write, Operation::WriteAfterRead, Operation::Read, Operation::Pending, Operation::Close,
          Operation::CloseAfterWait, Operation::SocketOpen, Operation::SocketWrite, Operation::SocketRead,
          Operation::SocketClose, Operation::SocketCloseAfterWait})
        QTest::newRow(operationName(operation)) << operation;
}

// The table of call sites is what the faults are made from: a call the
// layer makes that is missing from it would never be failed.
void tst_SyscallFaults::everyCallIsInTheTable()
{
    QFETCH(Operation, operation);
    prepare(operation);
    syscallinjector::arm({});
    const ViStatus status = perform(operation);
    const std::map<std::string, int> calls = syscallinjector::disarm();
    QVERIFY2(status >= VI_SUCCESS, qPrintable(QStringLiteral("status 0x%1").arg(quint32(status), 8, 16)));

    for (const auto &[call, count] : calls) {
        bool listed = false;
        for (const CallSite &site : CallSites)
            listed = listed || (site.operation == operation && site.call == call);
        QVERIFY2(listed,
                 qPrintable(QStringLiteral("%1 calls %2 (%3 times), which the table lacks")
                                .arg(operationName(operation), QString::fromStdString(call))
                                .arg(count)));
    }
    for (const CallSite &site : CallSites) {
        if (site.operation != operation || !site.reachedBy.call.empty())
            continue;
        const auto found = calls.find(site.call);
        const int count = found == calls.end() ? 0 : found->second;
        QVERIFY2(count >= site.occurrences,
                 qPrintable(QStringLiteral("%1 calls %2 %3 times, the table says at least %4")
                                .arg(operationName(operation), site.call)
                                .arg(count)
                                .arg(site.occurrences)));
    }
}

void tst_SyscallFaults::failingCall_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Fault>("reachedBy");
    QTest::addColumn<Fault>("alsoReachedBy");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("invisible");
    for (const CallSite &site : CallSites) {
        for (const FailureMode &mode : failuresOf(site.modes ? site.modes : site.call)) {
            for (int occurrence = 1; occurrence <= site.occurrences; ++occurrence) {
                // The call that reaches the site has its own fault already.
                if (site.reachedBy.call == site.call && site.reachedBy.occurrence == occurrence)
                    continue;
                const Fault fault{site.call, occurrence, mode.way, mode.error};
                QTest::addRow("%s: %s #%d %s", operationName(site.operation), site.call, occurrence,
                              mode.name)
                    << site.operation << site.reachedBy << site.alsoReachedBy << fault << mode.invisible;
            }
        }
    }
}

void tst_SyscallFaults::failingCall()
{
    QFETCH(Operation, operation);
    QFETCH(Fault, reachedBy);
    QFETCH(Fault, alsoReachedBy);
    QFETCH(Fault, fault);
    QFETCH(bool, invisible);

    const int descriptors = openDescriptors();
    prepare(operation);
    if (QTest::currentTestFailed())
        return;

    std::vector<Fault> faults{fault};
    for (const Fault &reaching : {reachedBy, alsoReachedBy}) {
        if (!reaching.call.empty())
            faults.push_back(reaching);
    }
    QElapsedTimer timer;
    timer.start();
    syscallinjector::arm(faults);
    const ViStatus status = perform(operation);
    syscallinjector::disarm();
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(syscallinjector::allFired(), "the call to fail was never made");

    if (invisible) {
        // A socket session's read ends at its termination character.
        QCOMPARE(status, operation == Operation::SocketRead ? VI_SUCCESS_TERM_CHAR : VI_SUCCESS);
        // Recovered at once, not at the end of a wait that missed the port.
        m_recoveredMs += elapsed;
        QVERIFY2(elapsed < PromptFailureMs, qPrintable(QStringLiteral("recovered after %1 ms").arg(elapsed)));
        expectDone(operation);
    } else {
        QVERIFY2(status < VI_SUCCESS, qPrintable(QStringLiteral("status 0x%1").arg(quint32(status), 8, 16)));
        QVERIFY2(status != VI_ERROR_TMO, "a refused call became a time-out");
        QVERIFY2(elapsed < PromptFailureMs, qPrintable(QStringLiteral("failed after %1 ms").arg(elapsed)));
        if (operation == Operation::Open || operation == Operation::SocketOpen)
            QCOMPARE(m_vi, ViSession(VI_NULL));
        // A failed read loses no byte and makes none up: what it stored and
        // what the next read gets are the reply. That also leaves no late
        // reply to reach the next session after it opened.
        // A connection lost stays lost: what came before is all there is.
        if (operation == Operation::SocketRead && status == VI_ERROR_CONN_LOST) {
            QVERIFY(dataReply().startsWith(m_received));
            QCOMPARE(receive(m_vi).status, VI_ERROR_CONN_LOST);
        } else if (operation == Operation::Read || operation == Operation::SocketRead) {
            QCOMPARE(m_received + receive(m_vi).bytes, dataReply());
        }
        // A refused setting leaves the line as it was.
        if (operation == Operation::SetBaud || operation == Operation::SetCustomBaud)
            QCOMPARE(query(m_vi, "LINE?\n"), QByteArray("9600,8,N,1\n"));
        if (operation == Operation::SuspendTransmit)
            QCOMPARE(visacalls::attribute16(m_vi, VI_ATTR_ASRL_ALLOW_TRANSMIT), ViUInt16(VI_TRUE));
    }
    if (QTest::currentTestFailed())
        return;

    if (m_vi != VI_NULL)
        QCOMPARE(viClose(m_vi), VI_SUCCESS);
    m_vi = VI_NULL;
    QCOMPARE(openDescriptors(), descriptors);
    expectFreshSessionRight();
    if (onSocket(operation)) {
        ViSession fresh = VI_NULL;
        QCOMPARE(openSocketSession(fresh), VI_SUCCESS);
        ++m_serial;
        const QByteArray reply = query(fresh, echoCommand(m_serial));
        viClose(fresh);
        QCOMPARE(reply, echoReply(m_serial));
    }
}

// All recovered faults together took less than one session time-out: not
// one of them sat out a wait.
void tst_SyscallFaults::recoveredFaultsCostNoTimeOut()
{
    QVERIFY2(m_recoveredMs > 0, "failingCall ran no invisible case");
    QVERIFY2(m_recoveredMs < SessionTimeoutMs,
             qPrintable(QStringLiteral("the recovered faults took %1 ms in all").arg(m_recoveredMs)));
}

void tst_SyscallFaults::socketReceiveEndsBeforeTheDeadline_data()
{
    QTest::addColumn<ViUInt32>("timeoutMs");
    QTest::newRow("100 ms") << ViUInt32(100);
    QTest::newRow("2 s") << ViUInt32(2000);
    QTest::newRow("20 s") << ViUInt32(20000);
    QTest::newRow("1 h") << ViUInt32(3600000);
}

// A read's first wait is in recv, under the socket's own time-out, which
// the kernel's timer wheel may end up to an eighth of its length late and
// a tick more: set to the session's time-out, a read would end past it.
void tst_SyscallFaults::socketReceiveEndsBeforeTheDeadline()
{
    QFETCH(ViUInt32, timeoutMs);
    QCOMPARE(openSocketSession(m_vi), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, timeoutMs), VI_SUCCESS);
    ++m_serial;
    QCOMPARE(send(m_vi, echoCommand(m_serial)), VI_SUCCESS);
    syscallinjector::arm({});
    const Received reply = receive(m_vi);
    syscallinjector::disarm();
    QCOMPARE(reply.bytes, echoReply(m_serial));

    const long socketMs = syscallinjector::lastReceiveTimeoutMs();
    QVERIFY2(socketMs > 0, "the read did not wait in recv under a time-out");
    const long latestEndMs = socketMs + socketMs / 8 + 10;
    QVERIFY2(latestEndMs < long(timeoutMs),
             qPrintable(QStringLiteral("the socket's time-out of %1 ms may end at %2 ms")
                            .arg(socketMs)
                            .arg(latestEndMs)));
}

void tst_SyscallFaults::closeWakesAWaitingRead_data()
{
    QTest::addColumn<Fault>("fault");
    for (const FailureMode &mode : {Interrupted, WouldBlock})
        QTest::newRow(mode.name) << Fault{"write", 1, mode.way, mode.error};
}

// A close on one thread wakes a read waiting on another, even when the
// write that wakes it fails for a moment.
void tst_SyscallFaults::closeWakesAWaitingRead()
{
    QFETCH(Fault, fault);
    QCOMPARE(openSession(m_vi), VI_SUCCESS);
    // A first wait makes the session's wake-up descriptor.
    ++m_serial;
    QCOMPARE(query(m_vi, echoCommand(m_serial)), echoReply(m_serial));

    std::atomic<long> readerTask{0};
    ViStatus readStatus = VI_SUCCESS;
    std::thread reader([&] {
        readerTask = currentThreadId();
        ViByte bytes[16];
        ViUInt32 count = 0;
        readStatus = viRead(m_vi, bytes, sizeof bytes, &count); // nothing is coming
    });
    // The case to catch is a close while the read waits; one that
    // comes before finds the session closed anyway.
    QTRY_VERIFY_WITH_TIMEOUT(readerTask != 0 && waitsForThePort(readerTask), 10000);

    QElapsedTimer timer;
    timer.start();
    syscallinjector::arm({fault});
    const ViStatus closed = viClose(m_vi);
    syscallinjector::disarm();
    const bool fired = syscallinjector::allFired();
    reader.join();
    const qint64 elapsed = timer.elapsed();
    m_vi = VI_NULL;

    QVERIFY2(fired, "the close never wrote to wake the read");
    QCOMPARE(closed, VI_SUCCESS);
    QCOMPARE(readStatus, VI_ERROR_ABORT);
    QVERIFY2(elapsed < PromptFailureMs, qPrintable(QStringLiteral("woke after %1 ms").arg(elapsed)));
}

QTEST_GUILESS_MAIN(tst_SyscallFaults)

#include "tst_syscallfaults.moc"
