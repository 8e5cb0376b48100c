#include "serialport.h"

#include "customrate.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace visalayer {

namespace {

struct Rate
{
    ViUInt32 baud;
    speed_t code;
};

constexpr Rate StandardRates[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200},
    {300, B300}, {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400},
    {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

bool standardRate(ViUInt32 baud, speed_t &code)
{
    for (const Rate &rate : StandardRates) {
        if (rate.baud == baud) {
            code = rate.code;
            return true;
        }
    }
    return false;
}

#ifdef CMSPAR
constexpr tcflag_t StickParity = CMSPAR;
#else
constexpr tcflag_t StickParity = 0;
#endif
#ifdef CRTSCTS
constexpr tcflag_t HardwareFlow = CRTSCTS;
#else
constexpr tcflag_t HardwareFlow = 0;
#endif

// The control bits that a device may silently refuse to take.
constexpr tcflag_t CheckedControl = CSIZE | CSTOPB | PARENB | PARODD | StickParity | HardwareFlow;
constexpr tcflag_t CheckedInput = IXON | IXOFF;

// Fills in a raw termios for the settings; false when they cannot be
// expressed on this system.
bool composeTermios(const LineSettings &settings, termios &t, bool &customRate)
{
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL
                                        | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~CheckedControl;
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    switch (settings.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return false;
    }

    switch (settings.parity) {
    case VI_ASRL_PAR_NONE: break;
    case VI_ASRL_PAR_ODD: t.c_cflag |= PARENB | PARODD; break;
    case VI_ASRL_PAR_EVEN: t.c_cflag |= PARENB; break;
    case VI_ASRL_PAR_MARK:
        if (!StickParity)
            return false;
        t.c_cflag |= PARENB | StickParity | PARODD;
        break;
    case VI_ASRL_PAR_SPACE:
        if (!StickParity)
            return false;
        t.c_cflag |= PARENB | StickParity;
        break;
    default: return false;
    }

    switch (settings.stopBits) {
    case VI_ASRL_STOP_ONE: break;
    case VI_ASRL_STOP_TWO: t.c_cflag |= CSTOPB; break;
    default: return false;
    }

    if (settings.flowControl & ~(VI_ASRL_FLOW_XON_XOFF | VI_ASRL_FLOW_RTS_CTS))
        return false;
    if (settings.flowControl & VI_ASRL_FLOW_XON_XOFF)
        t.c_iflag |= IXON | IXOFF;
    if (settings.flowControl & VI_ASRL_FLOW_RTS_CTS) {
        if (!HardwareFlow)
            return false;
        t.c_cflag |= HardwareFlow;
    }

    // Rate 0 would hang up the line, which is never what a setting means.
    if (settings.baud == 0)
        return false;
    speed_t code;
    customRate = !standardRate(settings.baud, code);
    if (customRate)
        code = B38400; // placeholder until the custom rate is set
    return cfsetispeed(&t, code) == 0 && cfsetospeed(&t, code) == 0;
}

// Makes a call that reports failure as -1 again while it was only
// interrupted, or, for a short while, while it would have had to block
// (for a call that does not wait; read and write poll instead).
template<typename Call>
int retried(Call call)
{
    constexpr int BusyTries = 100;
    for (int busy = 0;; ++busy) {
        const int result = call();
        if (result != -1 || (errno != EINTR && (errno != EAGAIN || busy >= BusyTries)))
            return result;
        if (errno == EAGAIN) {
            const timespec pause = {0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

int retryTcsetattr(int fd, const termios &t)
{
    return retried([&] { return tcsetattr(fd, TCSANOW, &t); });
}

ViStatus waitFor(int fd, short events, const Deadline &deadline, short &revents)
{
    for (;;) {
        pollfd p = {fd, events, 0};
        const int ready = ::poll(&p, 1, deadline.pollTimeoutMs());
        if (ready > 0) {
            if (p.revents & POLLNVAL)
                return VI_ERROR_IO;
            revents = p.revents;
            return VI_SUCCESS;
        }
        if (ready < 0 && errno != EINTR && errno != EAGAIN)
            return VI_ERROR_SYSTEM_ERROR;
        if (ready == 0 && deadline.expired())
            return VI_ERROR_TMO;
    }
}

ViStatus openStatus(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case ENAMETOOLONG:
    case ELOOP:
        return VI_ERROR_RSRC_NFOUND;
    case EBUSY:
        return VI_ERROR_RSRC_BUSY;
    case ENOMEM:
        return VI_ERROR_ALLOC;
    default:
        return VI_ERROR_SYSTEM_ERROR;
    }
}

} // namespace

ViStatus SerialPort::open(const std::string &path, std::unique_ptr<SerialPort> &port)
{
    // Only a character device is ever opened, so naming a file or a fifo
    // leaves it exactly as it was.
    struct stat info;
    if (retried([&] { return ::stat(path.c_str(), &info); }) != 0)
        return openStatus(errno);
    if (!S_ISCHR(info.st_mode))
        return VI_ERROR_RSRC_NFOUND;

    const int fd = retried([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0)
        return openStatus(errno);
    std::unique_ptr<SerialPort> opened(new SerialPort(fd));

    int terminal;
    do
        terminal = ::isatty(fd);
    while (terminal != 1 && errno == EINTR);
    if (terminal != 1)
        return VI_ERROR_RSRC_NFOUND;
    // The advisory lock keeps out every other session and cooperating
    // process, root's included; exclusive mode keeps out all other opens
    // but root's.
    // Here EWOULDBLOCK is an answer (someone holds the lock), not a
    // reason to try again.
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return errno == EWOULDBLOCK ? VI_ERROR_RSRC_BUSY : VI_ERROR_SYSTEM_ERROR;
#ifdef TIOCEXCL
    if (retried([&] { return ::ioctl(fd, TIOCEXCL); }) != 0)
        return VI_ERROR_IO;
#endif
    port = std::move(opened);
    return VI_SUCCESS;
}

SerialPort::~SerialPort()
{
#ifdef TIOCNXCL
    ::ioctl(m_fd, TIOCNXCL);
#endif
    ::close(m_fd);
}

ViStatus SerialPort::apply(const LineSettings &settings)
{
    termios t;
    if (retried([&] { return tcgetattr(m_fd, &t); }) != 0)
        return VI_ERROR_IO;
    bool customRate = false;
    if (!composeTermios(settings, t, customRate))
        return VI_ERROR_NSUP_ATTR_STATE;
    if (retryTcsetattr(m_fd, t) != 0)
        return errno == EINVAL ? VI_ERROR_NSUP_ATTR_STATE : VI_ERROR_IO;
    if (customRate && !setCustomBaudRate(m_fd, settings.baud))
        return VI_ERROR_NSUP_ATTR_STATE;

    // tcsetattr succeeds when any part of a change took; check the parts
    // that hardware may refuse.
    termios now;
    if (retried([&] { return tcgetattr(m_fd, &now); }) != 0)
        return VI_ERROR_IO;
    if ((now.c_cflag & CheckedControl) != (t.c_cflag & CheckedControl)
        || (now.c_iflag & CheckedInput) != (t.c_iflag & CheckedInput))
        return VI_ERROR_NSUP_ATTR_STATE;
    if (!customRate && cfgetospeed(&now) != cfgetospeed(&t))
        return VI_ERROR_NSUP_ATTR_STATE;
    // A driver that cannot make a custom rate reports the one it made;
    // beyond 2 % off, the far end would no longer read the bytes.
    ViUInt32 actual = 0;
    if (customRate && (!readBaudRate(m_fd, actual) || actual < settings.baud - settings.baud / 50
                       || actual > settings.baud + settings.baud / 50))
        return VI_ERROR_NSUP_ATTR_STATE;
    return VI_SUCCESS;
}

ViStatus SerialPort::receive(ViByte *buffer, std::size_t max, std::size_t &got)
{
    got = 0;
    bool readNow = m_readFirst;
    bool hungUp = false;
    for (;;) {
        if (readNow) {
            const ssize_t n = ::read(m_fd, buffer, max);
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                m_readFirst = got == max;
                return VI_SUCCESS;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // n == 0, or nothing to read after a hang-up: the other end is gone.
            if (n == 0 || hungUp || (errno != EAGAIN && errno != EWOULDBLOCK))
                return VI_ERROR_IO;
        }
        short revents = 0;
        const ViStatus status = waitFor(m_fd, POLLIN, m_deadline, revents);
        if (status < VI_SUCCESS) {
            m_readFirst = false;
            return status;
        }
        hungUp = (revents & (POLLHUP | POLLERR)) && !(revents & POLLIN);
        readNow = true;
    }
}

ViStatus SerialPort::send(const ViByte *bytes, std::size_t count, std::size_t &sent,
                          const Deadline &deadline)
{
    sent = 0;
    while (sent < count) {
        const ssize_t n = ::write(m_fd, bytes + sent, count - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return VI_ERROR_IO;
        short revents = 0;
        const ViStatus status = waitFor(m_fd, POLLOUT, deadline, revents);
        if (status < VI_SUCCESS)
            return status;
        if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLOUT))
            return VI_ERROR_IO;
    }
    return VI_SUCCESS;
}

ViStatus SerialPort::pending(ViUInt32 &count) const
{
    int bytes = 0;
    if (retried([&] { return ::ioctl(m_fd, FIONREAD, &bytes); }) != 0)
        return VI_ERROR_IO;
    count = static_cast<ViUInt32>(bytes);
    return VI_SUCCESS;
}

} // namespace visalayer
