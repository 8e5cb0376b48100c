// SPDX-License-Identifier: MIT
#include "serialport.h"

#include "customrate.h"
#include "deviceclass.h"
#include "failurereason.h"
#include "forkwatch_posix.h"
#include "lowlatency.h"
#include "retried.h"
#include "wakeup_posix.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace visacomm::visa {

namespace {

struct Rate
{
    ViUInt32 baud;
    speed_t code;
};

constexpr Rate StandardRates[] = {
    {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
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
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON
                                        | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~CheckedControl;
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSTART] = static_cast<cc_t>(settings.xonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(settings.xoffChar);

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
#ifdef CIBAUD
    // The C library sets only the output rate's bits; input-rate bits left
    // from an earlier custom rate would keep the input at that rate. Clear,
    // they make the input follow the output.
    t.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
#endif
    return cfsetispeed(&t, code) == 0 && cfsetospeed(&t, code) == 0;
}

bool nearRate(ViUInt32 actual, ViUInt32 wanted)
{
    // Beyond 2 % off, the far end would no longer read the bytes.
    return actual >= wanted - wanted / 50 && actual <= wanted + wanted / 50;
}

// Whether two raw line states, both made by composeTermios, are the same.
bool sameLine(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag
        && a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0
        && cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

int retryTcsetattr(int fd, const termios &t)
{
    return retried([&] { return tcsetattr(fd, TCSANOW, &t); });
}

ViStatus openStatus(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case ENAMETOOLONG:
    case ELOOP: return VI_ERROR_RSRC_NFOUND;
    case EBUSY: return VI_ERROR_RSRC_BUSY;
    case EACCES:
    case EPERM: return VI_ERROR_NPERMISSION;
    case ENOMEM:
    case EMFILE:
    case ENFILE: return VI_ERROR_ALLOC;
    default: return VI_ERROR_SYSTEM_ERROR;
    }
}

ViStatus openFailure(const std::string &path, int error)
{
    return failurereason::fail(openStatus(error), path.c_str(), nullptr, error);
}


} // namespace

// One device, with the modes this process set on it; shared by every
// SerialPort that joined it.
struct SerialPort::Device
{
    Device(int descriptor, const std::string &devicePath)
        : fd(descriptor)
        , path(devicePath)
        , forkGeneration(visacomm::visa::forkGeneration.load(std::memory_order_relaxed))
    {
    }
    ~Device()
    {
        // The modes are the port's, shared with the process that opened it.
        const bool owned = forkGeneration == visacomm::visa::forkGeneration.load(std::memory_order_relaxed);
        if (owned && lowLatencySet)
            restoreLatency(fd);
#ifdef TIOCNXCL
        if (owned && exclusive)
            ::ioctl(fd, TIOCNXCL);
#endif
        ::close(fd);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const int fd;
    const std::string path;
    const unsigned forkGeneration;
    // After a chunk came back full more may be waiting, which a wait for
    // what arrives next would not see: read before waiting.
    bool readFirst = false;
    bool exclusive = false;     // set by this process, so cleared by it alone
    bool lowLatencySet = false; // likewise the driver's low-latency mode
    // The line's state as last read (lineRead), and whether it is exactly
    // what the last settings made of it, at lineBaud (lineKnown).
    termios line{};
    ViUInt32 lineBaud = 0;
    bool lineRead = false;
    bool lineKnown = false;
    LineSettings settings;
};

SerialPort::SerialPort(std::shared_ptr<Device> device, int wake, int wakeWriter)
    : m_fd(device->fd)
    , m_wake(wake)
    , m_forkGeneration(forkGeneration.load(std::memory_order_relaxed))
    , m_wakeWriter(wakeWriter)
    , m_device(std::move(device))
{
}

bool SerialPort::inherited() const
{
    return m_forkGeneration != forkGeneration.load(std::memory_order_relaxed);
}

ViStatus SerialPort::identify(const std::string &path, PortIdentity &identity)
{
    // Only a character device is ever opened, so naming a file or a fifo
    // leaves it exactly as it was.
    struct stat info;
    if (retried([&] { return ::stat(path.c_str(), &info); }) != 0)
        return openFailure(path, errno);
    if (!S_ISCHR(info.st_mode))
        return failurereason::fail(VI_ERROR_RSRC_NFOUND, path.c_str(), "not a character device");
    std::string className;
    if (knownNotTerminal(info.st_rdev, className)) {
        const std::string reason = "not a terminal but a device of class " + className;
        return failurereason::fail(VI_ERROR_RSRC_NFOUND, path.c_str(), reason.c_str());
    }
    identity.device = info.st_rdev;
    return VI_SUCCESS;
}

ViStatus SerialPort::open(const std::string &path, const PortIdentity &, std::unique_ptr<SerialPort> &port)
{
    if (!watchForks())
        return failurereason::fail(VI_ERROR_ALLOC, path.c_str(), "cannot watch for fork");
    // What close needs to wake a waiting call comes first: a session that
    // could not be closed from another thread is not opened.
    int wakeWriter = -1;
    const int wake = makeWakeDescriptor(wakeWriter);
    if (wake < 0)
        return failurereason::fail(openStatus(errno), path.c_str(), "eventfd", errno);
    const int fd = retried([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        const int error = errno;
        closeWakeDescriptor(wake, wakeWriter);
        return openFailure(path, error);
    }
    std::unique_ptr<SerialPort> opened;
    try {
        opened.reset(new SerialPort(std::make_shared<Device>(fd, path), wake, wakeWriter));
    } catch (...) {
        ::close(fd);
        closeWakeDescriptor(wake, wakeWriter);
        throw;
    }
    Device &device = *opened->m_device;

    // Reading the line's state is also the test that it is a terminal.
    if (retried([&] { return tcgetattr(fd, &device.line); }) != 0)
        return failurereason::fail(VI_ERROR_RSRC_NFOUND, path.c_str(), "not a terminal");
    device.lineRead = true;
    // The advisory lock keeps out every other process and every open that
    // did not join, root's included; exclusive mode keeps out all other
    // opens but root's.
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno == EWOULDBLOCK)
            return failurereason::fail(VI_ERROR_RSRC_BUSY, path.c_str(),
                                       "held by another process, which keeps the port its own");
        return opened->failure(VI_ERROR_SYSTEM_ERROR, "flock", errno);
    }
#ifdef TIOCEXCL
    // A driver that has no exclusive mode leaves the lock alone to keep
    // others out; any other refusal is a port in trouble.
    if (retried([&] { return ::ioctl(fd, TIOCEXCL); }) == 0)
        device.exclusive = true;
    else if (errno != ENOTTY && errno != EINVAL)
        return opened->failure(VI_ERROR_IO, "TIOCEXCL", errno);
#endif
    // What waits from before this session (a reply to a query that an
    // earlier session gave up on) is not this session's.
    if (retried([&] { return ::tcflush(fd, TCIFLUSH); }) != 0)
        return opened->failure(VI_ERROR_IO, "tcflush", errno);
    device.lowLatencySet = requestLowLatency(fd);
    port = std::move(opened);
    return VI_SUCCESS;
}

ViStatus SerialPort::join(const std::shared_ptr<Device> &device, std::unique_ptr<SerialPort> &port)
{
    if (device->forkGeneration != forkGeneration.load(std::memory_order_relaxed))
        return VI_ERROR_INV_OBJECT;
    int wakeWriter = -1;
    const int wake = makeWakeDescriptor(wakeWriter);
    if (wake < 0)
        return failurereason::fail(openStatus(errno), device->path.c_str(), "eventfd", errno);
    try {
        port.reset(new SerialPort(device, wake, wakeWriter));
    } catch (...) {
        closeWakeDescriptor(wake, wakeWriter);
        throw;
    }
    return VI_SUCCESS;
}

SerialPort::~SerialPort()
{
    closeWakeDescriptor(m_wake, m_wakeWriter);
}

const LineSettings &SerialPort::settings() const
{
    return m_device->settings;
}

ViStatus SerialPort::failure(ViStatus status, const char *call, int error) const
{
    return failurereason::fail(status, m_device->path.c_str(), call, error);
}

ViStatus SerialPort::closedFailure() const
{
    return failurereason::fail(VI_ERROR_ABORT, m_device->path.c_str(), "the session was closed");
}

ViStatus SerialPort::lineLostFailure() const
{
    return failurereason::fail(VI_ERROR_IO, m_device->path.c_str(), "the line was hung up");
}

ViStatus SerialPort::inheritedFailure() const
{
    return failurereason::fail(VI_ERROR_INV_OBJECT, m_device->path.c_str(),
                               "the session belongs to the process that opened it");
}

namespace {

bool sameSettings(const LineSettings &a, const LineSettings &b)
{
    return a.baud == b.baud && a.dataBits == b.dataBits && a.parity == b.parity && a.stopBits == b.stopBits
        && a.flowControl == b.flowControl && a.xonChar == b.xonChar && a.xoffChar == b.xoffChar;
}

} // namespace

ViStatus SerialPort::apply(const LineSettings &settings)
{
    if (inherited())
        return inheritedFailure();
    // What the line holds as these very settings needs no composing.
    if (m_device->lineKnown && sameSettings(settings, m_device->settings))
        return VI_SUCCESS;
    termios t = m_device->line;
    if (!m_device->lineRead && retried([&] { return tcgetattr(m_fd, &t); }) != 0)
        return failure(VI_ERROR_IO, "tcgetattr", errno);
    bool customRate = false;
    if (!composeTermios(settings, t, customRate))
        return failurereason::fail(VI_ERROR_NSUP_ATTR_STATE, m_device->path.c_str(),
                                   "no such line setting on this system");
    if (m_device->lineKnown && settings.baud == m_device->lineBaud && sameLine(t, m_device->line))
        return VI_SUCCESS;
    // Until the change is read back whole, the line is not known.
    m_device->lineKnown = m_device->lineRead = false;
    const auto refused = [this](const char *what) {
        return failurereason::fail(VI_ERROR_NSUP_ATTR_STATE, m_device->path.c_str(), what);
    };
    // A set succeeds when any part of a change took; the read-back checks
    // the parts that hardware may refuse, and the rates where the driver
    // reports them in baud.
    tcflag_t controlNow = 0;
    tcflag_t inputNow = 0;
    ViUInt32 input = 0;
    ViUInt32 output = 0;
    bool ratesInBaud = false;
    if (kernelLineRequests()) {
        // One request to set, any rate included, and one to read back: the
        // C library's tcsetattr reads before it sets, and knows no custom rate.
        KernelLine wanted;
        wanted.iflag = t.c_iflag;
        wanted.oflag = t.c_oflag;
        wanted.cflag = t.c_cflag;
        wanted.lflag = t.c_lflag;
        wanted.discipline = t.c_line;
        static_assert(sizeof t.c_cc <= sizeof wanted.cc,
                      "more control characters than the kernel line holds");
        std::memcpy(wanted.cc, t.c_cc, sizeof t.c_cc);
        wanted.outputBaud = settings.baud;
        if (!writeKernelLine(m_fd, wanted, customRate))
            return failure(errno == EINVAL ? VI_ERROR_NSUP_ATTR_STATE : VI_ERROR_IO, "TCSETS2", errno);
        KernelLine now;
        if (!readKernelLine(m_fd, now))
            return failure(VI_ERROR_IO, "TCGETS2", errno);
        controlNow = now.cflag;
        inputNow = now.iflag;
        input = now.inputBaud;
        output = now.outputBaud;
        ratesInBaud = true;
    } else {
        if (retryTcsetattr(m_fd, t) != 0)
            return failure(errno == EINVAL ? VI_ERROR_NSUP_ATTR_STATE : VI_ERROR_IO, "tcsetattr", errno);
        if (customRate && !setCustomBaudRate(m_fd, settings.baud))
            return failure(VI_ERROR_NSUP_ATTR_STATE, "custom baud rate", errno);
        termios now;
        if (retried([&] { return tcgetattr(m_fd, &now); }) != 0)
            return failure(VI_ERROR_IO, "tcgetattr", errno);
        controlNow = now.c_cflag;
        inputNow = now.c_iflag;
        ratesInBaud = readBaudRates(m_fd, input, output);
        // Without rates in baud, the rate codes must have stuck.
        if (!ratesInBaud
            && (customRate || cfgetospeed(&now) != cfgetospeed(&t) || cfgetispeed(&now) != cfgetispeed(&t)))
            return refused("the device did not take the baud rate");
    }
    if ((controlNow & CheckedControl) != (t.c_cflag & CheckedControl)
        || (inputNow & CheckedInput) != (t.c_iflag & CheckedInput))
        return refused("the device did not take the framing or flow control");
    // Both directions must be the rate asked for (a custom one within what
    // the far end still reads).
    if (ratesInBaud
        && (customRate ? !nearRate(input, settings.baud) || !nearRate(output, settings.baud)
                       : input != settings.baud || output != settings.baud))
        return refused("the device did not take the baud rate");
    // Kept as asked rather than as read back: the next settings are made
    // from it, and a custom rate reads back as no standard code.
    m_device->line = t;
    m_device->lineBaud = settings.baud;
    m_device->lineKnown = m_device->lineRead = true;
    m_device->settings = settings;
    return VI_SUCCESS;
}

void SerialPort::interrupt()
{
    m_interrupted.store(true);
    // The wake-up descriptor is shared with the process that opened the
    // port: a child must not wake, and so fail, that process's calls.
    if (inherited())
        return;
    const std::uint64_t one = 1; // an eventfd takes eight bytes; a pipe any
    // A wake-up lost to an interrupted write would leave the wait to its
    // deadline.
    retried([&] { return static_cast<int>(::write(m_wakeWriter, &one, sizeof one)); });
}

ViStatus SerialPort::waitFor(short events, const Deadline &deadline, short &revents)
{
    // The set watches the port level-triggered: whatever the last call left
    // (a read in canonical mode leaves the next line, a write that would
    // block may find room at once), the wait sees the port as it stands.
    bool byPoll = false;
    for (;;) {
        if (m_interrupted.load())
            return closedFailure();
        short ready = 0;
        bool woken = false;
        const int count = m_wait.once(m_fd, m_wake, events, deadline.pollTimeoutMs(), byPoll, ready, woken);
        const char *call = m_wait.inSet() && !byPoll ? "epoll" : "poll";
        if (count > 0) {
            if (woken)
                return closedFailure();
            if (ready & POLLNVAL)
                return failure(VI_ERROR_IO, call, EBADF);
            revents = ready;
            return VI_SUCCESS;
        }
        if (count < 0 && errno != EINTR && errno != EAGAIN)
            return failure(VI_ERROR_SYSTEM_ERROR, call, errno);
        if (count == 0 && deadline.expired()) {
            if (byPoll || !m_wait.inSet())
                return VI_ERROR_TMO;
            // Bytes the far end has written reach the port a moment later:
            // poll waits for them, epoll reports them only once there. One
            // look with poll before the time-out, so such bytes are never
            // taken for one.
            byPoll = true;
        }
    }
}

ViStatus SerialPort::receive(ViByte *buffer, std::size_t max, std::size_t &got, const Deadline &deadline)
{
    got = 0;
    if (inherited())
        return inheritedFailure();
    bool readNow = m_device->readFirst;
    bool hungUp = false;
    for (;;) {
        if (readNow) {
            const ssize_t n = ::read(m_fd, buffer, max);
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                m_device->readFirst = got == max;
                return VI_SUCCESS;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // n == 0, nothing to read after a hang-up, or the terminal's EIO
            // once the far end has gone (which of them depends on timing):
            // the line was lost.
            if (n == 0 || hungUp || (n < 0 && errno == EIO))
                return lineLostFailure();
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return failure(VI_ERROR_IO, "read", errno);
        }
        short revents = 0;
        const ViStatus status = waitFor(POLLIN, deadline, revents);
        if (status < VI_SUCCESS) {
            m_device->readFirst = false;
            return status;
        }
        hungUp = (revents & (POLLHUP | POLLERR)) && !(revents & POLLIN);
        readNow = true;
    }
}

ViStatus SerialPort::send(const ViByte *bytes, std::size_t count, std::size_t &sent, const Deadline &deadline)
{
    sent = 0;
    if (inherited())
        return inheritedFailure();
    if (m_interrupted.load())
        return closedFailure();
    while (sent < count) {
        const ssize_t n = ::write(m_fd, bytes + sent, count - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EIO) // the terminal's word for a far end that has gone
            return lineLostFailure();
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return failure(VI_ERROR_IO, "write", n == 0 ? EIO : errno);
        short revents = 0;
        const ViStatus status = waitFor(POLLOUT, deadline, revents);
        if (status < VI_SUCCESS)
            return status;
        if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLOUT))
            return lineLostFailure();
    }
    return VI_SUCCESS;
}

