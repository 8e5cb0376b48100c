// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TESTS_LOOPBACKPORT_H
#define VISACOMM_TESTS_LOOPBACKPORT_H

#include <QByteArray>

#ifdef _WIN32
#include <winsock2.h>

#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

// A socket of the test's own: a descriptor, or on Windows a SOCKET.
#ifdef _WIN32
using TestSocket = SOCKET;
using TestSocketLength = int;
constexpr TestSocket NoSocket = INVALID_SOCKET;
#else
using TestSocket = int;
using TestSocketLength = socklen_t;
constexpr TestSocket NoSocket = -1;
#endif

// A TCP socket of family that no child process inherits.
inline TestSocket makeTestSocket(int family)
{
#ifdef _WIN32
    return ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

inline void closeTestSocket(TestSocket socket)
{
#ifdef _WIN32
    ::closesocket(socket);
#else
    ::close(socket);
#endif
}

// A TCP socket of the test's own on 127.0.0.1, at a port the system picks:
// bound only (a connection to it is refused), or listening without ever
// accepting (the system completes connections into its queue, whose far
// end then never reads).
class LoopbackPort
{
public:
    explicit LoopbackPort(bool listening, int backlog = 16)
    {
        m_fd = makeTestSocket(AF_INET);
        sockaddr_in address{};
        TestSocketLength length = sizeof address;
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd == NoSocket || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0
            || (listening && ::listen(m_fd, backlog) != 0)
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackPort()
    {
        if (m_fd != NoSocket)
            closeTestSocket(m_fd);
    }
    LoopbackPort(const LoopbackPort &) = delete;
    LoopbackPort &operator=(const LoopbackPort &) = delete;

    unsigned short port() const { return m_port; }
    TestSocket descriptor() const { return m_fd; }
    QByteArray resource() const { return "TCPIP::127.0.0.1::" + QByteArray::number(m_port) + "::SOCKET"; }

private:
    TestSocket m_fd = NoSocket;
    unsigned short m_port = 0;
};

#endif
