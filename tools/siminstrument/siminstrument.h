// SPDX-License-Identifier: MIT
#ifndef VISACOMM_SIMINSTRUMENT_H
#define VISACOMM_SIMINSTRUMENT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// An instrument at the far end of a pseudo-terminal, answering one command
// per line (terminated by a line feed) on a thread of its own:
//
//   *IDN?                       identification line
//   ECHO <text>                 <text>
//   DATA? <n>                   n bytes: n-1 letters and a line feed
//   SPLIT <pieces> <ms> <text>  <text> in pieces, ms apart
//   BURST <a> <b> ...           each word as its own line, all in one write
//   BYTES?                      every byte value 0..255 once, in order
//   ECHORAW <n>                 then echoes the next n bytes as they are
//   STREAM <n>                  n letters, no line feed, as fast as it can
//   LINES <n>                   n numbered lines "LINE 000001" ..., one write
//   DELAY <ms> <text>           <text>, ms from now
//   SILENT                      nothing
//   LINE?                       <baud>,<data bits>,<N|O|E|M|S>,<stop bits>
//                               as the terminal holds them
//   HANGUP <n>                  n bytes of a reply, then hangs up
//   STALLHANGUP <ms>            reads nothing more, and hangs up ms from now
//
// Numbers are whole and bounded: DATA? and STREAM up to 2^30 bytes (sent in
// chunks), ECHORAW up to 2^20, LINES up to 999999, delays up to 60000 ms,
// pieces 1 to 65536, HANGUP up to 36. A bad one is answered with a SCPI
// error line instead: -109 "Missing parameter", -104 "Data type error"
// (not a whole number) or -222 "Data out of range". A line longer than
// 64 KiB gets -223 "Too much data", anything unknown -113 "Undefined
// header". After a hang-up it serves no more until restart().
class SimulatedInstrument
{
public:
    struct LineState
    {
        unsigned long baud = 0;
        int dataBits = 0;
        char parity = '?';
        int stopBits = 0;
    };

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
    LineState lineState() const;
    // Commands answered so far (a benchmark divides its own cost by them).
    std::uint64_t replies() const { return m_replies.load(std::memory_order_relaxed); }

private:
    void serve();
    bool handle(const std::string &line);
    bool send(const std::string &bytes);
    bool send(const char *bytes, std::size_t size);
    // count letters from `first` on, round the alphabet, in bounded chunks.
    bool sendLetters(char first, std::uint64_t count);
    bool receiveRaw(std::size_t count, std::string &bytes);
    bool waitFor(short events);
    // False when stop() cut it short.
    bool pause(int milliseconds);
    void hangUp();

    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    std::string m_devicePath;
    std::string m_linkPath;
    std::string m_pending;
    bool m_overlong = false;
    // The last DATA? reply that fits one chunk, kept to be sent again in
    // one write: what a query costs the instrument stays small.
    std::string m_preparedData;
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
