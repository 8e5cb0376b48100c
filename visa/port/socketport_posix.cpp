// SPDX-License-Identifier: MIT
#include "socketport.h"

#include "failurereason.h"
#include "forkwatch_posix.h"
#include "layerpin_posix.h"
#include "retried.h"
#include "wakeup_posix.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <list>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace visacomm::visa {

namespace {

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
    int error = 0;
    addrinfo *list = nullptr;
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

ViStatus lookupFailure(const std::string &subject, int result, int error)
{
    switch (result) {
    case EAI_MEMORY: return failurereason::fail(VI_ERROR_ALLOC, subject.c_str(), "name lookup", ENOMEM);
    case EAI_SYSTEM: return failurereason::fail(VI_ERROR_SYSTEM_ERROR, subject.c_str(), "name lookup", error);
    default: {
        const std::string text = std::string("name not found: ") + ::gai_strerror(result);
        return failurereason::fail(VI_ERROR_RSRC_NFOUND, subject.c_str(), text.c_str());
    }
    }
}

// Every lookup thread not yet joined, of this process. A thread must not
// run code of the library once it is unloaded, nor may the process's exit
// wait for a lookup that may take tens of seconds: the list is destroyed
// at unload and at exit, and joins the threads whose work has ended. One
// still running was given up on by its open, which pinned the layer's
// code, so it is let go; what it touches it shares by shared_ptr.
class LookupThreads
{
public:
    // A child of a fork starts from a table of its own: the parent's lock
    // may have been held by one of its threads, which the child has not.
    static LookupThreads &instance()
    {
        static Current current;
        const unsigned generation = forkGeneration.load(std::memory_order_relaxed);
        LookupThreads *table = current.table.load(std::memory_order_acquire);
        while (!table || table->m_generation != generation) {
            auto *fresh = new LookupThreads(generation);
            // The parent's table is left as it is, never used again.
            if (current.table.compare_exchange_strong(table, fresh, std::memory_order_acq_rel)) {
                table = fresh;
            } else {
                delete fresh;
            }
        }
        return *table;
    }

    // Runs work on a thread of its own; the number to join it by.
    std::uint64_t start(std::function<void()> work)
    {
        reapEnded();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running.emplace_back();
        Running &running = m_running.back();
        running.id = ++m_lastId;
        running.ended = ended;
        try {
            running.thread = std::thread([work = std::move(work), ended]() mutable {
                work();
                work = nullptr; // what it holds goes before the thread is reaped
                ended->store(true);
            });
        } catch (...) {
            m_running.pop_back();
            throw;
        }
        return running.id;
    }

    // Joins a thread whose work has ended.
    void join(std::uint64_t id)
    {
        std::thread ended;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_running.begin(); it != m_running.end(); ++it) {
                if (it->id == id) {
                    ended = std::move(it->thread);
                    m_running.erase(it);
                    break;
                }
            }
        }
        if (ended.joinable())
            ended.join();
    }

    // An open gives up on a lookup still running: the thread may outlive
    // the library's unload, so the code it runs must stay.
    static void abandon() { static_cast<void>(pinLayer()); }

