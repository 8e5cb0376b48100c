// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TESTS_PEER_H
#define VISACOMM_TESTS_PEER_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

// The instrument's end of a pseudo-terminal.
class Peer
{
public:
    Peer()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_resource = QByteArray("ASRL") + QByteArray(::ptsname(m_master)) + "::INSTR";
    }
    ~Peer()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // The session's end; empty where no pseudo-terminal could be had.
    QByteArray resource() const { return m_resource; }

    void say(const QByteArray &bytes)
    {
        QCOMPARE(::write(m_master, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }

    // Puts the line in canonical mode behind the session's back, as the far
    // end of a pseudo-terminal may: a read then hands out one line at a time.
    bool setCanonical()
    {
        termios line;
        if (::tcgetattr(m_master, &line) != 0)
            return false;
        line.c_lflag |= ICANON;
        return ::tcsetattr(m_master, TCSANOW, &line) == 0;
    }

    // What arrived within the time; stops early once count bytes are in.
    QByteArray heard(int count, int milliseconds = 10000)
    {
        QByteArray bytes;
        QElapsedTimer timer;
        timer.start();
        while (bytes.size() < count && timer.elapsed() < milliseconds) {
            pollfd p = {m_master, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
                char chunk[512];
                const ssize_t n = ::read(m_master, chunk, sizeof chunk);
                if (n > 0)
                    bytes.append(chunk, int(n));
            }
        }
        return bytes;
    }

private:
    int m_master = -1;
    QByteArray m_resource;
};

#endif
