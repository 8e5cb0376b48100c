// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TESTS_LOOPBACKPORT_H
#define VISACOMM_TESTS_LOOPBACKPORT_H

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A TCP socket of the test's own on 127.0.0.1, at a port the system picks:
// bound only (a connection to it is refused), or listening without ever
// accepting (the system completes connections into its queue, whose far
// end then never reads).
class LoopbackPort
{
public:
    explicit LoopbackPort(bool listening, int backlog = 16)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0
            || (listening && ::listen(m_fd, backlog) != 0)
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LoopbackPort(const LoopbackPort &) = delete;
    LoopbackPort &operator=(const LoopbackPort &) = delete;

    unsigned short port() const { return m_port; }
    int descriptor() const { return m_fd; }
    QByteArray resource() const { return "TCPIP::127.0.0.1::" + QByteArray::number(m_port) + "::SOCKET"; }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

#endif
