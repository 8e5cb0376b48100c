#include "siminstrument.h"

#include "linespeed.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

const char Identification[] = "VISACOMM,SIMULATED INSTRUMENT,0,1.0\n";
const char UndefinedHeader[] = "-113,\"Undefined header\"\n";
const char PartialReply[] = "THIS REPLY IS CUT SHORT BY A HANG-UP";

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
    std::size_t at = 0;
    for (std::size_t i = 0; i < skip && at != std::string::npos; ++i) {
        at = line.find_first_not_of(' ', at);
        at = line.find(' ', at);
    }
    return at == std::string::npos ? std::string() : line.substr(at + 1);
}

long number(const std::vector<std::string> &w, std::size_t index)
{
    return index < w.size() ? std::strtol(w[index].c_str(), nullptr, 10) : 0;
}

} // namespace

SimulatedInstrument::~SimulatedInstrument()
{
    stop();
}

bool SimulatedInstrument::start(std::string *error)
{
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
    m_stopping = false;
    m_thread = std::thread(&SimulatedInstrument::serve, this);
    return true;
}

void SimulatedInstrument::stop()
{
    if (m_thread.joinable()) {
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

bool SimulatedInstrument::restart(std::string *error)
{
    stop();
    m_pending.clear();
    return start(error);
}

SimulatedInstrument::LineState SimulatedInstrument::lineState() const
{
    LineState state;
    termios t;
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
        if (fds[0].revents & events)
            return true;
        // A hang-up with nobody on the other end: wait for the next session.
        if (fds[0].revents & (POLLHUP | POLLERR))
            pause(2);
    }
    return false;
}

void SimulatedInstrument::pause(int milliseconds)
{
    pollfd wake = {m_wake[0], POLLIN, 0};
    ::poll(&wake, 1, milliseconds);
}

bool SimulatedInstrument::send(const std::string &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + sent, bytes.size() - sent);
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
    bytes = m_pending.substr(0, count);
    m_pending.erase(0, bytes.size());
    char chunk[4096];
    while (bytes.size() < count) {
        if (!waitFor(POLLIN))
            return false;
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
    closeFd(m_slave);
    closeFd(m_master);
}

// Returns false when the instrument stops serving.
bool SimulatedInstrument::handle(const std::string &line)
{
    const std::vector<std::string> w = words(line);
    const std::string command = w.empty() ? std::string() : w.front();
    if (command == "*IDN?")
        return send(Identification);
    if (command == "ECHO")
        return send(tail(line, 1) + '\n');
    if (command == "DATA?") {
        const long count = number(w, 1);
        std::string reply;
        for (long i = 0; i + 1 < count; ++i)
            reply += static_cast<char>('A' + i % 26);
        return send(reply + (count > 0 ? "\n" : ""));
    }
    if (command == "SPLIT") {
        const std::string reply = tail(line, 3) + '\n';
        const std::size_t pieces = static_cast<std::size_t>(std::max(1L, number(w, 1)));
        const std::size_t size = (reply.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < reply.size(); at += size) {
            if (at)
                pause(static_cast<int>(number(w, 2)));
            if (!send(reply.substr(at, size)))
                return false;
        }
        return true;
    }
    if (command == "BURST") {
        std::string replies;
        for (std::size_t i = 1; i < w.size(); ++i)
            replies += w[i] + '\n';
        return send(replies);
    }
    if (command == "BYTES?") {
        std::string all(256, '\0');
        for (int i = 0; i < 256; ++i)
            all[static_cast<std::size_t>(i)] = static_cast<char>(i);
        return send(all);
    }
    if (command == "ECHORAW") {
        std::string bytes;
        return receiveRaw(static_cast<std::size_t>(std::max(0L, number(w, 1))), bytes) && send(bytes);
    }
    if (command == "STREAM") {
        // Letters only, so no read ends early on a line feed.
        std::string block(65536, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>('a' + i % 26);
        for (long left = number(w, 1); left > 0; left -= static_cast<long>(block.size())) {
            if (!send(block.substr(0, static_cast<std::size_t>(std::min<long>(left, static_cast<long>(block.size()))))))
                return false;
        }
        return true;
    }
    if (command == "LINES") {
        std::string lines;
        char numbered[32];
        for (long i = 1; i <= number(w, 1); ++i) {
            std::snprintf(numbered, sizeof numbered, "LINE %06ld\n", i);
            lines += numbered;
        }
        return send(lines);
    }
    if (command == "DELAY") {
        pause(static_cast<int>(number(w, 1)));
        return send(tail(line, 2) + '\n');
    }
    if (command == "STALLHANGUP") {
        pause(static_cast<int>(number(w, 1)));
        hangUp();
        return false;
    }
    if (command == "SILENT")
        return true;
    if (command == "LINE?") {
        const LineState state = lineState();
        return send(std::to_string(state.baud) + ',' + std::to_string(state.dataBits) + ','
                    + state.parity + ',' + std::to_string(state.stopBits) + '\n');
    }
    if (command == "HANGUP") {
        const std::size_t count = static_cast<std::size_t>(std::max(0L, number(w, 1)));
        send(std::string(PartialReply).substr(0, count));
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
        if (n <= 0)
            continue;
        m_pending.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!handle(line))
                return;
        }
    }
}