ViStatus SerialPort::pending(ViUInt32 &count) const
{
    if (inherited())
        return inheritedFailure();
    int bytes = 0;
    if (retried([&] { return ::ioctl(m_fd, FIONREAD, &bytes); }) != 0)
        return failure(VI_ERROR_IO, "FIONREAD", errno);
    count = static_cast<ViUInt32>(bytes);
    return VI_SUCCESS;
}

namespace {

int modemBit(ModemLine line)
{
    switch (line) {
    case ModemLine::Dtr: return TIOCM_DTR;
    case ModemLine::Rts: return TIOCM_RTS;
    case ModemLine::Cts: return TIOCM_CTS;
    case ModemLine::Dsr: return TIOCM_DSR;
    case ModemLine::Dcd: return TIOCM_CAR;
    case ModemLine::Ri: return TIOCM_RNG;
    }
    return 0;
}

// A terminal without modem lines answers the request with one of these.
bool noModemLines(int error)
{
    return error == ENOTTY || error == EINVAL || error == ENOTSUP;
}

} // namespace

ViStatus SerialPort::discard(bool input, bool output)
{
    if (inherited())
        return inheritedFailure();
    if (!input && !output)
        return VI_SUCCESS;
    const int queue = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    if (::tcflush(m_fd, queue) != 0)
        return failure(VI_ERROR_IO, "tcflush", errno);
    if (input)
        m_device->readFirst = false;
    return VI_SUCCESS;
}