private:
    struct Running
    {
        std::uint64_t id = 0;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    struct Current
    {
        std::atomic<LookupThreads *> table{nullptr};
        ~Current()
        {
            LookupThreads *last = table.load(std::memory_order_acquire);
            if (last && last->m_generation == forkGeneration.load(std::memory_order_relaxed))
                delete last;
        }
    };

    explicit LookupThreads(unsigned generation)
        : m_generation(generation)
    {
    }

    ~LookupThreads()
    {
        std::list<Running> left;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            left.swap(m_running);
        }
        // Had the layer not been pinned, a running thread is waited for.
        const bool pinned = layerPinned();
        for (Running &running : left) {
            if (running.ended->load() || !pinned)
                running.thread.join();
            else
                running.thread.detach();
        }
    }

    // The threads of lookups that ended after their open gave up on them.
    void reapEnded()
    {
        std::list<Running> ended;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_running.begin(); it != m_running.end();) {
                if (it->ended->load()) {
                    ended.push_back(std::move(*it));
                    it = m_running.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (Running &running : ended)
            running.thread.join();
    }

    const unsigned m_generation;
    std::mutex m_mutex;
    std::uint64_t m_lastId = 0;
    std::list<Running> m_running;
};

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
        return lookupFailure(subject, direct, errno);
    lookup->list = nullptr;
    LookupThreads &threads = LookupThreads::instance();
    std::uint64_t thread = 0;
    try {
        thread = threads.start([lookup, host, service] {
            const addrinfo hints = lookupHints(0);
            addrinfo *list = nullptr;
            const int result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
            const int error = errno;
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->result = result;
            lookup->error = error;
            lookup->list = result == 0 ? list : nullptr;
            lookup->done = true;
            lookup->finished.notify_all();
        });
    } catch (const std::system_error &failed) {
        return failurereason::fail(VI_ERROR_ALLOC, subject.c_str(), "name lookup thread",
                                   failed.code().value());
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    const auto done = [&] { return lookup->done; };
    while (!lookup->done) {
        lock.unlock();
        if (abandoned && abandoned()) {
            LookupThreads::abandon();
            return abandonedFailure(subject);
        }
        lock.lock();
        auto until = Deadline::Clock::now() + AbandonCheck;
        if (!deadline.infinite() && deadline.at() < until)
            until = deadline.at();
        if (!lookup->finished.wait_until(lock, until, done) && deadline.expired()) {
            lock.unlock();
            LookupThreads::abandon();
            return failurereason::fail(VI_ERROR_TMO, subject.c_str(),
                                       "the name lookup did not finish in time");
        }
    }
    lock.unlock();
    threads.join(thread);
    if (lookup->result != 0)
        return lookupFailure(subject, lookup->result, lookup->error);
    found = std::move(lookup);
    return VI_SUCCESS;
}

// A descriptor or memory the system could not give.
ViStatus resourceStatus(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return VI_ERROR_NPERMISSION;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return VI_ERROR_ALLOC;
    default: return VI_ERROR_SYSTEM_ERROR;
    }
}

ViStatus connectStatus(int error)
{
    switch (error) {
    case ETIMEDOUT: return VI_ERROR_TMO;
    case EACCES:
    case EPERM: return VI_ERROR_NPERMISSION;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return VI_ERROR_ALLOC;
    default: return VI_ERROR_RSRC_NFOUND; // refused, no route, address not available
    }
}

std::string numericAddress(const sockaddr *address, socklen_t length)
{
    char host[NI_MAXHOST] = "";
    if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return std::string();
    return host;
}

// One address: a connected non-blocking socket, or -1 with the call that
// failed and its error. A connect still going at the deadline is
// ETIMEDOUT; one given up on (abandoned) ECANCELED.
int connectTo(const addrinfo &address, const Deadline &deadline, const std::function<bool()> &abandoned,
              const char *&call, int &error)
{
    const int fd =
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        call = "socket";
        error = errno;
        return -1;
    }
    call = "connect";
    // Interrupted, the connect goes on in the background, as one in progress.
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return fd;
    if (errno != EINPROGRESS && errno != EINTR) {
        error = errno;
        ::close(fd);
        return -1;
    }
    pollfd p = {fd, POLLOUT, 0};
    const int checkMs = static_cast<int>(AbandonCheck.count());
    for (;;) {
        int waitMs = deadline.pollTimeoutMs();
        if (abandoned && (waitMs < 0 || waitMs > checkMs))
            waitMs = checkMs;
        const int ready = ::poll(&p, 1, waitMs);
        if (ready > 0)
            break;
        if (abandoned && abandoned()) {
            error = ECANCELED;
            ::close(fd);
            return -1;
        }
        if (ready < 0 && errno != EINTR && errno != EAGAIN) {
            call = "poll";
            error = errno;
            ::close(fd);
            return -1;
        }
        if (ready == 0 && deadline.expired()) {
            error = ETIMEDOUT;
            ::close(fd);
            return -1;
        }
    }
    int result = 0;
    socklen_t size = sizeof result;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0)
        result = errno;
    if (result != 0) {
        error = result;
        ::close(fd);
        return -1;
    }
    return fd;
}


