// SPDX-License-Identifier: MIT
#ifndef VISACOMM_SIMINSTRUMENT_H
#define VISACOMM_SIMINSTRUMENT_H

#include "commands.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// An instrument at the far end of a pseudo-terminal, answering the
// commands of commands.h on a thread of its own. After a hang-up it serves
// no more until restart().
class SimulatedInstrument : private CommandHandler
{
public:
    using CommandHandler::LineState;

    SimulatedInstrument() = default;
    ~SimulatedInstrument();
    SimulatedInstrument(const SimulatedInstrument &) = delete;
    SimulatedInstrument &operator=(const SimulatedInstrument &) = delete;

    // Opens the pseudo-terminal and starts answering; false with a reason
    // in error when the system gives no pseudo-terminal.
    bool start(std::string *error = nullptr);
    void stop();
    // Comes back on a new pseudo-terminal, as a device that was unplugged
    // and plugged in again; with a link path, under the same name.
    bool restart(std::string *error = nullptr);
    // Instead of start(): answers on a connected socket, which it owns from
    // here on, until the far end closes it; HANGUP closes it from this end.
    bool serveConnection(int socket, std::string *error = nullptr);
    // A connection served whose far end has closed it (its descriptor is
    // closed by then).
    bool finished() const { return m_finished.load(); }

    // Before start(): called on the serving thread when HANGUP or
    // STALLHANGUP has hung up, so that the owner can restart().
    void setHangUpHandler(std::function<void()> handler) { m_hangUpHandler = std::move(handler); }

    // Before start(): also show the device at this path, a symbolic link
    // like the ones under /dev/serial/by-id, and name it in resourceName().
    void setLinkPath(const std::string &path) { m_linkPath = path; }

    std::string devicePath() const { return m_devicePath; }
    std::string resourceName() const
    {
        return "ASRL" + (m_linkPath.empty() ? m_devicePath : m_linkPath) + "::INSTR";
    }
    LineState lineState() const override;
    // Commands answered so far (a benchmark divides its own cost by them).
    std::uint64_t replies() const { return m_replies.load(std::memory_order_relaxed); }

private:
    void serve();
    bool send(const char *bytes, std::size_t size) override;
    using CommandHandler::send;
    bool receiveRaw(std::size_t count, std::string &bytes) override;
    bool waitFor(short events);
    // False when stop() cut it short.
    bool pause(int milliseconds) override;
    void hangUp() override;
    bool stopping() const override { return m_stopping.load(); }

    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    std::string m_devicePath;
    std::string m_linkPath;
    std::string m_pending;
    bool m_overlong = false;
    std::atomic<std::uint64_t> m_replies{0};
    std::function<void()> m_hangUpHandler;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_finished{false};
    bool m_connection = false;
};

// The same instrument on a loopback TCP port (a raw socket, as LAN
// instruments have on port 5025): every connection is answered on its own,
// with the commands above.
class SimulatedSocketInstrument
{
public:
    SimulatedSocketInstrument() = default;
    ~SimulatedSocketInstrument();
    SimulatedSocketInstrument(const SimulatedSocketInstrument &) = delete;
    SimulatedSocketInstrument &operator=(const SimulatedSocketInstrument &) = delete;

    // Listens on address (127.0.0.1 or ::1) at a free port, or at port
    // where it is not 0; false with a reason in error.
    bool start(std::string *error = nullptr, const std::string &address = "127.0.0.1",
               unsigned short port = 0);
    // Closes the port and every connection.
    void stop();

    unsigned short port() const { return m_port; }
    // TCPIP::<address>::<port>::SOCKET, an IPv6 address in brackets.
    std::string resourceName() const;
    std::uint64_t replies() const;
    // Connections being served, their far ends not yet gone.
    int openConnections() const;

private:
    void acceptConnections();

    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::string m_address;
    unsigned short m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<SimulatedInstrument>> m_connections;
    std::uint64_t m_endedReplies = 0;
    std::thread m_thread;
};

#endif
