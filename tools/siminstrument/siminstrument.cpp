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

// Ends in its own line feed, as the error lines below do, so handle() sends it as it stands.
const char Identification[] = "VISACOMM,SIMULATED INSTRUMENT,0,1.0\n";
// No line feed at the end, so a reader waiting for one is still waiting when the hang-up comes.
// Its 36 characters are also the highest count HANGUP takes.
const char PartialReply[] = "THIS REPLY IS CUT SHORT BY A HANG-UP";

// SCPI's standard error lines.
const char UndefinedHeader[] = "-113,\"Undefined header\"\n";
const char DataTypeError[] = "-104,\"Data type error\"\n";
const char MissingParameter[] = "-109,\"Missing parameter\"\n";
const char DataOutOfRange[] = "-222,\"Data out of range\"\n";
const char TooMuchData[] = "-223,\"Too much data\"\n";

// Ceilings, so that no command can take the instrument's memory or time.
const std::uint64_t MaxReplyBytes = std::uint64_t(1) << 30; // DATA?, STREAM: streamed
const std::uint64_t MaxEchoBytes = std::uint64_t(1) << 20;  // ECHORAW: held, then echoed
const std::uint64_t MaxLines = 999999;                      // LINES: six digits, one write
// Low enough that the casts to int for pause() cannot overflow.
const std::uint64_t MaxDelayMs = 60000;
const std::uint64_t MaxPieces = 65536;
const std::size_t MaxLineLength = 65536;
// Whole alphabets, so that each chunk goes on where the last one ended.
const std::size_t ChunkBytes = 26 * 2048;

// Without raw mode the terminal would echo the instrument's replies back to it as commands,
// translate line endings and hold input until a line is complete.
void makeRaw(int fd)
{
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// Setting the descriptor to -1 makes a second close harmless: stop() runs after hangUp(), after a
// failed start and again from the destructor.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Runs of white space count as one separator, so no word is ever empty; a blank line gives an
// empty vector.
std::vector<std::string> words(const std::string &text)
{
    std::istringstream stream(text);
    std::vector<std::string> result;
    for (std::string word; stream >> word;)
        result.push_back(word);
    return result;
}

// The text after the first `skip` words of line.
std::string tail(const std::string &line, std::size_t skip)
{
    // Works on the raw line rather than on words(), so spacing inside the text survives. For "ECHO
    // a  b" and skip 1, at stops at 4, the space after ECHO, and the result is "a  b". With too
    // few words the result is empty.
    std::size_t at = 0;
    for (std::size_t i = 0; i < skip && at != std::string::npos; ++i) {
        at = line.find_first_not_of(' ', at);
        at = line.find(' ', at);
    }
    return at == std::string::npos ? std::string() : line.substr(at + 1);
}

// Word `index` of w as a whole number from low to high; returns the error
// line to answer with when it is missing, not a number or out of range.
const char *argument(const std::vector<std::string> &w, std::size_t index, std::uint64_t low,
                     std::uint64_t high, std::uint64_t &value)
{
    if (index >= w.size())
        return MissingParameter;
    const std::string &text = w[index];
    // text[0] exists because words() never yields an empty word.
    const bool negative = text[0] == '-';
    std::size_t at = (negative || text[0] == '+') ? 1 : 0;
    if (at == text.size())
        return DataTypeError;
    std::uint64_t parsed = 0;
    // Digits go on being checked after an overflow, so a huge number with a letter in it is still
    // a data type error, not a range error.
    bool tooBig = false;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return DataTypeError;
        const unsigned digit = static_cast<unsigned>(text[at] - '0');
        // Tests before multiplying, as unsigned arithmetic would wrap silently. With parsed at
        // 1844674407370955161 a further digit 5 just fits, giving UINT64_MAX, while a 6 sets
        // tooBig.
        if (parsed > (UINT64_MAX - digit) / 10)
            tooBig = true;
        else
            parsed = parsed * 10 + digit;
    }
    // "-0" passes as 0, but "-5" is a well-formed number out of range, hence not a data type
    // error.
    if (tooBig || (negative && parsed != 0) || parsed < low || parsed > high)
        return DataOutOfRange;
    // Written on success only; after an error the caller's variable keeps its old value.
    value = parsed;
    return nullptr;
}

} // namespace

SimulatedInstrument::~SimulatedInstrument()
{
    // Destroying a std::thread that is still joinable would end the process, so the serving thread
    // is joined first.
    stop();
}