// How long a receive may wait in recv itself, for timeoutMs left (-1: no
// limit), or 0 where it should not. The socket's time-out runs on the
// kernel's timer wheel, which fires a long timer up to an eighth of its
// length late, and a tick more: set that far short of the deadline, it
// always ends before it, and the wait set waits out the rest precisely.
int receiveWaitMs(int timeoutMs)
{
    constexpr int TwoTicksMs = 20; // at the coarsest tick, 100 per second
    if (timeoutMs < 0)
        return -1;
    const int early = timeoutMs / 8 + TwoTicksMs;
    return timeoutMs > early ? timeoutMs - early : 0;
}

// Whether the far end has closed or reset the connection, and why (0 for
// a close): one zero-time poll, which sees a close even behind bytes not
// yet read.
bool farEndGone(int fd, int &error)
{
#ifdef POLLRDHUP
    constexpr short Closed = POLLRDHUP;
#else
    constexpr short Closed = 0; // POLLHUP alone, once the system has both ends shut
#endif
    pollfd p = {fd, Closed, 0};
    if (::poll(&p, 1, 0) != 1)
        return false; // nothing to tell, or the send finds out itself
    error = 0;
    if (p.revents & POLLERR) {
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = 0;
    }
    return (p.revents & (Closed | POLLHUP | POLLERR)) != 0;
}

// A coarse clock is enough to tell a session left alone from one in a run
// of calls, and costs a fraction of the precise one.
std::int64_t idleClockNs()
{
    timespec t;
#ifdef CLOCK_MONOTONIC_COARSE
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
#else
    ::clock_gettime(CLOCK_MONOTONIC, &t);
#endif
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A write looks whether the far end has gone only after the session was
// left alone this long: in a run of calls the last one has just seen the
// connection, and the look would cost a system call on every query. The
// coarse clock's tick comes on top (4 ms at 250 Hz, 10 ms at 100 Hz), so
// every write after 5 ms plus one tick without a call looks.
constexpr std::int64_t IdleBeforeLookNs = 5000000;

// With keepalive on, a link that stops answering is found within
// KeepAliveDeadS: probes go out after KeepAliveIdleS without traffic, every
// KeepAliveIntervalS, and the user time-out (KeepAliveDeadS without an
// answer) ends it at the probe that finds it passed; where the system has
// no user time-out, the KeepAliveProbes-th unanswered probe does.
constexpr int KeepAliveIdleS = 4;
constexpr int KeepAliveIntervalS = 2;
constexpr int KeepAliveProbes = 3;
constexpr int KeepAliveDeadS = KeepAliveIdleS + KeepAliveIntervalS * KeepAliveProbes;

bool lostConnection(int error)
{
    return error == ECONNRESET || error == EPIPE || error == ETIMEDOUT || error == ENOTCONN
        || error == EHOSTUNREACH || error == ENETUNREACH || error == ECONNABORTED;
}

} // namespace

