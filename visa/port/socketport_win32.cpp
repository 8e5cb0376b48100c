// SPDX-License-Identifier: MIT
// The socket port on Winsock 2. The socket is non-blocking and selected
// into an event of its own (WSAEventSelect); every wait is
// WSAWaitForMultipleEvents on that event and the port's wake-up event with
// the time left to the call's deadline. Winsock records an event only
// after a call found nothing to do, so every wait follows a try.
#include "socketport.h"

#include "failurereason.h"
#include "systemmessage_win32.h"

// winsock2.h before the others, which need it (and before windows.h,
// which would bring the old winsock.h).
#include <winsock2.h>

#include <mstcpip.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>

namespace visacomm::visa {

namespace {

// Winsock, started once by the first open, ended when the library is
// unloaded. A lookup left running keeps the library loaded (it holds a
// reference to it), so at unload none runs; at the process's exit one may,
// and then Winsock is left to end with the process.
std::atomic<int> lookupsRunning{0};

struct Winsock
{
    Winsock()
    {
        WSADATA data;
        error = ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock()
    {
        if (error == 0 && lookupsRunning.load() == 0)
            ::WSACleanup();
    }
    int error;
};

int winsockError()
{
    static Winsock winsock;
    return winsock.error;
}

ViStatus systemFailure(ViStatus status, const std::string &subject, const char *text, int error)
{
    char message[160];
    systemMessage(static_cast<unsigned long>(error), message, sizeof message);
    char reason[240];
    std::snprintf(reason, sizeof reason, "%s: %s", text, message);
    return failurereason::fail(status, subject.c_str(), reason);
}

// The result of a name lookup, shared with the thread that makes it: a
// lookup that outlives the wait for it frees its result itself.
struct Lookup
{
    ~Lookup()
    {
        if (list)
            ::freeaddrinfo(list);
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int result = 0;
    addrinfo *list = nullptr;
};

struct LookupJob
{
    std::shared_ptr<Lookup> lookup;
    std::string host;
    std::string service;
    HMODULE module = nullptr; // the library's code, held until the thread ends
};

addrinfo lookupHints(int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags | AI_NUMERICSERV;
    return hints;
}

ViStatus lookupFailure(const std::string &subject, int result)
{
    if (result == WSA_NOT_ENOUGH_MEMORY || result == EAI_MEMORY)
        return systemFailure(VI_ERROR_ALLOC, subject, "name lookup", result);
    return systemFailure(VI_ERROR_RSRC_NFOUND, subject, "name not found", result);
}

// The thread ends through FreeLibraryAndExitThread, so that the library
// it runs in cannot be unloaded before its last instruction.
DWORD WINAPI runLookup(void *argument)
{
    LookupJob *job = static_cast<LookupJob *>(argument);
    {
        const addrinfo hints = lookupHints(0);
        addrinfo *list = nullptr;
        const int result = ::getaddrinfo(job->host.c_str(), job->service.c_str(), &hints, &list);
        std::lock_guard<std::mutex> lock(job->lookup->mutex);
        job->lookup->result = result;
        job->lookup->list = result == 0 ? list : nullptr;
        job->lookup->done = true;
        job->lookup->finished.notify_all();
    }
    const HMODULE module = job->module;
    delete job;
    lookupsRunning.fetch_sub(1);
    ::FreeLibraryAndExitThread(module, 0);
    return 0;
}

// How often a wait of the open looks whether it is still wanted.
constexpr auto AbandonCheck = std::chrono::milliseconds(5);

ViStatus abandonedFailure(const std::string &subject)
{
    return failurereason::fail(VI_ERROR_ABORT, subject.c_str(), "the open was given up");
}

// The addresses host stands for. A numeric address needs no lookup; a
// name is looked up on a thread of its own, since getaddrinfo takes no
// time-out, and waited for until the deadline, or until abandoned says so.
ViStatus resolve(const std::string &host, ViUInt16 port, const std::string &subject, const Deadline &deadline,
                 const std::function<bool()> &abandoned, std::shared_ptr<Lookup> &found)
{
    const std::string service = std::to_string(port);
    auto lookup = std::make_shared<Lookup>();
    const addrinfo numeric = lookupHints(AI_NUMERICHOST);
    const int direct = ::getaddrinfo(host.c_str(), service.c_str(), &numeric, &lookup->list);
    if (direct == 0) {
        found = std::move(lookup);
        return VI_SUCCESS;
    }
    if (direct != EAI_NONAME)
        return lookupFailure(subject, direct);
    lookup->list = nullptr;
    auto *job = new LookupJob{lookup, host, service, nullptr};
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCWSTR>(reinterpret_cast<void *>(&runLookup)),
                              &job->module)) {
        const DWORD error = ::GetLastError();
        delete job;
        return systemFailure(VI_ERROR_SYSTEM_ERROR, subject, "name lookup thread", static_cast<int>(error));
    }
    lookupsRunning.fetch_add(1);
    const HANDLE thread = ::CreateThread(nullptr, 0, runLookup, job, 0, nullptr);
    if (!thread) {
        const DWORD error = ::GetLastError();
        lookupsRunning.fetch_sub(1);
        ::FreeLibrary(job->module);
        delete job;
        return systemFailure(VI_ERROR_ALLOC, subject, "name lookup thread", static_cast<int>(error));
    }
    ::CloseHandle(thread);
    std::unique_lock<std::mutex> lock(lookup->mutex);
    const auto done = [&] { return lookup->done; };
    while (!lookup->done) {
        lock.unlock();
        if (abandoned && abandoned())
            return abandonedFailure(subject);
        lock.lock();
        auto until = Deadline::Clock::now() + AbandonCheck;
        if (!deadline.infinite() && deadline.at() < until)
            until = deadline.at();
        if (!lookup->finished.wait_until(lock, until, done) && deadline.expired())
            return failurereason::fail(VI_ERROR_TMO, subject.c_str(),
                                       "the name lookup did not finish in time");
    }
    lock.unlock();
    if (lookup->result != 0)
        return lookupFailure(subject, lookup->result);
    found = std::move(lookup);
    return VI_SUCCESS;
}

ViStatus resourceStatus(int error)
{
    switch (error) {
    case WSAEACCES: return VI_ERROR_NPERMISSION;
    case WSAEMFILE:
    case WSAENOBUFS:
    case WSA_NOT_ENOUGH_MEMORY: return VI_ERROR_ALLOC;
    default: return VI_ERROR_SYSTEM_ERROR;
    }
}

ViStatus connectStatus(int error)
{
    switch (error) {
    case WSAETIMEDOUT: return VI_ERROR_TMO;
    case WSAEACCES: return VI_ERROR_NPERMISSION;
    case WSAEMFILE:
    case WSAENOBUFS: return VI_ERROR_ALLOC;
    default: return VI_ERROR_RSRC_NFOUND; // refused, no route, address not available
    }
}

std::string numericAddress(const sockaddr *address, std::size_t length)
{
    char host[NI_MAXHOST] = "";
    if (::getnameinfo(address, static_cast<socklen_t>(length), host, sizeof host, nullptr, 0, NI_NUMERICHOST)
        != 0)
        return std::string();
    return host;
}

// A socket no child process inherits. Systems before Windows 7 SP1 do
// not know the flag, and are told the same afterwards.
SOCKET makeSocket(const addrinfo &address)
{
    SOCKET fd = ::WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (fd == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        fd = ::WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED);
        if (fd != INVALID_SOCKET)
            ::SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    }
    return fd;
}

// One address: a connected non-blocking socket, or INVALID_SOCKET with
// the call that failed and its error. A connect still going at the
// deadline is WSAETIMEDOUT; one given up on (abandoned) WSAECANCELLED.
SOCKET connectTo(const addrinfo &address, const Deadline &deadline, const std::function<bool()> &abandoned,
                 const char *&call, int &error)
{
    const SOCKET fd = makeSocket(address);
    if (fd == INVALID_SOCKET) {
        call = "socket";
        error = ::WSAGetLastError();
        return INVALID_SOCKET;
    }
    const auto failed = [&](const char *failedCall, int failedError) {
        call = failedCall;
        error = failedError;
        ::closesocket(fd);
        return INVALID_SOCKET;
    };
    u_long nonBlocking = 1;
    if (::ioctlsocket(fd, FIONBIO, &nonBlocking) != 0)
        return failed("FIONBIO", ::WSAGetLastError());
    call = "connect";
    if (::connect(fd, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0)
        return fd;
    if (::WSAGetLastError() != WSAEWOULDBLOCK)
        return failed("connect", ::WSAGetLastError());
    const int checkMs = static_cast<int>(AbandonCheck.count());
    for (;;) {
        int waitMs = deadline.pollTimeoutMs();
        if (abandoned && (waitMs < 0 || waitMs > checkMs))
            waitMs = checkMs;
        // A failed connect shows among the exceptions, a made one as writable.
        fd_set writable;
        fd_set failing;
        FD_ZERO(&writable);
        FD_ZERO(&failing);
        FD_SET(fd, &writable);
        FD_SET(fd, &failing);
        timeval limit{waitMs / 1000, (waitMs % 1000) * 1000};
        const int ready = ::select(0, nullptr, &writable, &failing, waitMs < 0 ? nullptr : &limit);
        if (ready > 0)
            break;
        if (ready < 0)
            return failed("select", ::WSAGetLastError());
        if (abandoned && abandoned())
            return failed("connect", WSAECANCELLED);
        if (deadline.expired())
            return failed("connect", WSAETIMEDOUT);
    }
    int result = 0;
    int size = sizeof result;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&result), &size) != 0)
        result = ::WSAGetLastError();
    if (result != 0)
        return failed("connect", result);
    return fd;
}

