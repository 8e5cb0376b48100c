// SPDX-License-Identifier: MIT
// TCPIP SOCKET sessions of the built-in layer, against the simulated
// instrument on a loopback TCP port and sockets of the test's own. Nothing
// here connects anywhere but to the loopback addresses. Under wine the
// simulated instrument runs natively beside it, on both loopback addresses.
#include "loopbackport.h"
#include "pendingcall.h"
#include "visacalls.h"
#ifndef _WIN32
#include "descriptorlimit.h"
#include "portwait.h"
#include "siminstrument.h"
#endif

#include <visa.h>

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <iphlpapi.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace visacalls;

namespace {

#ifdef _WIN32
// What the test's own sockets need of Winsock, in its words.
int pollSockets(pollfd *sockets, unsigned long count, int timeoutMs)
{
    return ::WSAPoll(sockets, count, timeoutMs);
}
constexpr int NoSignal = 0;
constexpr int DontWait = 0; // a read after the poll said there is something
constexpr int ShutWrite = SD_SEND;

long currentThreadId()
{
    return long(::GetCurrentThreadId());
}

// The instrument the leg runs natively: WINEVISACOMM_TEST_SOCKET names it
// on 127.0.0.1, WINEVISACOMM_TEST_SOCKET6 on ::1 (TCPIP::ADDRESS::PORT::SOCKET).
class SocketInstrument
{
public:
    bool start(std::string *error = nullptr, const std::string &address = "127.0.0.1")
    {
        const char *variable = address == "::1" ? "WINEVISACOMM_TEST_SOCKET6" : "WINEVISACOMM_TEST_SOCKET";
        m_name = qgetenv(variable).toStdString();
        const std::size_t end = m_name.rfind("::SOCKET");
        const std::size_t begin = end == std::string::npos || end == 0 ? end : m_name.rfind("::", end - 1);
        if (begin != std::string::npos)
            m_port =
                static_cast<unsigned short>(std::atoi(m_name.substr(begin + 2, end - begin - 2).c_str()));
        if (m_port == 0 && error)
            *error = std::string(variable) + " names no simulated instrument (the windows leg starts one)";
        return m_port != 0;
    }
    unsigned short port() const { return m_port; }
    std::string resourceName() const { return m_name; }

private:
    std::string m_name;
    unsigned short m_port = 0;
};

// The state of the IPv4 connection from local to remote, as the system's
// table of connections has it; 0 where it has none.
DWORD tcpState(const sockaddr_in &local, const sockaddr_in &remote)
{
    ULONG size = 0;
    std::vector<char> table;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    while (result == ERROR_INSUFFICIENT_BUFFER) {
        table.resize(size ? size : sizeof(MIB_TCPTABLE));
        size = ULONG(table.size());
        result = ::GetTcpTable(reinterpret_cast<MIB_TCPTABLE *>(table.data()), &size, FALSE);
    }
    if (result != NO_ERROR)
        return 0;
    const auto *rows = reinterpret_cast<const MIB_TCPTABLE *>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW &row = rows->table[i];
        if (row.dwLocalAddr == local.sin_addr.s_addr && u_short(row.dwLocalPort) == local.sin_port
            && row.dwRemoteAddr == remote.sin_addr.s_addr && u_short(row.dwRemotePort) == remote.sin_port)
            return row.dwState;
    }
    return 0;
}
#else
int pollSockets(pollfd *sockets, nfds_t count, int timeoutMs)
{
    return ::poll(sockets, count, timeoutMs);
}
constexpr int NoSignal = MSG_NOSIGNAL;
constexpr int DontWait = MSG_DONTWAIT;
constexpr int ShutWrite = SHUT_WR;
using SocketInstrument = SimulatedSocketInstrument;
#endif

bool loopbackV6()
{
    const TestSocket fd = makeTestSocket(AF_INET6);
    if (fd == NoSocket)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr.s6_addr[15] = 1; // ::1
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    closeTestSocket(fd);
    return bound;
}

// Long enough for any busy machine; only a broken layer waits this long.
constexpr int PatienceMs = 30000;

// The far end of a connection the test accepts itself.
class Peer
{
public:
    explicit Peer(TestSocket fd)
        : m_fd(fd)
    {
    }
    ~Peer()
    {
        if (m_fd != NoSocket)
            closeTestSocket(m_fd);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    bool valid() const { return m_fd != NoSocket; }
    bool say(const QByteArray &bytes) const
    {
        return ::send(m_fd, bytes.constData(), int(bytes.size()), NoSignal) == bytes.size();
    }
    // What comes within PatienceMs, up to a line feed; empty at the end.
    QByteArray hear() const
    {
        QByteArray heard;
        char c = 0;
        pollfd p = {m_fd, POLLIN, 0};
        while (pollSockets(&p, 1, PatienceMs) == 1 && ::recv(m_fd, &c, 1, 0) == 1) {
            heard += c;
            if (c == '\n')
                break;
        }
        return heard;
    }
    // Bytes that came and wait unread.
    unsigned long pending() const
    {
#ifdef _WIN32
        u_long bytes = 0;
        return ::ioctlsocket(m_fd, FIONREAD, &bytes) == 0 ? bytes : 0;
#else
        int bytes = 0;
        return ::ioctl(m_fd, FIONREAD, &bytes) == 0 ? static_cast<unsigned long>(bytes) : 0;
#endif
    }
    // Whether the session's side ended the connection within PatienceMs.
    bool ended() const
    {
        pollfd p = {m_fd, POLLIN, 0};
        char c = 0;
        return pollSockets(&p, 1, PatienceMs) == 1 && ::recv(m_fd, &c, 1, DontWait) == 0;
    }
    // Closes this end once the session's system has taken the close in: it
    // acknowledges the FIN, which leaves this end in FIN_WAIT2.
    bool closeSeen()
    {
#ifdef _WIN32
        // The state is in the system's table of connections.
        sockaddr_in local{};
        sockaddr_in remote{};
        int size = sizeof local;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &size) != 0)
            return false;
        size = sizeof remote;
        if (::getpeername(m_fd, reinterpret_cast<sockaddr *>(&remote), &size) != 0)
            return false;
#endif
        if (::shutdown(m_fd, ShutWrite) != 0)
            return false;
        QElapsedTimer timer;
        timer.start();
        for (;;) {
#ifdef _WIN32
            if (tcpState(local, remote) == MIB_TCP_STATE_FIN_WAIT2)
                break;
#else
            tcp_info info{};
            socklen_t size = sizeof info;
            if (::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
                return false;
            if (info.tcpi_state == TCP_FIN_WAIT2)
                break;
#endif
            if (timer.elapsed() > PatienceMs)
                return false;
            QThread::msleep(1);
        }
        closeTestSocket(m_fd);
        m_fd = NoSocket;
        return true;
    }

private:
    TestSocket m_fd;
};