SocketPort::SocketPort(int fd, int wake, int wakeWriter, std::string host, ViUInt16 port, std::string address)
    : m_fd(fd)
    , m_wake(wake)
    , m_forkGeneration(forkGeneration.load(std::memory_order_relaxed))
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
    if (!watchForks())
        return failurereason::fail(VI_ERROR_ALLOC, subject.c_str(), "cannot watch for fork");
    // What close needs to wake a waiting call comes first: a session that
    // could not have it makes no connection, which an instrument that
    // takes one at a time would see.
    int wakeWriter = -1;
    const int wake = makeWakeDescriptor(wakeWriter);
    if (wake < 0)
        return failurereason::fail(VI_ERROR_ALLOC, subject.c_str(), "eventfd", errno);
    struct WakeUntilKept
    {
        int wake, writer;
        bool kept = false;
        ~WakeUntilKept()
        {
            if (!kept)
                closeWakeDescriptor(wake, writer);
        }
    } wakeUp{wake, wakeWriter};
    std::shared_ptr<Lookup> lookup;
    ViStatus status = resolve(host, port, subject, deadline, abandoned, lookup);
    if (status < VI_SUCCESS)
        return status;
    const char *call = "connect";
    int error = EHOSTUNREACH;
    int fd = -1;
    const addrinfo *connected = nullptr;
    for (const addrinfo *address = lookup->list; address && fd < 0; address = address->ai_next) {
        fd = connectTo(*address, deadline, abandoned, call, error);
        connected = address;
        if (error == ETIMEDOUT || error == ECANCELED)
            break;
    }
    if (fd < 0 && error == ECANCELED)
        return abandonedFailure(subject);
    if (fd < 0) {
        if (error == ETIMEDOUT)
            return failurereason::fail(VI_ERROR_TMO, subject.c_str(), "the connection was not made in time");
        const bool connecting = std::strcmp(call, "connect") == 0;
        return failurereason::fail(connecting ? connectStatus(error) : resourceStatus(error), subject.c_str(),
                                   call, error);
    }
    // Blocking from here on, so that a receive can wait in recv itself;
    // every call that must not wait says so with MSG_DONTWAIT.
    if (::fcntl(fd, F_SETFL, 0) != 0) {
        error = errno;
        ::close(fd);
        return failurereason::fail(VI_ERROR_SYSTEM_ERROR, subject.c_str(), "fcntl", error);
    }
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        error = errno;
        ::close(fd);
        return failurereason::fail(VI_ERROR_SYSTEM_ERROR, subject.c_str(), "TCP_NODELAY", error);
    }
    try {
        socket.reset(new SocketPort(fd, wake, wakeWriter, host, port,
                                    numericAddress(connected->ai_addr, connected->ai_addrlen)));
    } catch (...) {
        ::close(fd);
        throw;
    }
    wakeUp.kept = true;
    return VI_SUCCESS;
}

SocketPort::~SocketPort()
{
    // A forked child's copy of the descriptor would keep the connection
    // open past the session's close, and an instrument that takes one
    // connection at a time would refuse the next. A child's own close
    // leaves the parent's connection alone.
    if (!inherited())
        ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    closeWakeDescriptor(m_wake, m_wakeWriter);
}

bool SocketPort::inherited() const
{
    return m_forkGeneration != forkGeneration.load(std::memory_order_relaxed);
}

ViStatus SocketPort::failure(ViStatus status, const char *call, int error) const
{
    return failurereason::fail(status, m_subject.c_str(), call, error);
}

ViStatus SocketPort::closedFailure() const
{
    return failurereason::fail(VI_ERROR_ABORT, m_subject.c_str(), "the session was closed");
}

ViStatus SocketPort::lostFailure(int error) const
{
    // A close wakes a receive waiting in recv by shutting the connection.
    if (m_interrupted.load())
        return closedFailure();
    // Said without the system's words, which depend on the locale: a host
    // can tell the far end's doing from a link that went dead.
    if (error == ECONNRESET)
        return failurereason::fail(VI_ERROR_CONN_LOST, m_subject.c_str(), "the far end reset the connection",
                                   error);
    if (error == EPIPE)
        return failurereason::fail(VI_ERROR_CONN_LOST, m_subject.c_str(), "the far end closed the connection",
                                   error);
    if (error)
        return failurereason::fail(VI_ERROR_CONN_LOST, m_subject.c_str(), "the connection was lost", error);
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
    if (inherited())
        return;
    const std::uint64_t one = 1;
    retried([&] { return static_cast<int>(::write(m_wakeWriter, &one, sizeof one)); });
    // A receive waiting in recv itself sees no wake-up descriptor: the
    // connection, which the session's close ends anyway, is shut instead.
    ::shutdown(m_fd, SHUT_RDWR);
}

