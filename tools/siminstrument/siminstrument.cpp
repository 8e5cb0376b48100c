// SPDX-License-Identifier: MIT
#include "siminstrument.h"

#include "linespeed.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Serves the commands over a pseudo-terminal or an accepted TCP connection, and runs a listener
// that gives each accepted socket an instrument of its own. An instrument's thread, started by
// start() or serveConnection(), collects input in m_pending, cuts it at line feeds and passes each
// line to handle(), which calls back into send(), receiveRaw(), pause() and hangUp() on that same
// thread. Its waits also watch a wake pipe, through which stop(), called from another thread, ends
// them. Descriptors are closed by stop() after the join, or by the serving thread itself.
void makeRaw(int fd)
{
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

SimulatedInstrument::~SimulatedInstrument()
{
    stop();
}

bool SimulatedInstrument::start(std::string *error)
{
    // errno is read before stop(), whose close() calls may change it. stop() then releases
    // whatever was opened so far.
    const auto fail = [&](const char *what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        stop();
        return false;
    };
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    // Non-blocking, so that a full buffer makes send() wait in waitFor(), where stop() can reach
    // it, and not inside write().
    fcntl(m_master, F_SETFL, O_NONBLOCK);
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        return fail("grantpt");
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0)
        return fail("ptsname_r");
    m_devicePath = name;
    // Holding the terminal's own end open keeps it alive between the
    // sessions that open and close it, and lets lineState() read it.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0)
        return fail("open");
    // In its default mode the terminal would echo the instrument's replies back to it as input and
    // translate line endings.
    makeRaw(m_slave);
    if (!m_linkPath.empty()) {
        // Replaced in one step, so an open never finds the name missing.
        const std::string temporary = m_linkPath + ".new";
        ::unlink(temporary.c_str());
        // symlink() fails on a name that exists, hence the unlink() of any leftover first.
        if (::symlink(name, temporary.c_str()) != 0 || ::rename(temporary.c_str(), m_linkPath.c_str()) != 0)
            return fail("symlink");
    }
    // Each start needs a new pipe, because stop() leaves its wake byte unread in the old one.
    if (pipe2(m_wake, O_CLOEXEC) != 0)
        return fail("pipe2");
    m_stopping = false;
    m_thread = std::thread(&SimulatedInstrument::serve, this);
    return true;
}

// Can be called again, or after a failed start. It must not run on the serving thread, which would
// then join itself.
void SimulatedInstrument::stop()
{
    if (m_thread.joinable()) {
        // Set before the byte is written, so a woken thread finds it true. Nobody reads the byte:
        // the pipe stays readable, and every later poll on it returns at once.
        m_stopping = true;
        const char wake = 1;
        (void)!::write(m_wake[1], &wake, 1);
        m_thread.join();
    }
    closeFd(m_master);
    closeFd(m_slave);
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
}

// Takes over the socket: if the pipe cannot be made, stop() closes it, so the caller must not.
bool SimulatedInstrument::serveConnection(int socket, std::string *error)
{
    m_master = socket;
    m_connection = true;
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_master, F_SETFL, O_NONBLOCK);
    const int one = 1;
    // Sends small writes at once, so that the pieces of a SPLIT are not held back and merged while
    // earlier ones await acknowledgement.
    setsockopt(m_master, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_devicePath.clear();
    if (pipe2(m_wake, O_CLOEXEC) != 0) {
        if (error)
            *error = std::string("pipe2: ") + std::strerror(errno);
        stop();
        return false;
    }
    m_stopping = false;
    m_thread = std::thread(&SimulatedInstrument::serve, this);
    return true;
}

bool SimulatedInstrument::restart(std::string *error)
{
    // The thread must be gone before its buffer is cleared. Half a line from before the hang-up
    // would otherwise run into the first command after it.
    stop();
    m_pending.clear();
    m_overlong = false;
    return start(error);
}