std::int64_t idleClockNs()
{
    return static_cast<std::int64_t>(::GetTickCount64()) * 1000000;
}

// A write looks whether the far end has gone only after the session was
// left alone this long (the tick of the clock comes on top, 10 to 16 ms):
// in a run of calls the last one has just seen the connection.
constexpr std::int64_t IdleBeforeLookNs = 5000000;

// With keepalive on, probes go out after KeepAliveIdleMs without traffic,
// every KeepAliveIntervalMs; the system ends the connection after ten
// unanswered ones, about 24 s in all.
constexpr u_long KeepAliveIdleMs = 4000;
constexpr u_long KeepAliveIntervalMs = 2000;

bool lostConnection(int error)
{
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAETIMEDOUT || error == WSAENOTCONN
        || error == WSAEHOSTUNREACH || error == WSAENETUNREACH || error == WSAENETRESET
        || error == WSAESHUTDOWN;
}

SOCKET socketOf(SocketHandle fd)
{
    return static_cast<SOCKET>(fd);
}

// Whether the far end has closed or reset the connection, into wait: what
// the socket's event recorded, and where bytes wait unread, what follows
// them. Those bytes, as many as wait now and one more, are taken in ahead.
void lookForTheEnd(SOCKET fd, WSAEVENT event, SocketWait &wait)
{
    WSANETWORKEVENTS seen{};
    if (::WSAEnumNetworkEvents(fd, event, &seen) == 0 && (seen.lNetworkEvents & FD_CLOSE)) {
        wait.closed = true;
        wait.closeError = seen.iErrorCode[FD_CLOSE_BIT];
        return;
    }
    u_long waiting = 0;
    if (::ioctlsocket(fd, FIONREAD, &waiting) != 0 || waiting == 0)
        return;
    wait.ahead.erase(wait.ahead.begin(), wait.ahead.begin() + static_cast<std::ptrdiff_t>(wait.aheadRead));
    wait.aheadRead = 0;
    std::size_t filled = wait.ahead.size();
    wait.ahead.resize(filled + waiting + 1);
    while (filled < wait.ahead.size()) {
        const int n = ::recv(fd, reinterpret_cast<char *>(wait.ahead.data() + filled),
                             static_cast<int>(wait.ahead.size() - filled), 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n == 0 ? 0 : ::WSAGetLastError();
        if (n == 0 || lostConnection(error)) {
            wait.closed = true;
            wait.closeError = error;
        }
        break; // nothing more for now: the connection stands
    }
    wait.ahead.resize(filled);
}

} // namespace