ViStatus SocketPort::waitFor(short events, const Deadline &deadline, short &revents)
{
    for (;;) {
        if (m_interrupted.load())
            return closedFailure();
        short ready = 0;
        bool woken = false;
        const int count = m_wait.once(m_fd, m_wake, events, deadline.pollTimeoutMs(), false, ready, woken);
        if (count > 0) {
            if (woken)
                return closedFailure();
            revents = ready;
            return VI_SUCCESS;
        }
        if (count < 0 && errno != EINTR && errno != EAGAIN)
            return failure(VI_ERROR_SYSTEM_ERROR, m_wait.inSet() ? "epoll" : "poll", errno);
        if (count == 0 && deadline.expired())
            return VI_ERROR_TMO;
    }
}

ViStatus SocketPort::receive(ViByte *buffer, std::size_t max, std::size_t &got, const Deadline &deadline)
{
    got = 0;
    if (inherited())
        return inheritedFailure();
    // Whatever came before the end has been read: the end is all there is.
    if (m_lost)
        return lostFailure(m_lostError);
    ViStatus status = receiveUntil(buffer, max, got, deadline);
    m_lastCallNs = idleClockNs();
    return status;
}

ViStatus SocketPort::receiveUntil(ViByte *buffer, std::size_t max, std::size_t &got, const Deadline &deadline)
{
    // Once the deadline is fixed, the time left is no longer what the
    // socket was told: later waits of the call go through the wait set.
    if (deadline.infinite() || !deadline.fixed()) {
        ViStatus status = VI_SUCCESS;
        const int waitMs = receiveWaitMs(deadline.pollTimeoutMs());
        if (waitMs != 0 && receiveWaiting(buffer, max, got, waitMs, status))
            return status;
    }
    bool readNow = m_readFirst;
    for (;;) {
        ViStatus status = VI_SUCCESS;
        if (readNow && receiveOnce(buffer, max, MSG_DONTWAIT, got, status))
            return status;
        short revents = 0;
        status = waitFor(POLLIN, deadline, revents);
        if (status < VI_SUCCESS) {
            m_readFirst = false;
            return status;
        }
        // A hang-up or error shows in what recv says next.
        readNow = true;
    }
}

bool SocketPort::receiveWaiting(ViByte *buffer, std::size_t max, std::size_t &got, int timeoutMs,
                                ViStatus &status)
{
    if (!setReceiveTimeout(timeoutMs))
        return false;
    if (m_interrupted.load()) {
        status = closedFailure();
        return true;
    }
    // Found nothing: interrupted, or the socket's time-out, set short of
    // the deadline, passed.
    return receiveOnce(buffer, max, 0, got, status);
}

bool SocketPort::receiveOnce(ViByte *buffer, std::size_t max, int flags, std::size_t &got, ViStatus &status)
{
    const ssize_t n = ::recv(m_fd, buffer, max, flags);
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        m_readFirst = got == max;
        status = VI_SUCCESS;
        return true;
    }
    if (n == 0) {
        status = lost(0);
        return true;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
        return false;
    status = lostConnection(errno) ? lost(errno) : failure(VI_ERROR_IO, "recv", errno);
    return true;
}

bool SocketPort::setReceiveTimeout(int timeoutMs)
{
    if (timeoutMs == m_receiveTimeoutMs)
        return true;
    // Zero is no time-out at all.
    timeval limit{};
    if (timeoutMs > 0) {
        limit.tv_sec = timeoutMs / 1000;
        limit.tv_usec = (timeoutMs % 1000) * 1000;
    }
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
        return false; // the wait set serves instead
    m_receiveTimeoutMs = timeoutMs;
    return true;
}