SimulatedInstrument::LineState SimulatedInstrument::lineState() const
{
    LineState state;
    termios t;
    // With no terminal to ask, the defaults go back, and LINE? answers 0,0,?,0.
    if (m_slave < 0 || tcgetattr(m_slave, &t) != 0)
        return state;
    state.baud = terminalBaudRate(m_slave);
    switch (t.c_cflag & CSIZE) {
    case CS5: state.dataBits = 5; break;
    case CS6: state.dataBits = 6; break;
    case CS7: state.dataBits = 7; break;
    default: state.dataBits = 8; break;
    }
    state.parity = 'N';
    if (t.c_cflag & PARENB) {
        state.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
#ifdef CMSPAR
        // CMSPAR turns odd and even into mark and space, so it overrides the letter chosen above.
        if (t.c_cflag & CMSPAR)
            state.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
#endif
    }
    state.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return state;
}

bool SimulatedInstrument::waitFor(short events)
{
    pollfd fds[2] = {{m_master, events, 0}, {m_wake[0], POLLIN, 0}};
    while (!m_stopping) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents)
            return false;
        // Tested before the hang-up flags, so bytes that came in before the far end closed are
        // still read.
        if (fds[0].revents & events)
            return true;
        // A connection's far end has gone for good.
        if (m_connection && (fds[0].revents & (POLLHUP | POLLERR)))
            return false;
        // A hang-up with nobody on the other end: wait for the next session.
        if (fds[0].revents & (POLLHUP | POLLERR))
            pause(2);
    }
    return false;
}

bool SimulatedInstrument::pause(int milliseconds)
{
    // Sleeps on the wake pipe, so stop() ends even a delay of a minute at once.
    pollfd wake = {m_wake[0], POLLIN, 0};
    ::poll(&wake, 1, milliseconds);
    return !m_stopping;
}

bool SimulatedInstrument::send(const char *bytes, std::size_t size)
{
    std::size_t sent = 0;
    while (sent < size) {
        // write() may take only part of the bytes, and the loop goes on from there. EINTR retries,
        // EAGAIN waits for room, and any other error gives up.
        const ssize_t n = ::write(m_master, bytes + sent, size - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        } else if (n < 0 && errno == EAGAIN && !waitFor(POLLOUT)) {
            return false;
        }
    }
    return true;
}

bool SimulatedInstrument::receiveRaw(std::size_t count, std::string &bytes)
{
    // serve() may have read these bytes along with the command. If "ECHORAW 3", a line feed and
    // "abcX" came in one read, "abc" is taken here and "X" stays as the start of the next line.
    bytes = m_pending.substr(0, count);
    m_pending.erase(0, bytes.size());
    char chunk[4096];
    while (bytes.size() < count) {
        if (!waitFor(POLLIN))
            return false;
        // Never asks for more than is missing, so a command that follows the raw bytes is left for
        // serve().
        const ssize_t n = ::read(m_master, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (n > 0)
            bytes.append(chunk, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EIO)
            return false;
    }
    return true;
}

void SimulatedInstrument::hangUp()
{
    // closeFd() leaves -1 behind, which poll() ignores, so the serving thread then waits for the
    // wake pipe alone. The handler runs on that thread and must hand restart() to another one,
    // since restart() joins it.
    closeFd(m_slave);
    closeFd(m_master);
    if (m_hangUpHandler && !m_stopping)
        m_hangUpHandler();
}

void SimulatedInstrument::serve()
{
    char chunk[4096];
    while (waitFor(POLLIN)) {
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        // On a connection, 0 means the far end has closed. A terminal goes back to waiting, as
        // another session may open it.
        if (n == 0 && m_connection)
            break;
        if (n <= 0)
            continue;
        m_pending.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            std::string line = m_pending.substr(0, end);
            // Removed before handle() runs, because receiveRaw() takes what is left in m_pending
            // as the bytes after the command.
            m_pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (m_overlong) {
                // This line is only the end of the overlong one, so it is thrown away and the
                // refusal sent in its place.
                m_overlong = false;
                if (!refuseOverlong())
                    break;
            } else if (!handle(line)) {
                break;
            }
            m_replies.fetch_add(1, std::memory_order_relaxed);
        }
        // A line that never ends is dropped as it comes, and answered once
        // its line feed arrives.
        if (m_pending.size() > MaxLineLength) {
            m_pending.clear();
            m_overlong = true;
        }
    }
    // A connection's descriptor goes as soon as it is over.
    if (m_connection)
        closeFd(m_master);
    // Set last, once the descriptor is closed, because the listener counts and discards
    // connections by this flag.
    m_finished = true;
}