#ifndef _WIN32
// The loopback interface of the calling thread's network namespace up or down.
bool setLoopback(bool up)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        request.ifr_flags = short(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
        done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return done;
}
#endif

} // namespace

class tst_Socket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void query_data();
    void query();
    void defaults_data();
    void defaults();
    void serialAttributesAreNotSupported_data();
    void serialAttributesAreNotSupported();
    void socketOptions_data();
    void socketOptions();
    void readEndsOnCountTermCharOrTimeOut();
    void everyByteValuePasses();
    void readTimesOutOnTime();
    void closeWakesAWaitingCall_data();
    void closeWakesAWaitingCall();
    void lostConnectionIsConnLost();
    void farEndGoneIsConnLostForEveryCall_data();
    void farEndGoneIsConnLostForEveryCall();
    void keepAliveFindsADeadLink_data();
    void keepAliveFindsADeadLink();
    void closeEndsTheConnectionThatAChildHolds();
    void childsCloseLeavesTheConnection();
    void openFailures_data();
    void openFailures();
    void connectWaitsNoLongerThanOpenTimeout();
    void openAtTheDescriptorLimit_data();
    void openAtTheDescriptorLimit();
    void eachSessionHasItsOwnConnection();
    void locksArbitrateBetweenSessions();
    void locksOfOneResourceByAnyName_data();
    void locksOfOneResourceByAnyName();
    void lockOnOpenOfATakenLock_data();
    void lockOnOpenOfATakenLock();
    void string4882Operations();

private:
    ViSession open(const QByteArray &resource);

    SocketInstrument m_instrument;
    ViSession m_rm = VI_NULL;
    ViSession m_vi = VI_NULL;
};

void tst_Socket::initTestCase()
{
#ifdef _WIN32
    WSADATA winsock;
    QCOMPARE(::WSAStartup(MAKEWORD(2, 2), &winsock), 0);
    if (qEnvironmentVariableIsEmpty("WINEVISACOMM_TEST_SOCKET"))
        QSKIP("no instrument to test on: WINEVISACOMM_TEST_SOCKET names none (the windows leg starts one)");
#endif
    std::string error;
    QVERIFY2(m_instrument.start(&error), error.c_str());
}

void tst_Socket::init()
{
    QCOMPARE(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    m_vi = open(QByteArray::fromStdString(m_instrument.resourceName()));
    QVERIFY(m_vi != VI_NULL);
}

void tst_Socket::cleanup()
{
    // Closing the resource manager closes the sessions opened through it, so tests may leave
    // theirs open, even when a check fails halfway.
    viClose(m_rm);
}

// Gives VI_NULL on failure, after a warning with the reason; callers check for it. The text is
// asked of the resource manager, because a failed open leaves no session to ask.
ViSession tst_Socket::open(const QByteArray &resource)
{
    ViSession vi = VI_NULL;
    const ViStatus status = viOpen(m_rm, resource.constData(), VI_NULL, 5000, &vi);
    if (status < VI_SUCCESS)
        qWarning("%s: %s", resource.constData(), statusText(m_rm, status).constData());
    return vi;
}

// "address" is where the instrument listens, "host" what the resource name says, and "numeric" the
// address the session should report. It is empty for a name, whose lookup settles the address.
void tst_Socket::query_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("numeric");
    QTest::newRow("IPv4") << QByteArray("127.0.0.1") << QByteArray("127.0.0.1") << QByteArray("127.0.0.1");
    // The brackets keep the colons of the address apart from the "::" between the parts of a
    // resource name.
    QTest::newRow("IPv6") << QByteArray("::1") << QByteArray("[::1]") << QByteArray("::1");
    // A name is looked up (in the hosts file, not the network).
    QTest::newRow("name") << QByteArray("127.0.0.1") << QByteArray("localhost") << QByteArray();
}

void tst_Socket::query()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, numeric);
    if (address == "::1" && !loopbackV6())
        QSKIP("the system has no IPv6 loopback address");
    SocketInstrument instrument;
    std::string error;
    QVERIFY2(instrument.start(&error, address.toStdString()), error.c_str());
    const QByteArray port = QByteArray::number(instrument.port());
    const QByteArray resource = "tcpip::" + host + "::" + port + "::socket";
    const ViSession vi = open(resource);
    QVERIFY(vi != VI_NULL);

    QCOMPARE(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    QCOMPARE(send(vi, "*IDN?\n"), VI_SUCCESS);
    const Received identity = receive(vi, 255);
    QCOMPARE(identity.status, VI_SUCCESS_TERM_CHAR);
    QVERIFY2(identity.bytes.startsWith("VISACOMM,SIMULATED INSTRUMENT,"), identity.bytes.constData());

    QCOMPARE(textAttribute(vi, VI_ATTR_RSRC_NAME), "TCPIP0::" + host + "::" + port + "::SOCKET");
    QCOMPARE(textAttribute(vi, VI_ATTR_RSRC_CLASS), QByteArray("SOCKET"));
    QCOMPARE(textAttribute(vi, VI_ATTR_TCPIP_HOSTNAME), host.startsWith('[') ? address : host);
    if (!numeric.isEmpty())
        QCOMPARE(textAttribute(vi, VI_ATTR_TCPIP_ADDR), numeric);
    else
        QVERIFY(!textAttribute(vi, VI_ATTR_TCPIP_ADDR).isEmpty());
    QCOMPARE(attribute16(vi, VI_ATTR_TCPIP_PORT), ViUInt16(instrument.port()));
    QCOMPARE(attribute16(vi, VI_ATTR_INTF_TYPE), ViUInt16(VI_INTF_TCPIP));

    ViUInt16 type = 0;
    ViUInt16 board = 0xBEEF;
    ViChar resourceClass[VI_FIND_BUFLEN] = "";
    ViChar expanded[VI_FIND_BUFLEN] = "";
    QCOMPARE(viParseRsrcEx(m_rm, resource.constData(), &type, &board, resourceClass, expanded, nullptr),
             VI_SUCCESS);
    QCOMPARE(type, ViUInt16(VI_INTF_TCPIP));
    QCOMPARE(board, ViUInt16(0));
    QCOMPARE(QByteArray(resourceClass), QByteArray("SOCKET"));
    QCOMPARE(QByteArray(expanded), textAttribute(vi, VI_ATTR_RSRC_NAME));
    QCOMPARE(viClose(vi), VI_SUCCESS);
}