ViStatus SerialPort::drain(const Deadline &deadline)
{
    if (inherited())
        return inheritedFailure();
    // tcdrain cannot be given a deadline; the queue's length can be watched.
    for (;;) {
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0)
            return failure(VI_ERROR_IO, "TIOCOUTQ", errno);
        if (queued == 0)
            return VI_SUCCESS;
        if (m_interrupted.load())
            return closedFailure();
        if (deadline.expired())
            return failurereason::fail(VI_ERROR_TMO, m_device->path.c_str(),
                                       "the transmit queue did not empty");
        ::usleep(1000);
    }
}

ViStatus SerialPort::allowTransmit(bool allowed)
{
    if (inherited())
        return inheritedFailure();
    if (retried([&] { return ::tcflow(m_fd, allowed ? TCOON : TCOOFF); }) != 0)
        return failure(VI_ERROR_IO, "tcflow", errno);
    return VI_SUCCESS;
}

ViStatus SerialPort::modemLine(ModemLine line, bool &asserted) const
{
    if (inherited())
        return inheritedFailure();
    int bits = 0;
    if (::ioctl(m_fd, TIOCMGET, &bits) != 0)
        return failure(noModemLines(errno) ? VI_ERROR_NSUP_OPER : VI_ERROR_IO, "TIOCMGET", errno);
    asserted = (bits & modemBit(line)) != 0;
    return VI_SUCCESS;
}

ViStatus SerialPort::setModemLine(ModemLine line, bool asserted)
{
    if (inherited())
        return inheritedFailure();
    const int bit = modemBit(line);
    if (::ioctl(m_fd, asserted ? TIOCMBIS : TIOCMBIC, &bit) != 0)
        return failure(noModemLines(errno) ? VI_ERROR_NSUP_OPER : VI_ERROR_IO,
                       asserted ? "TIOCMBIS" : "TIOCMBIC", errno);
    return VI_SUCCESS;
}

ViStatus SerialPort::setBreak(bool on)
{
    if (inherited())
        return inheritedFailure();
    if (::ioctl(m_fd, on ? TIOCSBRK : TIOCCBRK) != 0)
        return failure(VI_ERROR_IO, on ? "TIOCSBRK" : "TIOCCBRK", errno);
    return VI_SUCCESS;
}

} // namespace visacomm::visa