SimulatedSocketInstrument::~SimulatedSocketInstrument()
{
    stop();
}

bool SimulatedSocketInstrument::start(std::string *error, const std::string &address, unsigned short port)
{
    const auto fail = [&](const char *what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        stop();
        return false;
    };
    // A colon occurs in numeric IPv6 addresses but not in IPv4 ones.
    const bool v6 = address.find(':') != std::string::npos;
    m_listener = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listener < 0)
        return fail("socket");
    const int one = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t length;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) != 1)
            return fail("inet_pton");
        length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        if (inet_pton(AF_INET, address.c_str(), &in4->sin_addr) != 1)
            return fail("inet_pton");
        length = sizeof *in4;
    }
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&storage), length) != 0)
        return fail("bind");
    if (::listen(m_listener, 128) != 0)
        return fail("listen");
    // With port 0 the system picks a free one at bind(), so the real number is read back here.
    length = sizeof storage;
    if (::getsockname(m_listener, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return fail("getsockname");
    m_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                      : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    m_address = address;
    if (pipe2(m_wake, O_CLOEXEC) != 0)
        return fail("pipe2");
    m_thread = std::thread(&SimulatedSocketInstrument::acceptConnections, this);
    return true;
}

void SimulatedSocketInstrument::stop()
{
    if (m_thread.joinable()) {
        const char wake = 1;
        (void)!::write(m_wake[1], &wake, 1);
        m_thread.join();
    }
    closeFd(m_listener);
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
    // The accepting thread has been joined, so no connection can be added any more. Destroying
    // each one stops and joins its own thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.clear();
}

std::string SimulatedSocketInstrument::resourceName() const
{
    const bool v6 = m_address.find(':') != std::string::npos;
    // The brackets keep the address's colons apart from the "::" separators, as in
    // TCPIP::[::1]::1234::SOCKET.
    return "TCPIP::" + (v6 ? '[' + m_address + ']' : m_address) + "::" + std::to_string(m_port) + "::SOCKET";
}

int SimulatedSocketInstrument::openConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int open = 0;
    for (const auto &connection : m_connections)
        open += connection->finished() ? 0 : 1;
    return open;
}

std::uint64_t SimulatedSocketInstrument::replies() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replies of discarded connections were moved into this sum under the same mutex, so none is
    // counted twice or missed between the two.
    std::uint64_t count = m_endedReplies;
    for (const auto &connection : m_connections)
        count += connection->replies();
    return count;
}

void SimulatedSocketInstrument::acceptConnections()
{
    pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents)
            return;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        // The listener is non-blocking, so a client that left between poll() and accept4() leads
        // back to the poll and does not block the thread out of stop()'s reach.
        if (connection < 0)
            continue;
        auto served = std::make_unique<SimulatedInstrument>();
        if (!served->serveConnection(connection))
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Connections whose far end has gone let their descriptors go here.
        for (auto each = m_connections.begin(); each != m_connections.end();) {
            // Its count has to be saved before erase() destroys it. This runs only when a new
            // client arrives, so finished connections stay listed until then.
            if ((*each)->finished()) {
                m_endedReplies += (*each)->replies();
                each = m_connections.erase(each);
            } else {
                ++each;
            }
        }
        m_connections.push_back(std::move(served));
    }
}