bool SimulatedInstrument::start(std::string *error)
{
    // The message is built before stop(), whose closing calls could change errno. stop() then
    // releases whatever had been opened so far.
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
    // Non-blocking, so a full terminal makes write() return EAGAIN and send() waits in waitFor(),
    // where stop() can wake it.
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
    makeRaw(m_slave);
    if (!m_linkPath.empty()) {
        // Replaced in one step, so an open never finds the name missing.
        const std::string temporary = m_linkPath + ".new";
        ::unlink(temporary.c_str());
        if (::symlink(name, temporary.c_str()) != 0 || ::rename(temporary.c_str(), m_linkPath.c_str()) != 0)
            return fail("symlink");
    }
    if (pipe2(m_wake, O_CLOEXEC) != 0)
        return fail("pipe2");
    // stop() leaves the flag set, so it must be cleared before the new thread looks at it, or a
    // restarted instrument would end at once.
    m_stopping = false;
    m_thread = std::thread(&SimulatedInstrument::serve, this);
    return true;
}

// May be called repeatedly, but not from the serving thread, which it joins. The descriptors are
// closed only after the join, so the thread never uses a number that has been closed or reused.
void SimulatedInstrument::stop()
{
    if (m_thread.joinable()) {
        // Set before the wake byte is written, so a pause() cut short by that byte sees the flag.
        // The byte is never read: the pipe stays readable and ends every later wait too.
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

// Takes over the socket: the serving thread or stop() closes it, on failure too, so the caller
// must not.
bool SimulatedInstrument::serveConnection(int socket, std::string *error)
{
    m_master = socket;
    // Makes waitFor() and serve() treat the far end's closing as final instead of waiting for
    // another session.
    m_connection = true;
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_master, F_SETFL, O_NONBLOCK);
    const int one = 1;
    // Small writes go out at once instead of being gathered, which matters for the separate pieces
    // of SPLIT.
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

// Input left from before the hang-up is dropped, so half a command cannot join the first one of
// the new session. Since stop() joins the serving thread, the hang-up handler, which runs on that
// thread, must not call this.
bool SimulatedInstrument::restart(std::string *error)
{
    stop();
    m_pending.clear();
    m_overlong = false;
    return start(error);
}

SimulatedInstrument::LineState SimulatedInstrument::lineState() const
{
    LineState state;
    termios t;
    // Without a terminal to ask, the caller gets LineState's initial values.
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
        // With CMSPAR set, PARODD chooses between mark and space instead of odd and even.
        if (t.c_cflag & CMSPAR)
            state.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
#endif
    }
    state.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return state;
}

// Returns true once one of the events is there, false when serving should end. There is no time
// limit: only the wake pipe, a failed poll or a lost connection breaks the wait.
bool SimulatedInstrument::waitFor(short events)
{
    // After hangUp() m_master is -1, which poll() ignores, so the thread then sleeps here until
    // stop() writes to the pipe.
    pollfd fds[2] = {{m_master, events, 0}, {m_wake[0], POLLIN, 0}};
    while (!m_stopping) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents)
            return false;
        // Looked at before the hang-up flags, so that data already received is still read after
        // the far end has closed.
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

// Sleeps by polling the wake pipe, so stop() cuts even a 60-second delay short; false then tells
// the caller to give up.
bool SimulatedInstrument::pause(int milliseconds)
{
    pollfd wake = {m_wake[0], POLLIN, 0};
    ::poll(&wake, 1, milliseconds);
    return !m_stopping;
}

bool SimulatedInstrument::send(const std::string &bytes)
{
    return send(bytes.data(), bytes.size());
}

bool SimulatedInstrument::send(const char *bytes, std::size_t size)
{
    std::size_t sent = 0;
    while (sent < size) {
        // The terminal or socket may take only part of the data; the loop goes on from sent. EINTR
        // simply tries again, EAGAIN first waits for room.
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

bool SimulatedInstrument::sendLetters(char first, std::uint64_t count)
{
    // 53248 bytes, a multiple of 26, so every full chunk starts with the same letter. A count of
    // 53250 sends one full chunk and then the first two letters again.
    std::string chunk(ChunkBytes, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(first + i % 26);
    // Checked between chunks: stop() must not wait for a gigabyte to drain.
    for (std::uint64_t left = count; left > 0 && !m_stopping;) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        if (!send(chunk.data(), size))
            return false;
        left -= size;
    }
    return !m_stopping;
}

bool SimulatedInstrument::receiveRaw(std::size_t count, std::string &bytes)
{
    // Bytes that came in the same read as the command already sit in m_pending. After "ECHORAW 4"
    // and its line feed followed by "ab", those two are taken first and two more are read.
    bytes = m_pending.substr(0, count);
    m_pending.erase(0, bytes.size());
    char chunk[4096];
    while (bytes.size() < count) {
        if (!waitFor(POLLIN))
            return false;
        // Never asks for more than is missing, so a command following the raw bytes stays unread
        // for serve().
        const ssize_t n = ::read(m_master, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (n > 0)
            bytes.append(chunk, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EIO)
            return false;
    }
    return true;
}

// Runs on the serving thread, and so does the handler, which should only pass the news on. It is
// not called when stop() is already under way.
void SimulatedInstrument::hangUp()
{
    closeFd(m_slave);
    closeFd(m_master);
    if (m_hangUpHandler && !m_stopping)
        m_hangUpHandler();
}

// Returns false when the instrument stops serving.
bool SimulatedInstrument::handle(const std::string &line)
{
    const std::vector<std::string> w = words(line);
    const std::string command = w.empty() ? std::string() : w.front();
    std::uint64_t count = 0;
    std::uint64_t milliseconds = 0;
    if (command == "*IDN?")
        return send(Identification);
    if (command == "ECHO")
        return send(tail(line, 1) + '\n');
    if (command == "DATA?") {
        if (const char *error = argument(w, 1, 0, MaxReplyBytes, count))
            return send(error);
        // Up to one chunk, the reply is built whole and kept, so asking again for the same size
        // costs no preparation. The count includes the line feed: DATA? 5 gives "ABCD" and a line
        // feed.
        if (count > 0 && count <= ChunkBytes) {
            if (m_preparedData.size() != count) {
                m_preparedData.assign(static_cast<std::size_t>(count), '\n');
                for (std::size_t i = 0; i + 1 < m_preparedData.size(); ++i)
                    m_preparedData[i] = static_cast<char>('A' + i % 26);
            }
            return send(m_preparedData);
        }
        // Zero sends nothing at all, which also keeps count - 1 from wrapping around.
        return count == 0 || (sendLetters('A', count - 1) && send("\n"));
    }
    if (command == "SPLIT") {
        std::uint64_t pieces = 0;
        const char *error = argument(w, 1, 1, MaxPieces, pieces);
        if (!error)
            error = argument(w, 2, 0, MaxDelayMs, milliseconds);
        if (error)
            return send(error);
        const std::string reply = tail(line, 3) + '\n';
        // Rounded up, so there are never more pieces than asked for, though there may be fewer: 8
        // bytes in 3 pieces go as 3, 3 and 2, but 4 bytes in 3 go as 2 and 2. The lower limit of 1
        // for pieces rules out a division by zero.
        const std::size_t size = (reply.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < reply.size(); at += size) {
            if (at && !pause(static_cast<int>(milliseconds)))
                return false;
            if (!send(reply.substr(at, size)))
                return false;
        }
        return true;
    }
    if (command == "BURST") {
        std::string replies;
        for (std::size_t i = 1; i < w.size(); ++i)
            replies += w[i] + '\n';
        // All replies leave in one send, so a reader can find several lines waiting at once.
        return send(replies);
    }
    if (command == "BYTES?") {
        // Every byte value once, in order, with a line feed in the middle at 10 and none added at
        // the end.
        std::string all(256, '\0');
        for (int i = 0; i < 256; ++i)
            all[static_cast<std::size_t>(i)] = static_cast<char>(i);
        return send(all);
    }
    if (command == "ECHORAW") {
        if (const char *error = argument(w, 1, 0, MaxEchoBytes, count))
            return send(error);
        std::string bytes;
        return receiveRaw(static_cast<std::size_t>(count), bytes) && send(bytes);
    }
    if (command == "STREAM") {
        // Letters only, so no read ends early on a line feed.
        if (const char *error = argument(w, 1, 0, MaxReplyBytes, count))
            return send(error);
        return sendLetters('a', count);
    }
    if (command == "LINES") {
        if (const char *error = argument(w, 1, 0, MaxLines, count))
            return send(error);
        std::string lines;
        lines.reserve(static_cast<std::size_t>(count) * 12);
        char numbered[32];
        for (std::uint64_t i = 1; i <= count; ++i) {
            std::snprintf(numbered, sizeof numbered, "LINE %06u\n", static_cast<unsigned>(i));
            lines += numbered;
        }
        return send(lines);
    }
    if (command == "DELAY") {
        if (const char *error = argument(w, 1, 0, MaxDelayMs, milliseconds))
            return send(error);
        return pause(static_cast<int>(milliseconds)) && send(tail(line, 2) + '\n');
    }
    if (command == "STALLHANGUP") {
        if (const char *error = argument(w, 1, 0, MaxDelayMs, milliseconds))
            return send(error);
        // The result can be ignored: if stop() cut the pause short, hangUp() closes the
        // descriptors without calling the handler.
        pause(static_cast<int>(milliseconds));
        hangUp();
        return false;
    }
    // Sends nothing, so the reader runs into its time-out, yet serve() still counts the line in
    // m_replies.
    if (command == "SILENT")
        return true;
    if (command == "LINE?") {
        const LineState state = lineState();
        return send(std::to_string(state.baud) + ',' + std::to_string(state.dataBits) + ',' + state.parity
                    + ',' + std::to_string(state.stopBits) + '\n');
    }
    if (command == "HANGUP") {
        if (const char *error = argument(w, 1, 0, sizeof PartialReply - 1, count))
            return send(error);
        send(PartialReply, static_cast<std::size_t>(count));
        hangUp();
        return false;
    }
    return send(UndefinedHeader);
}

void SimulatedInstrument::serve()
{
    char chunk[4096];
    while (waitFor(POLLIN)) {
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        if (n == 0 && m_connection)
            break;
        if (n <= 0)
            continue;
        m_pending.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            std::string line = m_pending.substr(0, end);
            // Removed before handle() runs, because ECHORAW takes its raw bytes from the front of
            // m_pending.
            m_pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // This is only the end of a line whose beginning was dropped, so it is answered with
            // an error and never run as a command.
            if (m_overlong) {
                m_overlong = false;
                if (!send(TooMuchData))
                    break;
            } else if (!handle(line)) {
                // Leaves only the loop over lines; the outer loop then waits in waitFor() until
                // stop() or the end of the connection.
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
    // Set last, after the descriptor is closed, so that whoever sees it finds the thread done with
    // its work.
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
    // A colon occurs in IPv6 addresses but not in dotted IPv4 ones, so it decides the family.
    const bool v6 = address.find(':') != std::string::npos;
    // Non-blocking, so a client that gives up between poll() and accept4() cannot leave the
    // accepting thread stuck where the wake pipe does not reach.
    m_listener = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listener < 0)
        return fail("socket");
    const int one = 1;
    // Lets a fixed port be bound again while old connections on it still linger in TIME_WAIT.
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
    // Reset to the full size, since getsockname() reads it as the room available. For port 0 the
    // call reveals the port the system picked.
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
        // Joined before the list is cleared, so no connection can be added afterwards. Clearing
        // destroys each instrument, which stops and joins its own thread.
        m_thread.join();
    }
    closeFd(m_listener);
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.clear();
}

std::string SimulatedSocketInstrument::resourceName() const
{
    const bool v6 = m_address.find(':') != std::string::npos;
    // The brackets keep an IPv6 address's colons apart from the separators, as in
    // TCPIP::[::1]::5000::SOCKET.
    return "TCPIP::" + (v6 ? '[' + m_address + ']' : m_address) + "::" + std::to_string(m_port) + "::SOCKET";
}

int SimulatedSocketInstrument::openConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int open = 0;
    // Ended connections stay in the list until the next one is accepted, so the size of the list
    // would count too many.
    for (const auto &connection : m_connections)
        open += connection->finished() ? 0 : 1;
    return open;
}

std::uint64_t SimulatedSocketInstrument::replies() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Starts from the replies of connections already removed, so the total does not drop when they
    // go. The lock keeps one from being missed or counted twice during its removal.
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
        if (connection < 0)
            continue;
        auto served = std::make_unique<SimulatedInstrument>();
        // On failure serveConnection() has already closed the socket, and the listener carries on
        // with the next client.
        if (!served->serveConnection(connection))
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Connections whose far end has gone let their descriptors go here.
        for (auto each = m_connections.begin(); each != m_connections.end();) {
            if ((*each)->finished()) {
                // Added before the erase, which destroys the instrument and its counter with it.
                m_endedReplies += (*each)->replies();
                each = m_connections.erase(each);
            } else {
                ++each;
            }
        }
        m_connections.push_back(std::move(served));
    }
}
