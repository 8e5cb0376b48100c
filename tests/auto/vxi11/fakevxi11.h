// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TESTS_FAKEVXI11_H
#define VISACOMM_TESTS_FAKEVXI11_H

// A small VXI-11 instrument on 127.0.0.1, with a portmapper of its own on a
// port of its own, for the edges a real server does not show on demand:
// replies in many fragments, late replies, refusals, calls that never
// answer. It speaks RPC with plain sockets and its own few lines of XDR;
// each channel runs on a thread of its own, and everything ends with it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeVxi11
{
public:
    // How the portmapper answers GETPORT for the core program.
    enum class Portmapper { Registered, NotRegistered, ProgUnavail, Silent };

    struct Piece
    {
        std::string data;
        std::uint32_t flags;
        std::uint32_t ioTimeout;
    };
    struct Call
    {
        std::uint32_t procedure;
        std::vector<std::uint32_t> words; // the arguments, four bytes each
    };

    // What the test sets before the calls it concerns, under the lock.
    Portmapper portmapper = Portmapper::Registered;
    std::int32_t createLinkError = 0;
    bool createLinkSilent = false;
    std::uint16_t abortPort = 0; // what create_link names, where not 0
    std::uint32_t maxRecvSize = 1024;
    std::size_t readChunk = 1u << 20; // the most a device_read answers with
    bool endAtEnd = true;             // the last of the output carries END
    bool emptyReads = false;          // device_read answers at once with nothing, and no error
    std::string output;               // what device_read hands out
    std::int32_t nextError = 0;       // the next core reply's error, once
    bool fragmented = false;          // replies in fragments of a few bytes
    bool staleFirst = false;          // each reply after a late one to an earlier xid
    bool hangNext = false;            // the next core call answers only to device_abort
    bool ignoreAbort = false;         // ... nor then
    std::uint8_t statusByte = 0x42;

    // What the instrument saw.
    std::vector<Piece> writes;
    std::vector<Call> calls; // every core call but create_link
    std::string deviceName;
    int aborts = 0;
    int lookups = 0;        // GETPORT calls
    int linksAsked = 0;     // create_link calls
    int hanging = 0;        // core calls now held
    bool closeNext = false; // closes the core connection instead of answering
    // The next core reply instead: 0 none, 1 a record header claiming 2 GiB,
    // 2 PROC_UNAVAIL, 3 GARBAGE_ARGS, 4 a call where a reply belongs.
    int oddReply = 0;

    FakeVxi11()
    {
        m_portmapper = listenOn();
        m_core = listenOn();
        m_abort = listenOn();
        m_threads.emplace_back([this] { serve(m_portmapper.fd, Channel::Portmapper); });
        m_threads.emplace_back([this] { serve(m_core.fd, Channel::Core); });
        m_threads.emplace_back([this] { serve(m_abort.fd, Channel::Abort); });
    }
    ~FakeVxi11()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            m_stopping = true;
            for (int fd : m_connections)
                ::shutdown(fd, SHUT_RDWR);
        }
        changed.notify_all();
        for (int fd : {m_portmapper.fd, m_core.fd, m_abort.fd})
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread &thread : m_threads)
            thread.join();
        for (int fd : {m_portmapper.fd, m_core.fd, m_abort.fd})
            ::close(fd);
    }

    std::uint16_t portmapperPort() const { return m_portmapper.port; }
    std::uint16_t corePort() const { return m_core.port; }

    // Waits (bounded) until condition holds, under the lock.
    bool waitFor(const std::function<bool()> &condition, int ms = 20000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), condition);
    }

    std::mutex mutex;
    std::condition_variable changed;