SocketPort::SocketPort(SocketHandle fd, WakeHandle wake, WakeHandle wakeWriter, std::string host,
                       ViUInt16 port, std::string address)
    : m_fd(fd)
    , m_wake(wake)
    , m_forkGeneration(0)
    , m_wakeWriter(wakeWriter)
    , m_port(port)
    , m_host(std::move(host))
    , m_subject(m_host + ':' + std::to_string(port))
    , m_address(std::move(address))
{
}

ViStatus SocketPort::open(const std::string &host, ViUInt16 port, const Deadline &deadline,
                          std::unique_ptr<SocketPort> &socket, const std::function<bool()> &abandoned)
{
    const std::string subject = host + ':' + std::to_string(port);
    if (const int error = winsockError())
        return systemFailure(VI_ERROR_SYSTEM_ERROR, subject, "WSAStartup", error);
    // What close needs to wake a waiting call comes first, and the event
    // the socket's waits wait on: a session that could not have them makes
    // no connection, which an instrument that takes one at a time would see.
    struct Events
    {
        WSAEVENT ready = ::WSACreateEvent();
        WSAEVENT wake = ::WSACreateEvent();
        bool kept = false;
        ~Events()
        {
            if (kept)
                return;
            if (ready != WSA_INVALID_EVENT)
                ::WSACloseEvent(ready);
            if (wake != WSA_INVALID_EVENT)
                ::WSACloseEvent(wake);
        }
    } events;
    if (events.ready == WSA_INVALID_EVENT || events.wake == WSA_INVALID_EVENT)
        return systemFailure(VI_ERROR_ALLOC, subject, "WSACreateEvent", ::WSAGetLastError());
    std::shared_ptr<Lookup> lookup;
    ViStatus status = resolve(host, port, subject, deadline, abandoned, lookup);
    if (status < VI_SUCCESS)
        return status;
    const char *call = "connect";
    int error = WSAEHOSTUNREACH;
    SOCKET fd = INVALID_SOCKET;
    const addrinfo *connected = nullptr;
    for (const addrinfo *address = lookup->list; address && fd == INVALID_SOCKET;
         address = address->ai_next) {
        fd = connectTo(*address, deadline, abandoned, call, error);
        connected = address;
        if (error == WSAETIMEDOUT || error == WSAECANCELLED)
            break;
    }
    if (fd == INVALID_SOCKET && error == WSAECANCELLED)
        return abandonedFailure(subject);
    if (fd == INVALID_SOCKET) {
        if (error == WSAETIMEDOUT)
            return failurereason::fail(VI_ERROR_TMO, subject.c_str(), "the connection was not made in time");
        const bool connecting = std::string(call) == "connect";
        return systemFailure(connecting ? connectStatus(error) : resourceStatus(error), subject, call, error);
    }
    const auto failed = [&](const char *failedCall) {
        const int failedError = ::WSAGetLastError();
        ::closesocket(fd);
        return systemFailure(VI_ERROR_SYSTEM_ERROR, subject, failedCall, failedError);
    };
    if (::WSAEventSelect(fd, events.ready, FD_READ | FD_WRITE | FD_CLOSE) != 0)
        return failed("WSAEventSelect");
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one) != 0)
        return failed("TCP_NODELAY");
    try {
        socket.reset(new SocketPort(static_cast<SocketHandle>(fd), events.ready, events.wake, host, port,
                                    numericAddress(connected->ai_addr, connected->ai_addrlen)));
    } catch (...) {
        ::closesocket(fd);
        throw;
    }
    events.kept = true;
    return VI_SUCCESS;
}