void tst_Socket::defaults_data()
{
    QTest::addColumn<uint>("attribute");
    QTest::addColumn<uint>("value");
    QTest::newRow("TERMCHAR_EN") << uint(VI_ATTR_TERMCHAR_EN) << uint(VI_FALSE);
    QTest::newRow("TERMCHAR") << uint(VI_ATTR_TERMCHAR) << uint('\n');
    QTest::newRow("TCPIP_NODELAY") << uint(VI_ATTR_TCPIP_NODELAY) << uint(VI_TRUE);
    QTest::newRow("TCPIP_KEEPALIVE") << uint(VI_ATTR_TCPIP_KEEPALIVE) << uint(VI_FALSE);
    QTest::newRow("SUPPRESS_END_EN") << uint(VI_ATTR_SUPPRESS_END_EN) << uint(VI_TRUE);
    QTest::newRow("SEND_END_EN") << uint(VI_ATTR_SEND_END_EN) << uint(VI_TRUE);
    QTest::newRow("IO_PROT") << uint(VI_ATTR_IO_PROT) << uint(VI_PROT_NORMAL);
    QTest::newRow("TMO_VALUE") << uint(VI_ATTR_TMO_VALUE) << 2000u;
    QTest::newRow("TCPIP_IS_HISLIP") << uint(VI_ATTR_TCPIP_IS_HISLIP) << uint(VI_FALSE);
}

void tst_Socket::defaults()
{
    QFETCH(uint, attribute);
    QFETCH(uint, value);
    // viGetAttribute writes as many bytes as the attribute's type has, so the variable must fit:
    // 32 bits for the time-out, 8 for the character and 16 for the others listed.
    if (attribute == VI_ATTR_TMO_VALUE) {
        QCOMPARE(attribute32(m_vi, attribute), ViUInt32(value));
    } else if (attribute == VI_ATTR_TERMCHAR) {
        ViUInt8 character = 0;
        QCOMPARE(viGetAttribute(m_vi, attribute, &character), VI_SUCCESS);
        QCOMPARE(uint(character), value);
    } else {
        QCOMPARE(attribute16(m_vi, attribute), ViUInt16(value));
    }
}

void tst_Socket::serialAttributesAreNotSupported_data()
{
    QTest::addColumn<uint>("attribute");
    QTest::addColumn<ViStatus>("setStatus");
    QTest::addColumn<ViStatus>("getStatus");
    // Serial attributes are refused both ways; the two TCPIP rows further down can be read but not
    // set.
    const ViStatus nsup = VI_ERROR_NSUP_ATTR;
    QTest::newRow("ASRL_BAUD") << uint(VI_ATTR_ASRL_BAUD) << nsup << nsup;
    QTest::newRow("ASRL_DATA_BITS") << uint(VI_ATTR_ASRL_DATA_BITS) << nsup << nsup;
    QTest::newRow("ASRL_END_IN") << uint(VI_ATTR_ASRL_END_IN) << nsup << nsup;
    QTest::newRow("ASRL_AVAIL_NUM") << uint(VI_ATTR_ASRL_AVAIL_NUM) << nsup << nsup;
    QTest::newRow("ASRL_DTR_STATE") << uint(VI_ATTR_ASRL_DTR_STATE) << nsup << nsup;
    QTest::newRow("ASRL_BREAK_LEN") << uint(VI_ATTR_ASRL_BREAK_LEN) << nsup << nsup;
    const ViStatus readOnly = VI_ERROR_ATTR_READONLY;
    QTest::newRow("TCPIP_PORT") << uint(VI_ATTR_TCPIP_PORT) << readOnly << ViStatus(VI_SUCCESS);
    QTest::newRow("TCPIP_ADDR") << uint(VI_ATTR_TCPIP_ADDR) << readOnly << ViStatus(VI_SUCCESS);
}

void tst_Socket::serialAttributesAreNotSupported()
{
    QFETCH(uint, attribute);
    QFETCH(ViStatus, setStatus);
    QFETCH(ViStatus, getStatus);
    QCOMPARE(viSetAttribute(m_vi, attribute, 1), setStatus);
    // Large enough for whichever type the row reads, the text of an address as well as a port
    // number.
    ViChar value[256];
    QCOMPARE(viGetAttribute(m_vi, attribute, value), getStatus);
    // The session goes on as before.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    QCOMPARE(send(m_vi, "ECHO still\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("still\n"));
}

void tst_Socket::socketOptions_data()
{
    QTest::addColumn<uint>("attribute");
    QTest::newRow("TCPIP_NODELAY") << uint(VI_ATTR_TCPIP_NODELAY);
    QTest::newRow("TCPIP_KEEPALIVE") << uint(VI_ATTR_TCPIP_KEEPALIVE);
}

void tst_Socket::socketOptions()
{
    QFETCH(uint, attribute);
    // Going false, true, false makes the option change in both directions, whatever it was at the
    // start.
    for (ViUInt16 value : {ViUInt16(VI_FALSE), ViUInt16(VI_TRUE), ViUInt16(VI_FALSE)}) {
        QCOMPARE(viSetAttribute(m_vi, attribute, value), VI_SUCCESS);
        QCOMPARE(attribute16(m_vi, attribute), value);
    }
    // Neither VI_TRUE nor VI_FALSE, so the state is refused although the attribute is known.
    QCOMPARE(viSetAttribute(m_vi, attribute, 2), VI_ERROR_NSUP_ATTR_STATE);
}