private:
    enum class Channel { Portmapper, Core, Abort };
    struct Listener
    {
        int fd = -1;
        std::uint16_t port = 0;
    };

    static Listener listenOn()
    {
        Listener listener;
        listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener.fd, reinterpret_cast<sockaddr *>(&address), size) == 0
            && ::listen(listener.fd, 8) == 0
            && ::getsockname(listener.fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            listener.port = ntohs(address.sin_port);
        return listener;
    }

    void serve(int listener, Channel channel)
    {
        std::list<std::thread> connections;
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                break;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (m_stopping) {
                    ::close(fd);
                    break;
                }
                m_connections.push_back(fd);
            }
            connections.emplace_back([this, fd, channel] { converse(fd, channel); });
        }
        for (std::thread &thread : connections)
            thread.join();
    }

    static bool readAll(int fd, char *to, std::size_t count)
    {
        while (count) {
            const ssize_t n = ::recv(fd, to, count, 0);
            if (n <= 0)
                return false;
            to += n;
            count -= std::size_t(n);
        }
        return true;
    }
    static bool readRecord(int fd, std::string &record)
    {
        record.clear();
        for (;;) {
            unsigned char header[4];
            if (!readAll(fd, reinterpret_cast<char *>(header), 4))
                return false;
            const std::uint32_t mark =
                std::uint32_t(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
            const std::size_t length = mark & 0x7FFFFFFF;
            if (length > (64u << 20))
                return false;
            const std::size_t at = record.size();
            record.resize(at + length);
            if (!readAll(fd, &record[at], length))
                return false;
            if (mark & 0x80000000u)
                return true;
        }
    }
    static void put(std::string &out, std::uint32_t value)
    {
        const char b[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
        out.append(b, 4);
    }
    static void putOpaque(std::string &out, const std::string &data)
    {
        put(out, std::uint32_t(data.size()));
        out += data;
        out.append((4 - data.size() % 4) % 4, '\0');
    }
    static std::uint32_t word(const std::string &record, std::size_t index)
    {
        if (record.size() < (index + 1) * 4)
            return 0;
        const auto *p = reinterpret_cast<const unsigned char *>(record.data() + index * 4);
        return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }
    // The reply's header before its results: accepted, AUTH_NONE, stat.
    static std::string replyHeader(std::uint32_t xid, std::uint32_t acceptStat = 0)
    {
        std::string out;
        put(out, xid);
        put(out, 1);
        put(out, 0);
        put(out, 0);
        put(out, 0);
        put(out, acceptStat);
        return out;
    }
    void sendReply(int fd, const std::string &message, bool inFragments, bool raw = false)
    {
        if (raw) { // already framed, as odd as it is
            ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
            return;
        }
        std::string out;
        if (!inFragments) {
            put(out, 0x80000000u | std::uint32_t(message.size()));
            out += message;
        } else {
            // Fragments of 1 to 3 bytes, each sent on its own.
            std::size_t at = 0, size = 1;
            while (at < message.size()) {
                const std::size_t take = std::min(size, message.size() - at);
                std::string fragment;
                put(fragment, (at + take == message.size() ? 0x80000000u : 0) | std::uint32_t(take));
                fragment.append(message, at, take);
                ::send(fd, fragment.data(), fragment.size(), MSG_NOSIGNAL);
                at += take;
                size = size % 3 + 1;
            }
            return;
        }
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }

    void converse(int fd, Channel channel)
    {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string record;
        while (readRecord(fd, record)) {
            const std::uint32_t xid = word(record, 0);
            // Call header: xid, type, rpcvers, prog, vers, proc, cred(2), verf(2).
            const std::uint32_t procedure = word(record, 5);
            const std::size_t args = 10;
            std::string reply;
            bool fragmentedReply = false;
            bool stale = false;
            bool raw = false; // the reply is framed already
            {
                std::unique_lock<std::mutex> lock(mutex);
                fragmentedReply = fragmented;
                stale = staleFirst;
                if (channel == Channel::Portmapper) {
                    ++lookups;
                    changed.notify_all();
                    if (portmapper == Portmapper::Silent)
                        continue;
                    if (portmapper == Portmapper::ProgUnavail) {
                        reply = replyHeader(xid, 1);
                    } else {
                        reply = replyHeader(xid);
                        const bool core = word(record, args) == 0x0607AF && word(record, args + 1) == 1
                            && word(record, args + 2) == 6;
                        put(reply, portmapper == Portmapper::Registered && core ? m_core.port : 0);
                    }
                } else if (channel == Channel::Abort) {
                    ++aborts;
                    changed.notify_all();
                    reply = replyHeader(xid);
                    put(reply, 0);
                } else {
                    if (!coreReply(lock, record, xid, procedure, args, reply, raw))
                        break;
                }
            }
            if (reply.empty())
                continue;
            if (stale && channel == Channel::Core) {
                std::string late = replyHeader(xid - 1);
                put(late, 0);
                put(late, 0);
                sendReply(fd, late, false);
            }
            sendReply(fd, reply, fragmentedReply, raw);
        }
        std::lock_guard<std::mutex> lock(mutex);
        m_connections.remove(fd);
        ::close(fd);
    }

    // The core program; false closes the connection.
    bool coreReply(std::unique_lock<std::mutex> &lock, const std::string &record, std::uint32_t xid,
                   std::uint32_t procedure, std::size_t args, std::string &reply, bool &raw)
    {
        if (procedure == 10) { // create_link
            const std::uint32_t length = word(record, args + 3);
            deviceName = record.substr((args + 4) * 4, length);
            ++linksAsked;
            changed.notify_all();
            if (createLinkSilent)
                return true;
            reply = replyHeader(xid);
            put(reply, std::uint32_t(createLinkError));
            put(reply, 7);
            put(reply, abortPort ? abortPort : m_abort.port);
            put(reply, maxRecvSize);
            return true;
        }
        Call call{procedure, {}};
        for (std::size_t i = args; i < record.size() / 4; ++i)
            call.words.push_back(word(record, i));
        calls.push_back(call);
        changed.notify_all();
        if (closeNext) {
            closeNext = false;
            return false;
        }
        if (oddReply) {
            const int odd = oddReply;
            oddReply = 0;
            if (odd == 1) {
                put(reply, 0xFFFFFFFFu);
                reply += "junk";
                raw = true;
            } else if (odd == 4) {
                put(reply, xid);
                put(reply, 0); // CALL
            } else {
                reply = replyHeader(xid, odd == 2 ? 3 : 4);
            }
            return true;
        }
        std::int32_t error = nextError;
        nextError = 0;
        if (hangNext) {
            hangNext = false;
            ++hanging;
            const int abortsBefore = aborts;
            changed.notify_all();
            changed.wait(lock, [&] { return m_stopping || (aborts > abortsBefore && !ignoreAbort); });
            --hanging;
            if (m_stopping)
                return false;
            error = 23;
        }
        reply = replyHeader(xid);
        put(reply, std::uint32_t(error));
        switch (procedure) {
        case 11: { // device_write: lid, io_timeout, lock_timeout, flags, data
            const std::uint32_t length = word(record, args + 4);
            const std::string data = record.substr((args + 5) * 4, length);
            if (error == 0)
                writes.push_back({data, word(record, args + 3), word(record, args + 1)});
            put(reply, error ? 0 : length);
            break;
        }
        case 12: { // device_read: lid, requestSize, io_timeout, lock_timeout, flags, termChar
            const std::uint32_t request = word(record, args + 1);
            const bool termSet = word(record, args + 4) & 0x80;
            const char term = char(word(record, args + 5));
            std::size_t take = std::min<std::size_t>({request, readChunk, output.size()});
            if (error || emptyReads)
                take = 0;
            std::uint32_t reason = 0;
            if (termSet) {
                const std::size_t at = output.find(term);
                if (at != std::string::npos && at < take) {
                    take = at + 1;
                    reason |= 2;
                }
            }
            const std::string data = output.substr(0, take);
            output.erase(0, take);
            if (take == request)
                reason |= 1;
            if (output.empty() && endAtEnd && !error && !emptyReads)
                reason |= 4;
            put(reply, reason);
            putOpaque(reply, data);
            break;
        }
        case 13: put(reply, statusByte); break; // device_readstb
        default: break;                         // Device_Error only
        }
        return true;
    }

    Listener m_portmapper, m_core, m_abort;
    std::list<int> m_connections;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

#endif