SocketPort::~SocketPort()
{
    // Both ways shut first, so that the far end sees the end at once.
    ::shutdown(socketOf(m_fd), SD_BOTH);
    ::closesocket(socketOf(m_fd));
    ::WSACloseEvent(m_wake);
    ::WSACloseEvent(m_wakeWriter);
}

// No process on Windows has a copy of the session's connection.
bool SocketPort::inherited() const
{
    return false;
}

ViStatus SocketPort::failure(ViStatus status, const char *call, int error) const
{
    return systemFailure(status, m_subject, call, error);
}

ViStatus SocketPort::closedFailure() const
{
    return failurereason::fail(VI_ERROR_ABORT, m_subject.c_str(), "the session was closed");
}

ViStatus SocketPort::lostFailure(int error) const
{
    if (m_interrupted.load())
        return closedFailure();
    // Said in words of the layer's own, as on other systems: a host can
    // tell the far end's doing from a link that went dead.
    if (error == WSAECONNRESET)
        return systemFailure(VI_ERROR_CONN_LOST, m_subject, "the far end reset the connection", error);
    if (error)
        return systemFailure(VI_ERROR_CONN_LOST, m_subject, "the connection was lost", error);
    return failurereason::fail(VI_ERROR_CONN_LOST, m_subject.c_str(), "the far end closed the connection");
}

