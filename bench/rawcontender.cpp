// SPDX-License-Identifier: MIT
#include "rawcontender.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

bool RawContender::open(const QString &devicePath)
{
    // The same job as the library's open: a character device of no class
    // but the terminals' (a pseudo-terminal has none), this process alone on it, raw mode at 9600 baud read
    // back once, and nothing left over from before.
    const QByteArray path = devicePath.toLocal8Bit();
    struct stat info;
    if (::stat(path.constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    char classPath[64];
    // The link leads to the subsystem that owns this device number, so the check goes by what the
    // device is, not by its path.
    std::snprintf(classPath, sizeof classPath, "/sys/dev/char/%u:%u/subsystem", major(info.st_rdev),
                  minor(info.st_rdev));
    char target[256];
    // readlink() adds no terminating null, so the length is passed along. A missing link gives -1
    // and is let through, which is what admits pseudo-terminals.
    const ssize_t length = ::readlink(classPath, target, sizeof target - 1);
    if (length > 0 && !QByteArray(target, int(length)).endsWith("/tty"))
        return false;
    // O_NOCTTY keeps the device from becoming the controlling terminal. With O_NONBLOCK the open
    // does not wait for a carrier, and later reads and writes may answer EAGAIN, which writeAll()
    // and readSome() retry.
    m_fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    termios t;
    // Reading the line is also the test that it is a terminal.
    if (::ioctl(m_fd, TCGETS, &t) != 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0
        || ::ioctl(m_fd, TIOCEXCL) != 0) {
        close();
        return false;
    }
    cfmakeraw(&t);
    // cfmakeraw() leaves these two alone: CLOCAL ignores the modem control lines, CREAD turns the
    // receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&t, B9600);
    termios now;
    // TCSETS can succeed when the driver took only part of the settings, hence the speed read
    // back.
    if (::ioctl(m_fd, TCSETS, &t) != 0 || ::ioctl(m_fd, TCGETS, &now) != 0 || cfgetospeed(&now) != B9600
        || ::ioctl(m_fd, TCFLSH, TCIFLUSH) != 0) {
        close();
        return false;
    }
    return true;
}

void RawContender::close()
{
    if (m_fd >= 0) {
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
    }
    // With -1 here a second call does nothing, as when the destructor runs after an explicit
    // close().
    m_fd = -1;
}

bool RawContender::writeAll(const QByteArray &bytes)
{
    // A write may take only a part: if 4 of 10 bytes go out, the next pass starts at offset 4 with
    // 6 left.
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::write(m_fd, bytes.constData() + sent, std::size_t(bytes.size() - sent));
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (n > 0)
            sent += n;
    }
    return true;
}

long RawContender::readSome(char *buffer, unsigned long max)
{
    for (;;) {
        pollfd p = {m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 2000);
        if (ready == 0)
            return -1;
        if (ready < 0)
            continue;
        const ssize_t n = ::read(m_fd, buffer, max);
        if (n > 0)
            return n;
        // A poll that reported input can still be followed by EAGAIN, which means another wait of
        // up to 2 seconds; 0 bytes means the line has ended.
        if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return -1;
    }
}

bool RawContender::query(const QByteArray &cmd, QByteArray &reply)
{
    if (!writeAll(cmd))
        return false;
    char buffer[256];
    reply.clear();
    while (!reply.endsWith('\n')) {
        const long n = readSome(buffer, sizeof buffer);
        if (n < 0)
            return false;
        reply.append(buffer, int(n));
    }
    return true;
}

bool RawContender::bulk(const QByteArray &cmd, qint64 total)
{
    if (!writeAll(cmd))
        return false;
    // Each read overwrites the one before, since only the number of bytes matters here.
    static char buffer[65536];
    for (qint64 received = 0; received < total;) {
        const long n = readSome(buffer, sizeof buffer);
        if (n < 0)
            return false;
        received += n;
    }
    return true;
}