ViStatus SocketPort::send(const ViByte *bytes, std::size_t count, std::size_t &sent, const Deadline &deadline)
{
    sent = 0;
    if (inherited())
        return inheritedFailure();
    if (m_interrupted.load())
        return closedFailure();
    // Sent into a connection the far end has left, the bytes would count
    // as gone out, and the loss would show only later, if at all.
    if (m_lost || m_sendLost)
        return lostFailure(m_lostError);
    const std::int64_t now = idleClockNs();
    const bool idle = now - m_lastCallNs >= IdleBeforeLookNs;
    m_lastCallNs = now;
    int error = 0;
    if (idle && farEndGone(m_fd, error)) {
        m_sendLost = true;
        m_lostError = error;
        return lostFailure(error);
    }
    while (sent < count) {
        // MSG_NOSIGNAL: a closed connection is a status, not SIGPIPE. The
        // socket blocks; the wait is the deadline's.
        const ssize_t n = ::send(m_fd, bytes + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && lostConnection(errno)) {
            // What came before the end stays for the reads.
            m_sendLost = true;
            m_lostError = errno;
            return lostFailure(m_lostError);
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return failure(VI_ERROR_IO, "send", n == 0 ? EIO : errno);
        short revents = 0;
        const ViStatus status = waitFor(POLLOUT, deadline, revents);
        if (status < VI_SUCCESS)
            return status;
    }
    return VI_SUCCESS;
}

ViStatus SocketPort::pending(ViUInt32 &count) const
{
    if (inherited())
        return inheritedFailure();
    int bytes = 0;
    if (retried([&] { return ::ioctl(m_fd, FIONREAD, &bytes); }) != 0)
        return failure(VI_ERROR_IO, "FIONREAD", errno);
    count = static_cast<ViUInt32>(bytes);
    return VI_SUCCESS;
}

ViStatus SocketPort::discardInput()
{
    if (inherited())
        return inheritedFailure();
    if (m_lost)
        return lostFailure(m_lostError);
    ViByte chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        m_readFirst = false;
        if (n == 0)
            return lost(0);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return VI_SUCCESS;
        if (lostConnection(errno))
            return lost(errno);
        return failure(VI_ERROR_IO, "recv", errno);
    }
}

ViStatus SocketPort::setOption(int level, int option, const char *name, bool on, bool &state)
{
    if (inherited())
        return inheritedFailure();
    const int value = on ? 1 : 0;
    if (::setsockopt(m_fd, level, option, &value, sizeof value) != 0)
        return failure(VI_ERROR_NSUP_ATTR_STATE, name, errno);
    state = on;
    return VI_SUCCESS;
}

ViStatus SocketPort::setNoDelay(bool on)
{
    return setOption(IPPROTO_TCP, TCP_NODELAY, "TCP_NODELAY", on, m_noDelay);
}

ViStatus SocketPort::setKeepAlive(bool on)
{
    if (inherited())
        return inheritedFailure();
    // The system's own pace finds a dead link after two hours; a lab wants
    // to know within seconds. Data sent and not acknowledged for as long
    // ends the connection too. Off, the system's pace is back: its idle,
    // interval and count matter only with SO_KEEPALIVE, and the user
    // time-out goes back to none.
    struct Option
    {
        int option;
        const char *name;
        int value;
    };
    static const Option pace[] = {
#ifdef TCP_KEEPIDLE
        {TCP_KEEPIDLE, "TCP_KEEPIDLE", KeepAliveIdleS},
        {TCP_KEEPINTVL, "TCP_KEEPINTVL", KeepAliveIntervalS},
        {TCP_KEEPCNT, "TCP_KEEPCNT", KeepAliveProbes},
#endif
#ifdef TCP_USER_TIMEOUT
        {TCP_USER_TIMEOUT, "TCP_USER_TIMEOUT", KeepAliveDeadS * 1000},
#endif
    };
    for (const Option &option : pace) {
#ifdef TCP_USER_TIMEOUT
        const bool needed = on || option.option == TCP_USER_TIMEOUT;
#else
        const bool needed = on;
#endif
        const int value = on ? option.value : 0;
        if (needed && ::setsockopt(m_fd, IPPROTO_TCP, option.option, &value, sizeof value) != 0)
            return failure(VI_ERROR_NSUP_ATTR_STATE, option.name, errno);
    }
    return setOption(SOL_SOCKET, SO_KEEPALIVE, "SO_KEEPALIVE", on, m_keepAlive);
}

} // namespace visacomm::visa