ViStatus SocketPort::lost(int error)
{
    if (!m_lost && !m_interrupted.load()) {
        m_lost = true;
        m_lostError = error;
    }
    return lostFailure(error);
}

ViStatus SocketPort::inheritedFailure() const
{
    return failurereason::fail(VI_ERROR_INV_OBJECT, m_subject.c_str(),
                               "the session belongs to the process that opened it");
}

void SocketPort::interrupt()
{
    m_interrupted.store(true);
    ::WSASetEvent(m_wakeWriter);
}

// Waits until the socket's event or the wake-up is signalled, or the
// deadline passes; what the event recorded is read (which resets it), and
// the far end's close kept. The caller tries its call again.
ViStatus SocketPort::waitFor(short, const Deadline &deadline, short &)
{
    for (;;) {
        if (m_interrupted.load())
            return closedFailure();
        const int timeoutMs = deadline.pollTimeoutMs();
        const WSAEVENT waited[2] = {m_wakeWriter, m_wake};
        const DWORD woken = ::WSAWaitForMultipleEvents(
            2, waited, FALSE, timeoutMs < 0 ? WSA_INFINITE : static_cast<DWORD>(timeoutMs), FALSE);
        if (woken == WSA_WAIT_EVENT_0)
            return closedFailure();
        if (woken == WSA_WAIT_EVENT_0 + 1) {
            WSANETWORKEVENTS seen{};
            if (::WSAEnumNetworkEvents(socketOf(m_fd), m_wake, &seen) != 0)
                return failure(VI_ERROR_SYSTEM_ERROR, "WSAEnumNetworkEvents", ::WSAGetLastError());
            if (seen.lNetworkEvents & FD_CLOSE) {
                m_wait.closed = true;
                m_wait.closeError = seen.iErrorCode[FD_CLOSE_BIT];
            }
            return VI_SUCCESS;
        }
        if (woken == WSA_WAIT_FAILED)
            return failure(VI_ERROR_SYSTEM_ERROR, "WSAWaitForMultipleEvents", ::WSAGetLastError());
        if (woken == WSA_WAIT_TIMEOUT && deadline.expired())
            return VI_ERROR_TMO;
    }
}

ViStatus SocketPort::receive(ViByte *buffer, std::size_t max, std::size_t &got, const Deadline &deadline)
{
    got = 0;
    // Whatever came before the end has been read: the end is all there is.
    if (m_lost)
        return lostFailure(m_lostError);
    ViStatus status = receiveUntil(buffer, max, got, deadline);
    m_lastCallNs = idleClockNs();
    return status;
}

ViStatus SocketPort::receiveUntil(ViByte *buffer, std::size_t max, std::size_t &got, const Deadline &deadline)
{
    // What a write took in ahead comes first.
    if (m_wait.aheadRead < m_wait.ahead.size()) {
        got = std::min(max, m_wait.ahead.size() - m_wait.aheadRead);
        std::copy_n(m_wait.ahead.begin() + static_cast<std::ptrdiff_t>(m_wait.aheadRead), got, buffer);
        m_wait.aheadRead += got;
        if (m_wait.aheadRead == m_wait.ahead.size()) {
            m_wait.ahead.clear();
            m_wait.aheadRead = 0;
        }
        return VI_SUCCESS;
    }
    for (;;) {
        if (m_interrupted.load())
            return closedFailure();
        ViStatus status = VI_SUCCESS;
        if (receiveOnce(buffer, max, 0, got, status))
            return status;
        short revents = 0;
        status = waitFor(0, deadline, revents);
        if (status < VI_SUCCESS)
            return status;
    }
}

bool SocketPort::receiveOnce(ViByte *buffer, std::size_t max, int flags, std::size_t &got, ViStatus &status)
{
    const int size = static_cast<int>(std::min<std::size_t>(max, INT_MAX));
    const int n = ::recv(socketOf(m_fd), reinterpret_cast<char *>(buffer), size, flags);
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        status = VI_SUCCESS;
        return true;
    }
    if (n == 0) {
        status = lost(0);
        return true;
    }
    const int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINTR)
        return false;
    status = lostConnection(error) ? lost(error) : failure(VI_ERROR_IO, "recv", error);
    return true;
}