void tst_Socket::readEndsOnCountTermCharOrTimeOut()
{
    // Without the termination character a read ends at its count...
    QCOMPARE(send(m_vi, "DATA? 20\n"), VI_SUCCESS);
    const Received first = receive(m_vi, 10);
    QCOMPARE(first.status, VI_SUCCESS_MAX_CNT);
    QCOMPARE(first.bytes, QByteArray("ABCDEFGHIJ"));
    QCOMPARE(receive(m_vi, 10).bytes, QByteArray("KLMNOPQRS\n"));

    // ...or at the time-out, the line feed being a byte like any other.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    QCOMPARE(send(m_vi, "ECHO hi\n"), VI_SUCCESS);
    const Received unterminated = receive(m_vi, 255);
    QCOMPARE(unterminated.status, VI_ERROR_TMO);
    // A time-out still hands over the bytes that came before it.
    QCOMPARE(unterminated.bytes, QByteArray("hi\n"));

    // With it, at the character; what follows waits for the next read.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR, ','), VI_SUCCESS);
    QCOMPARE(send(m_vi, "ECHO a,b,\n"), VI_SUCCESS);
    const Received a = receive(m_vi, 255);
    QCOMPARE(a.status, VI_SUCCESS_TERM_CHAR);
    QCOMPARE(a.bytes, QByteArray("a,"));
    // The read stops at the second comma; the line feed after it stays unread and goes when
    // cleanup() closes the session.
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("b,"));
}

void tst_Socket::everyByteValuePasses()
{
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    ViUInt32 sent = 0;
    // The payload holds a zero byte and a line feed, so both ends have to go by counts.
    // Termination is off by default, or the read would stop at byte 10, the line feed.
    QCOMPARE(send(m_vi, "ECHORAW 256\n" + all, &sent), VI_SUCCESS);
    // "ECHORAW 256" and its line feed make the 12 bytes before the payload.
    QCOMPARE(sent, ViUInt32(12 + 256));
    const Received echoed = receive(m_vi, 256);
    QCOMPARE(echoed.status, VI_SUCCESS_MAX_CNT);
    QCOMPARE(echoed.bytes, all);

    // A large reply arrives whole, across many of the receive buffer's chunks.
    QCOMPARE(send(m_vi, "DATA? 1000000\n"), VI_SUCCESS);
    const Received large = receive(m_vi, 1000000);
    QCOMPARE(large.status, VI_SUCCESS_MAX_CNT);
    // Compared by size and by both ends, so a failure does not print a million bytes.
    QCOMPARE(large.bytes.size(), 1000000);
    QCOMPARE(large.bytes.left(3), QByteArray("ABC"));
    QCOMPARE(large.bytes.right(1), QByteArray("\n"));
}

void tst_Socket::readTimesOutOnTime()
{
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
    QElapsedTimer timer;
    timer.start();
    // The reply comes in two pieces 100 ms apart, and the read must carry on over the gap. The
    // timer starts before the command goes out, and the check for 90 ms leaves some room for
    // coarse clocks.
    QCOMPARE(send(m_vi, "SPLIT 2 100 late\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("late\n"));
    QVERIFY(timer.elapsed() >= 90);

    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
    QCOMPARE(send(m_vi, "SILENT\n"), VI_SUCCESS);
    // Restarted after the command is sent, so only the read is measured.
    timer.restart();
    const Received silent = receive(m_vi, 255);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(silent.status, VI_ERROR_TMO);
    QVERIFY(silent.bytes.isEmpty());
    // The lower bound catches a read that gives up early; the upper one leaves 1.5 seconds for a
    // busy machine.
    QVERIFY2(elapsed >= 300 && elapsed < 1800, QByteArray::number(elapsed).constData());

    // With nothing waiting, an immediate time-out has to return at once instead of falling back on
    // some default wait.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
    timer.restart();
    QCOMPARE(receive(m_vi, 255).status, VI_ERROR_TMO);
    QVERIFY(timer.elapsed() < 1000);
}

void tst_Socket::closeWakesAWaitingCall_data()
{
    QTest::addColumn<bool>("reading");
    QTest::newRow("read, no time-out") << true;
    QTest::newRow("write nobody reads, no time-out") << false;
}

void tst_Socket::closeWakesAWaitingCall()
{
    QFETCH(bool, reading);
    // Held until the call has returned: the write waits on its queue.
    auto quiet = std::make_shared<LoopbackPort>(true);
    QVERIFY(quiet->port() != 0);
#ifdef _WIN32
    // The system does not tell whether a thread waits: the far end, which
    // takes the connection but never reads, sees the call at work instead.
    // The read is viReadSTB's, after its query.
    const ViSession vi = open(quiet->resource());
    QVERIFY(vi != VI_NULL);
    const Peer peer(::accept(quiet->descriptor(), nullptr, nullptr));
    QVERIFY(peer.valid());
    QCOMPARE(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
#else
    ViSession vi = reading ? m_vi : open(quiet->resource());
    QVERIFY(vi != VI_NULL);
#endif
    QCOMPARE(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);

    auto call = std::make_shared<PendingCall>();
    std::thread([call, vi, reading, quiet] {
        call->task = currentThreadId();
        call->started = true;
#ifdef _WIN32
        ViUInt16 statusByte = 0;
        call->status = reading ? viReadSTB(vi, &statusByte) : send(vi, QByteArray(64 << 20, 'x'));
#else
        call->status = reading ? receive(vi, 255).status : send(vi, QByteArray(64 << 20, 'x'));
#endif
        call->done = true;
    }).detach();
    QTRY_VERIFY(call->started);
    // The case to catch is a close while the call waits (a read in recv
    // itself, a write for room to send).
#ifdef _WIN32
    if (reading)
        QCOMPARE(peer.hear(), QByteArray("*STB?\n"));
    else
        QTRY_VERIFY_WITH_TIMEOUT(peer.pending() > 0, 10000);
#else
    QTRY_VERIFY_WITH_TIMEOUT(waitsForThePort(call->task), 10000);
#endif
    QCOMPARE(viClose(vi), VI_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(call->done, 30000);
    // Closed, not lost: the connection the close shut is the session's own.
    QCOMPARE(call->status.load(), VI_ERROR_ABORT);
}

void tst_Socket::lostConnectionIsConnLost()
{
    // A time-out far beyond the bound below: only noticing the loss can pass.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
    QCOMPARE(send(m_vi, "HANGUP 5\n"), VI_SUCCESS);
    QElapsedTimer timer;
    timer.start();
    const Received cut = receive(m_vi, 255);
    QCOMPARE(cut.status, VI_ERROR_CONN_LOST);
    QCOMPARE(cut.bytes.size(), 5); // what came before the loss is kept
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY2(statusText(m_vi, VI_ERROR_CONN_LOST).contains("closed the connection"),
             statusText(m_vi, VI_ERROR_CONN_LOST).constData());
    QCOMPARE(receive(m_vi, 255).status, VI_ERROR_CONN_LOST);
    // Lost is lost: no write after it "goes out".
    ViUInt32 sent = 0xDEAD;
    QCOMPARE(send(m_vi, "*IDN?\n", &sent), VI_ERROR_CONN_LOST);
    QCOMPARE(sent, ViUInt32(0));
    QCOMPARE(viClear(m_vi), VI_ERROR_CONN_LOST);
}

void tst_Socket::farEndGoneIsConnLostForEveryCall_data()
{
    QTest::addColumn<bool>("queryFirst");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("readFirst");
    // As after a server restart under a session left alone.
    QTest::newRow("closed before any call, write") << false << QByteArray() << false;
    QTest::newRow("closed after a query, idle, write") << true << QByteArray() << false;
    // A reply and then the close: the reply is read whole first.
    QTest::newRow("reply and close, read, idle, write") << false << QByteArray("last words\n") << true;
    QTest::newRow("reply and close, write, read") << false << QByteArray("last words\n") << false;
}

// A server of the test's own closes; the session's system has taken the
// close in before the session's next call.
void tst_Socket::farEndGoneIsConnLostForEveryCall()
{
    QFETCH(bool, queryFirst);
    QFETCH(QByteArray, reply);
    QFETCH(bool, readFirst);
    LoopbackPort server(true);
    QVERIFY(server.port() != 0);
    const ViSession vi = open(server.resource());
    QVERIFY(vi != VI_NULL);
    Peer peer(::accept(server.descriptor(), nullptr, nullptr));
    QVERIFY(peer.valid());
    QCOMPARE(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    // Far beyond the test's bounds: only noticing the end can pass.
    QCOMPARE(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 60000), VI_SUCCESS);
    if (queryFirst) {
        QCOMPARE(send(vi, "*IDN?\n"), VI_SUCCESS);
        QCOMPARE(peer.hear(), QByteArray("*IDN?\n"));
        QVERIFY(peer.say("me\n"));
        QCOMPARE(receive(vi, 255).bytes, QByteArray("me\n"));
    }
    if (!reply.isEmpty())
        QVERIFY(peer.say(reply));
    QVERIFY(peer.closeSeen());

    const auto readsReply = [&] {
        if (reply.isEmpty())
            return;
        const Received last = receive(vi, 255);
        QCOMPARE(last.status, VI_SUCCESS_TERM_CHAR);
        QCOMPARE(last.bytes, reply);
    };
    QElapsedTimer timer;
    timer.start();
    if (readFirst)
        readsReply();
    // Left alone past the time after which a write looks first; a write
    // right after a call goes by what that call saw.
    if (queryFirst || readFirst)
        QTest::qSleep(50);
    ViUInt32 sent = 0xDEAD;
    QCOMPARE(send(vi, "*RST\n", &sent), VI_ERROR_CONN_LOST);
    QCOMPARE(sent, ViUInt32(0));
    QVERIFY2(statusText(vi, VI_ERROR_CONN_LOST).contains("closed the connection"),
             statusText(vi, VI_ERROR_CONN_LOST).constData());
    if (!readFirst)
        readsReply();
    QCOMPARE(receive(vi, 255).status, VI_ERROR_CONN_LOST);
    QCOMPARE(send(vi, "*RST\n"), VI_ERROR_CONN_LOST);
    QCOMPARE(viFlush(vi, VI_READ_BUF_DISCARD | VI_IO_IN_BUF_DISCARD), VI_ERROR_CONN_LOST);
    QCOMPARE(viClear(vi), VI_ERROR_CONN_LOST);
    QVERIFY2(timer.elapsed() < PatienceMs, QByteArray::number(timer.elapsed()).constData());
    QCOMPARE(viClose(vi), VI_SUCCESS);
}

void tst_Socket::keepAliveFindsADeadLink_data()
{
    QTest::addColumn<bool>("sending");
    QTest::newRow("idle, a read waits") << false;
    QTest::newRow("a write not acknowledged, a read waits") << true;
}

// In a network namespace of the test's own thread (it goes with the last
// socket in it), whose loopback is taken down once the connection works:
// nothing answers the session any more. With keepalive on it knows within
// about 10 s, far inside its read's time-out of 120 s.
void tst_Socket::keepAliveFindsADeadLink()
{
#ifdef _WIN32
    QSKIP("Windows has no network namespace of the test's own");
#else
    QFETCH(bool, sending);
    QByteArray skipped;
    QByteArray failed;
    ViStatus status = VI_SUCCESS;
    QByteArray reason;
    qint64 elapsed = 0;
    std::thread inside([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            skipped = "no network namespace of the test's own: " + QByteArray(std::strerror(errno));
            return;
        }
        if (!setLoopback(true)) {
            failed = "the namespace's loopback did not come up";
            return;
        }
        LoopbackPort server(true);
        ViSession rm = VI_NULL;
        ViSession vi = VI_NULL;
        if (server.port() == 0 || viOpenDefaultRM(&rm) != VI_SUCCESS
            || viOpen(rm, server.resource().constData(), VI_NULL, 5000, &vi) != VI_SUCCESS) {
            failed = "no session in the namespace";
            viClose(rm);
            return;
        }
        Peer peer(::accept(server.descriptor(), nullptr, nullptr));
        viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
        viSetAttribute(vi, VI_ATTR_TMO_VALUE, 120000);
        const bool works = viSetAttribute(vi, VI_ATTR_TCPIP_KEEPALIVE, VI_TRUE) == VI_SUCCESS
            && send(vi, "*IDN?\n") == VI_SUCCESS && peer.hear() == "*IDN?\n" && peer.say("me\n")
            && receive(vi, 255).bytes == "me\n";
        if (!works || !setLoopback(false)) {
            failed = "the link did not work, or did not go down";
        } else {
            QElapsedTimer timer;
            timer.start();
            status = sending ? send(vi, "*IDN?\n") : VI_SUCCESS;
            if (status == VI_SUCCESS)
                status = receive(vi, 255).status;
            elapsed = timer.elapsed();
            reason = statusText(vi, status);
        }
        viClose(rm);
    });
    inside.join();
    if (!skipped.isEmpty())
        QSKIP(skipped.constData());
    QVERIFY2(failed.isEmpty(), failed.constData());
    QVERIFY2(status == VI_ERROR_CONN_LOST, reason.constData());
    QVERIFY2(reason.contains("the connection was lost"), reason.constData());
    qInfo("found after %lld ms: %s", elapsed, reason.constData());
    // About 10 s by the settings; the bound leaves a busy machine room
    // and still tells them from the system's own hours.
    QVERIFY2(elapsed < 60000, QByteArray::number(elapsed).constData());
#endif
}

// A one-connection instrument sees the end at the session's close, while
// a forked child still holds a copy of the descriptor.
void tst_Socket::closeEndsTheConnectionThatAChildHolds()
{
#ifdef _WIN32
    QSKIP("Windows has no fork");
#else
    LoopbackPort server(true);
    QVERIFY(server.port() != 0);
    const ViSession vi = open(server.resource());
    QVERIFY(vi != VI_NULL);
    Peer peer(::accept(server.descriptor(), nullptr, nullptr));
    QVERIFY(peer.valid());
    int release[2];
    QCOMPARE(::pipe(release), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Holds the copy until the parent lets go of the pipe.
        ::close(release[1]);
        char c;
        while (::read(release[0], &c, 1) > 0) { }
        ::_exit(0);
    }
    ::close(release[0]);
    QCOMPARE(viClose(vi), VI_SUCCESS);
    const bool ended = peer.ended();
    ::close(release[1]);
    int childStatus = 0;
    QCOMPARE(::waitpid(child, &childStatus, 0), child);
    QVERIFY2(ended, "the connection stayed open while the child held its copy");
#endif
}

// The child's close of its copy leaves the parent's connection as it was.
void tst_Socket::childsCloseLeavesTheConnection()
{
#ifdef _WIN32
    QSKIP("Windows has no fork");
#else
    LoopbackPort server(true);
    QVERIFY(server.port() != 0);
    const ViSession vi = open(server.resource());
    QVERIFY(vi != VI_NULL);
    Peer peer(::accept(server.descriptor(), nullptr, nullptr));
    QVERIFY(peer.valid());
    // The child tells how its closes went through a pipe: its exit status
    // is a checker's to set, under valgrind.
    int told[2];
    QCOMPARE(::pipe(told), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const char closed = viClose(vi) == VI_SUCCESS && viClose(m_rm) == VI_SUCCESS ? 'y' : 'n';
        const bool written = ::write(told[1], &closed, 1) == 1;
        ::_exit(written ? 0 : 1);
    }
    ::close(told[1]);
    char closed = 0;
    const bool heard = ::read(told[0], &closed, 1) == 1;
    ::close(told[0]);
    int childStatus = 0;
    QCOMPARE(::waitpid(child, &childStatus, 0), child);
    QVERIFY2(heard, "the child said nothing");
    QCOMPARE(closed, 'y');
    QCOMPARE(send(vi, "*IDN?\n"), VI_SUCCESS);
    QCOMPARE(peer.hear(), QByteArray("*IDN?\n"));
    QVERIFY(peer.say("me\n"));
    QCOMPARE(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    QCOMPARE(receive(vi, 255).bytes, QByteArray("me\n"));
#endif
}

void tst_Socket::openFailures_data()
{
    QTest::addColumn<QByteArray>("resource");
    QTest::addColumn<ViStatus>("status");
    QTest::addColumn<QByteArray>("reason");
    const ViStatus malformed = VI_ERROR_INV_RSRC_NAME;
    // Nobody listens on the port of a socket that is bound only.
    QTest::newRow("refused") << QByteArray("refused") << ViStatus(VI_ERROR_RSRC_NFOUND)
                             << QByteArray("Connection refused");
    QTest::newRow("no port") << QByteArray("TCPIP::127.0.0.1::SOCKET") << malformed << QByteArray();
    QTest::newRow("port 0") << QByteArray("TCPIP::127.0.0.1::0::SOCKET") << malformed << QByteArray();
    // One past 65535, the largest TCP port.
    QTest::newRow("port too large") << QByteArray("TCPIP::127.0.0.1::65536::SOCKET") << malformed
                                    << QByteArray();
    QTest::newRow("IPv6 without brackets")
        << QByteArray("TCPIP::::1::5025::SOCKET") << malformed << QByteArray();
    QTest::newRow("empty host") << QByteArray("TCPIP::::5025::SOCKET") << malformed << QByteArray();
    QTest::newRow("space in host") << QByteArray("TCPIP::a b::5025::SOCKET") << malformed << QByteArray();
}

void tst_Socket::openFailures()
{
    QFETCH(QByteArray, resource);
    QFETCH(ViStatus, status);
    QFETCH(QByteArray, reason);
    // Holding the port keeps other programs from listening on it, so the refusal is certain while
    // this object lives.
    LoopbackPort boundOnly(false);
    if (resource == "refused") {
        QVERIFY(boundOnly.port() != 0);
        resource = boundOnly.resource();
    }
    // Starts as something other than VI_NULL, so the check below proves that a failed open clears
    // it.
    ViSession vi = 0xDEAD;
    QCOMPARE(viOpen(m_rm, resource.constData(), VI_NULL, 5000, &vi), status);
    QCOMPARE(vi, ViSession(VI_NULL));
    if (!reason.isEmpty())
        QVERIFY2(statusText(m_rm, status).contains(reason), statusText(m_rm, status).constData());
}

void tst_Socket::openAtTheDescriptorLimit_data()
{
    QTest::addColumn<int>("free");
    QTest::addColumn<bool>("opens");
    // The connection and what close needs to wake a waiting call.
    QTest::newRow("one descriptor free") << 1 << false;
    QTest::newRow("two descriptors free") << 2 << true;
}

void tst_Socket::openAtTheDescriptorLimit()
{
#ifdef _WIN32
    QSKIP("Windows has no fork, and no limit of descriptors to fill");
#else
    QFETCH(int, free);
    QFETCH(bool, opens);
    LoopbackPort listener(true);
    QVERIFY(listener.port() != 0);
    const QByteArray resource = listener.resource();
    int answer[2];
    QVERIFY(::pipe(answer) == 0);
    // In a child of one thread: the simulated instrument's threads, which
    // take and give back descriptors as sessions come and go, are not
    // there to change what is free.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(answer[0]);
        char result[2] = {'n', 'x'}; // the table filled; opened, ALLOC for the reason, or other
        ViSession rm = VI_NULL;
        if (viOpenDefaultRM(&rm) == VI_SUCCESS) {
            DescriptorLimit limit(free);
            ViSession vi = VI_NULL;
            const ViStatus status = viOpen(rm, resource.constData(), VI_NULL, 5000, &vi);
            result[0] = limit.made() ? 'f' : 'n';
            if (status == VI_SUCCESS && vi != VI_NULL)
                result[1] = 'o';
            else if (status == VI_ERROR_ALLOC && vi == VI_NULL
                     && statusText(rm, status).contains("Too many open files"))
                result[1] = 'a';
        }
        const bool told = ::write(answer[1], result, sizeof result) == ssize_t(sizeof result);
        ::_exit(told ? 0 : 1);
    }
    ::close(answer[1]);
    char result[2] = {};
    ssize_t got;
    do
        got = ::read(answer[0], result, sizeof result);
    while (got < 0 && errno == EINTR);
    ::close(answer[0]);
    ::waitpid(child, nullptr, 0);
    QCOMPARE(got, ssize_t(sizeof result));
    QVERIFY2(result[0] == 'f', "the descriptor table could not be filled");
    QCOMPARE(result[1], opens ? 'o' : 'a');
    // A connection made, even one dropped again, waits in the accept queue.
    pollfd waiting = {listener.descriptor(), POLLIN, 0};
    QCOMPARE(::poll(&waiting, 1, 0), opens ? 1 : 0);
#endif
}

void tst_Socket::connectWaitsNoLongerThanOpenTimeout()
{
    // A listening socket whose queue is full answers no more connections:
    // theirs wait, as for a host far away.
    LoopbackPort full(true, 0);
    QVERIFY(full.port() != 0);
    std::vector<ViSession> filling;
    QElapsedTimer timer;
    ViStatus status = VI_SUCCESS;
    // How many connections fit is up to the system, so sessions are opened until one fails. Should
    // all 16 succeed, the status stays VI_SUCCESS and the check after the loop fails.
    for (int i = 0; i < 16 && status == VI_SUCCESS; ++i) {
        ViSession vi = VI_NULL;
        // Started anew for each open, so the time left at the end is that of the open that failed.
        timer.start();
        status = viOpen(m_rm, full.resource().constData(), VI_NULL, 500, &vi);
        if (status == VI_SUCCESS)
            filling.push_back(vi);
    }
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(status, VI_ERROR_TMO);
    QVERIFY2(elapsed >= 500 && elapsed < 5000, QByteArray::number(elapsed).constData());
    QVERIFY2(statusText(m_rm, status).contains("in time"), statusText(m_rm, status).constData());
}

void tst_Socket::eachSessionHasItsOwnConnection()
{
    const ViSession other = open(QByteArray::fromStdString(m_instrument.resourceName()));
    QVERIFY(other != VI_NULL);
    for (ViSession vi : {m_vi, other})
        QCOMPARE(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    // Both ask before either reads: each reply comes on its own connection.
    QCOMPARE(send(m_vi, "DELAY 100 first\n"), VI_SUCCESS);
    QCOMPARE(send(other, "ECHO second\n"), VI_SUCCESS);
    QCOMPARE(receive(other, 255).bytes, QByteArray("second\n"));
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("first\n"));
    // The same name for both: what separates the sessions is the connection, not the resource.
    QCOMPARE(textAttribute(other, VI_ATTR_RSRC_NAME), textAttribute(m_vi, VI_ATTR_RSRC_NAME));
}

void tst_Socket::locksArbitrateBetweenSessions()
{
    const ViSession other = open(QByteArray::fromStdString(m_instrument.resourceName()));
    QVERIFY(other != VI_NULL);
    QCOMPARE(viLock(m_vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    QCOMPARE(viSetAttribute(other, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    QCOMPARE(send(other, "*IDN?\n"), VI_ERROR_RSRC_LOCKED);
    QCOMPARE(attribute32(other, VI_ATTR_RSRC_LOCK_STATE), ViUInt32(VI_EXCLUSIVE_LOCK));
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS);
    QCOMPARE(viSetAttribute(other, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    QCOMPARE(send(other, "ECHO free\n"), VI_SUCCESS);
    QCOMPARE(receive(other, 255).bytes, QByteArray("free\n"));

    // A session opened with a lock waits for the holder within openTimeout.
    QCOMPARE(viLock(m_vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    ViSession third = VI_NULL;
    QCOMPARE(viOpen(m_rm, m_instrument.resourceName().c_str(), VI_EXCLUSIVE_LOCK, 200, &third), VI_ERROR_TMO);
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, m_instrument.resourceName().c_str(), VI_EXCLUSIVE_LOCK, 200, &third), VI_SUCCESS);
    QCOMPARE(viClose(third), VI_SUCCESS);
}

void tst_Socket::locksOfOneResourceByAnyName_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::newRow("a host name in either case")
        << QByteArray("127.0.0.1") << QByteArray("TCPIP::localhost") << QByteArray("tcpip::LOCALHOST");
    QTest::newRow("a board number given or not")
        << QByteArray("127.0.0.1") << QByteArray("TCPIP0::127.0.0.1") << QByteArray("TCPIP::127.0.0.1");
    QTest::newRow("an IPv6 address in full")
        << QByteArray("::1") << QByteArray("TCPIP::[::1]") << QByteArray("TCPIP::[0:0:0:0:0:0:0:1]");
    QTest::newRow("an IPv6 address shortened otherwise")
        << QByteArray("::1") << QByteArray("TCPIP::[::1]") << QByteArray("TCPIP::[0::0:1]");
}

void tst_Socket::locksOfOneResourceByAnyName()
{
    // Two names of one host and port are one resource: a lock taken
    // through one keeps out a session opened by the other.
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    if (address == "::1" && !loopbackV6())
        QSKIP("the system has no IPv6 loopback address");
    SocketInstrument instrument;
    std::string error;
    QVERIFY2(instrument.start(&error, address.toStdString()), error.c_str());
    const QByteArray port = "::" + QByteArray::number(instrument.port()) + "::SOCKET";
    const ViSession holder = open(first + port);
    const ViSession other = open(second + port);
    QVERIFY(holder != VI_NULL && other != VI_NULL);
    QCOMPARE(viLock(holder, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_SUCCESS);
    QCOMPARE(attribute32(other, VI_ATTR_RSRC_LOCK_STATE), ViUInt32(VI_EXCLUSIVE_LOCK));
    ViChar key[256] = "";
    QCOMPARE(viLock(other, VI_SHARED_LOCK, VI_TMO_IMMEDIATE, VI_NULL, key), VI_ERROR_RSRC_LOCKED);
    QCOMPARE(viSetAttribute(other, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    QCOMPARE(send(other, "*IDN?\n"), VI_ERROR_RSRC_LOCKED);
    QCOMPARE(viUnlock(holder), VI_SUCCESS);
    QCOMPARE(viLock(other, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_SUCCESS);
    QCOMPARE(viClose(holder), VI_SUCCESS);
    QCOMPARE(viClose(other), VI_SUCCESS);
}

void tst_Socket::lockOnOpenOfATakenLock_data()
{
    QTest::addColumn<ViUInt32>("timeout");
    QTest::addColumn<ViStatus>("status");
    QTest::newRow("no wait") << ViUInt32(VI_TMO_IMMEDIATE) << ViStatus(VI_ERROR_RSRC_LOCKED);
    QTest::newRow("a wait of 200 ms") << ViUInt32(200) << ViStatus(VI_ERROR_TMO);
}

void tst_Socket::lockOnOpenOfATakenLock()
{
    // An open with a lock waits for a lock another session holds no
    // longer than openTimeout: with VI_TMO_IMMEDIATE, not at all. The
    // connection (to a numeric address, so no lookup waits) is made
    // meanwhile.
    QFETCH(ViUInt32, timeout);
    QFETCH(ViStatus, status);
    QCOMPARE(viLock(m_vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    auto opening = std::make_shared<PendingCall>();
    // Started before the open, so that the time measured holds all of its wait.
    QElapsedTimer timer;
    timer.start();
    std::thread thread([opening, rm = m_rm, name = m_instrument.resourceName(), timeout] {
        opening->task = currentThreadId();
        opening->started = true;
        ViSession vi = VI_NULL;
        opening->status = viOpen(rm, name.c_str(), VI_EXCLUSIVE_LOCK, timeout, &vi);
        opening->done = true;
    });
    // The open ends by itself, at its time-out at the latest.
    const auto joined = qScopeGuard([&thread] { thread.join(); });
    // A wait for the lock shows as the opening thread asleep on it.
    // (Where the system cannot tell, the status alone shows it.)
    [[maybe_unused]] bool waited = false;
    while (!opening->done && timer.elapsed() < 60000) {
#ifndef _WIN32
        waited = waited || (opening->started && waitsForAnotherSession(opening->task));
#endif
        QThread::yieldCurrentThread();
    }
    QVERIFY(opening->done);
    QCOMPARE(opening->status.load(), status);
    if (timeout != VI_TMO_IMMEDIATE)
        QVERIFY(timer.elapsed() >= 190);
#ifndef _WIN32
    if (timeout == VI_TMO_IMMEDIATE)
        QVERIFY2(!waited, "an open that asked for no wait waited for the lock");
#endif
}

// Serial poll and trigger have no counterpart on a plain socket. They are refused until the
// protocol is set to 488.2 strings, when they go out as text commands.
void tst_Socket::string4882Operations()
{
    ViUInt16 statusByte = 0;
    QCOMPARE(viReadSTB(m_vi, &statusByte), VI_ERROR_NSUP_OPER);
    QCOMPARE(viAssertTrigger(m_vi, VI_TRIG_PROT_DEFAULT), VI_ERROR_NSUP_OPER);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
    // The simulated instrument knows none of them: each is answered with
    // its error line, which shows the command went out.
    QCOMPARE(viReadSTB(m_vi, &statusByte), VI_ERROR_IO);
    // A trigger expects no reply, so it succeeds, and the instrument's error line stays unread
    // until the receive below.
    QCOMPARE(viAssertTrigger(m_vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    QVERIFY(receive(m_vi, 255).bytes.startsWith("-113"));
    // viClear drops what waits (the rest of a reply, which came in one
    // piece) and sends *CLS.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
    QCOMPARE(send(m_vi, "ECHO stale\n"), VI_SUCCESS);
    // Takes two bytes and leaves "ale\n" behind, which viClear has to throw away.
    QCOMPARE(receive(m_vi, 2).bytes, QByteArray("st"));
    QCOMPARE(viClear(m_vi), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    // Had the rest of the old reply survived, "ale" would come first here. The error line instead
    // shows both that it was dropped and that the clear command was sent.
    QVERIFY(receive(m_vi, 255).bytes.startsWith("-113"));
}

// Runs without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(tst_Socket)
#include "tst_socket.moc"