ViStatus SocketPort::send(const ViByte *bytes, std::size_t count, std::size_t &sent, const Deadline &deadline)
{
    sent = 0;
    if (m_interrupted.load())
        return closedFailure();
    // Sent into a connection the far end has left, the bytes would count
    // as gone out, and the loss would show only later, if at all.
    if (m_lost || m_sendLost)
        return lostFailure(m_lostError);
    const std::int64_t now = idleClockNs();
    const bool idle = now - m_lastCallNs >= IdleBeforeLookNs;
    m_lastCallNs = now;
    if (idle && !m_wait.closed)
        lookForTheEnd(socketOf(m_fd), m_wake, m_wait);
    if (m_wait.closed) {
        m_sendLost = true;
        m_lostError = m_wait.closeError;
        return lostFailure(m_lostError);
    }
    while (sent < count) {
        const int size = static_cast<int>(std::min<std::size_t>(count - sent, INT_MAX));
        const int n = ::send(socketOf(m_fd), reinterpret_cast<const char *>(bytes + sent), size, 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n == 0 ? WSAEWOULDBLOCK : ::WSAGetLastError();
        if (lostConnection(error)) {
            // What came before the end stays for the reads.
            m_sendLost = true;
            m_lostError = error;
            return lostFailure(m_lostError);
        }
        if (error != WSAEWOULDBLOCK && error != WSAEINTR)
            return failure(VI_ERROR_IO, "send", error);
        short revents = 0;
        const ViStatus status = waitFor(0, deadline, revents);
        if (status < VI_SUCCESS)
            return status;
    }
    return VI_SUCCESS;
}

ViStatus SocketPort::pending(ViUInt32 &count) const
{
    u_long bytes = 0;
    if (::ioctlsocket(socketOf(m_fd), FIONREAD, &bytes) != 0)
        return failure(VI_ERROR_IO, "FIONREAD", ::WSAGetLastError());
    count = static_cast<ViUInt32>(bytes + (m_wait.ahead.size() - m_wait.aheadRead));
    return VI_SUCCESS;
}

ViStatus SocketPort::discardInput()
{
    if (m_lost)
        return lostFailure(m_lostError);
    m_wait.ahead.clear();
    m_wait.aheadRead = 0;
    ViByte chunk[4096];
    for (;;) {
        const int n = ::recv(socketOf(m_fd), reinterpret_cast<char *>(chunk), sizeof chunk, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return lost(0);
        const int error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            return VI_SUCCESS;
        if (lostConnection(error))
            return lost(error);
        return failure(VI_ERROR_IO, "recv", error);
    }
}

ViStatus SocketPort::setOption(int level, int option, const char *name, bool on, bool &state)
{
    const int value = on ? 1 : 0;
    if (::setsockopt(socketOf(m_fd), level, option, reinterpret_cast<const char *>(&value), sizeof value)
        != 0)
        return failure(VI_ERROR_NSUP_ATTR_STATE, name, ::WSAGetLastError());
    state = on;
    return VI_SUCCESS;
}

ViStatus SocketPort::setNoDelay(bool on)
{
    return setOption(IPPROTO_TCP, TCP_NODELAY, "TCP_NODELAY", on, m_noDelay);
}

ViStatus SocketPort::setKeepAlive(bool on)
{
    // The system's own pace finds a dead link after two hours; a lab wants
    // to know within seconds. Off, the pace matters no more.
    tcp_keepalive pace{};
    pace.onoff = on ? 1 : 0;
    pace.keepalivetime = KeepAliveIdleMs;
    pace.keepaliveinterval = KeepAliveIntervalMs;
    DWORD returned = 0;
    if (::WSAIoctl(socketOf(m_fd), SIO_KEEPALIVE_VALS, &pace, sizeof pace, nullptr, 0, &returned, nullptr,
                   nullptr)
        != 0)
        return failure(VI_ERROR_NSUP_ATTR_STATE, "SIO_KEEPALIVE_VALS", ::WSAGetLastError());
    return setOption(SOL_SOCKET, SO_KEEPALIVE, "SO_KEEPALIVE", on, m_keepAlive);
}

} // namespace visacomm::visa
