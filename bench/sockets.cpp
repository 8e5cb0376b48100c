// SPDX-License-Identifier: MIT
// The layer's TCPIP SOCKET sessions beside a raw socket loop (send, then
// poll and recv to the line feed), against the simulated instrument on a
// loopback TCP port in a process of its own: round trips, CPU per query,
// queries per second across connections, and open + close.
#include "parallelrun.h"
#include "processors.h"
#include "responder.h"
#include "sections.h"
#include "statistics.h"

#include <visa.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Times the VISA layer and a plain socket through one small interface, so that both run the same
// loops. measureSockets() drives it all: a responder on one processor serves roundTrips() and
// openClose(), then a second one on the responders' half serves throughput(), and a failed part
// ends the run. Each part makes contenders of its own with makeSocketContenders(), layer first and
// raw socket second. throughput() counts on that order, while the parts that rotate the list tell
// the two apart by type or by pointer.
class SocketContender
{
public:
    virtual ~SocketContender() = default;
    virtual const char *name() const = 0;
    virtual bool open(const QByteArray &resource) = 0;
    virtual void close() = 0;
    // Sends cmd and receives one reply line, line feed included.
    virtual bool query(const QByteArray &cmd, ViByte *reply, std::size_t room, std::size_t &size) = 0;
};

// The built-in layer through its own vi* functions: the termination
// character on, as a host that reads lines sets it.
class LayerContender final : public SocketContender
{
public:
    ~LayerContender() override { close(); }
    const char *name() const override { return "visacomm"; }
    bool open(const QByteArray &resource) override
    {
        if (viOpenDefaultRM(&m_rm) < VI_SUCCESS)
            return false;
        // A TCP stream marks no end of message, so without the termination character a read would
        // go on waiting to fill the whole buffer after the reply had come.
        return viOpen(m_rm, resource.constData(), VI_NULL, 0, &m_vi) >= VI_SUCCESS
            && viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_TRUE) >= VI_SUCCESS;
    }
    void close() override
    {
        // Closing the resource manager session also closes the sessions opened through it, so m_vi
        // needs no viClose of its own. Both handles are then reset, which lets the destructor run
        // after an explicit close.
        if (m_rm != VI_NULL)
            viClose(m_rm);
        m_rm = m_vi = VI_NULL;
    }
    bool query(const QByteArray &cmd, ViByte *reply, std::size_t room, std::size_t &size) override
    {
        ViUInt32 count = 0;
        if (viWrite(m_vi, reinterpret_cast<ViConstBuf>(cmd.constData()), ViUInt32(cmd.size()), &count)
            < VI_SUCCESS)
            return false;
        // VISA reports a read ended by the termination character as a positive status, so success
        // is anything from VI_SUCCESS up, not equality with it.
        const ViStatus status = viRead(m_vi, reply, ViUInt32(room), &count);
        size = count;
        return status >= VI_SUCCESS;
    }

private:
    ViSession m_rm = VI_NULL;
    ViSession m_vi = VI_NULL;
};

// The floor: a blocking-free loop on a plain socket.
class RawSocketContender final : public SocketContender
{
public:
    ~RawSocketContender() override { close(); }
    const char *name() const override { return "raw socket"; }
    bool open(const QByteArray &resource) override
    {
        // Splitting at single colons leaves an empty part inside each "::":
        // TCPIP::host::5025::SOCKET gives TCPIP, empty, host, empty, 5025, so the port is part 4.
        // The host part is not used; the connection goes to loopback whatever it says.
        const QList<QByteArray> parts = resource.split(':');
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<unsigned short>(parts.value(4).toUInt()));
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // TCP_NODELAY sends each short command at once instead of letting the kernel hold it back
        // while earlier data is unacknowledged.
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
            return false;
        // Set only after connect, which on a non-blocking socket would return before the
        // connection was made.
        return ::fcntl(m_fd, F_SETFL, O_NONBLOCK) == 0;
    }
    void close() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int descriptor() const { return m_fd; }
    bool query(const QByteArray &cmd, ViByte *reply, std::size_t room, std::size_t &size) override
    {
        // The command must go out in one send: a partial send counts as a failure, as does a full
        // socket buffer. MSG_NOSIGNAL turns a closed connection into an error return, where
        // SIGPIPE would end the process.
        if (::send(m_fd, cmd.constData(), std::size_t(cmd.size()), MSG_NOSIGNAL) != cmd.size())
            return false;
        size = 0;
        while (size < room) {
            pollfd p = {m_fd, POLLIN, 0};
            // The 2 s limit starts afresh for each piece of the reply, so a reply in several
            // pieces may take longer in all.
            if (::poll(&p, 1, 2000) != 1)
                return false;
            const ssize_t n = ::recv(m_fd, reply + size, room - size, 0);
            if (n <= 0)
                return false;
            size += std::size_t(n);
            // Only the bytes just received are searched. If 10 bytes came first and 6 now, size is
            // already 16 and the search covers offsets 10 to 15.
            if (std::memchr(reply + size - std::size_t(n), '\n', std::size_t(n)))
                return true;
        }
        // The buffer filled up without a line feed, which counts as a failed query.
        return false;
    }

private:
    int m_fd = -1;
};

std::vector<std::unique_ptr<SocketContender>> makeSocketContenders()
{
    std::vector<std::unique_ptr<SocketContender>> made;
    made.emplace_back(new LayerContender);
    made.emplace_back(new RawSocketContender);
    return made;
}

// Counts user and kernel time of the calling thread alone, so a contender's work on another thread
// would not show.
double threadCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The size check catches replies cut short or run together, which query() alone would pass. The
// buffer has to stay larger than the largest reply asked for, 255 bytes at present.
bool queryChecked(SocketContender &contender, const QByteArray &cmd, std::size_t expected)
{
    ViByte reply[512];
    std::size_t size = 0;
    return contender.query(cmd, reply, sizeof reply, size) && size == expected;
}

int roundTrips(const RunOptions &options, const QByteArray &resource, int replySize)
{
    auto contenders = makeSocketContenders();
    const QByteArray cmd = "DATA? " + QByteArray::number(replySize) + '\n';
    const auto expected = static_cast<std::size_t>(replySize);
    // Keyed by the contender's address, which stays the same when the list is rotated: only the
    // owning pointers move.
    std::map<const SocketContender *, std::vector<double>> latencies, ratios;
    std::map<const SocketContender *, std::vector<double>> cpu;
    for (auto &contender : contenders) {
        if (!contender->open(resource)) {
            std::fprintf(stderr, "%s did not open %s\n", contender->name(), resource.constData());
            return 1;
        }
        // Unrecorded queries first, so that first-use costs stay out of the samples.
        for (int i = 0; i < 20; ++i)
            if (!queryChecked(*contender, cmd, expected))
                return 1;
    }
    // Every contender open at once, taking turns in blocks, so that each
    // block is measured beside the others under the same load.
    for (int block = 0; block < options.cpuBlocks; ++block) {
        // With two contenders this swaps which one goes first in every block.
        std::rotate(contenders.begin(), contenders.begin() + 1, contenders.end());
        for (auto &contender : contenders) {
            const double cpuBefore = threadCpuSeconds();
            Clock::time_point last = Clock::now();
            for (int i = 0; i < options.cpuBlockQueries; ++i) {
                if (!queryChecked(*contender, cmd, expected)) {
                    std::fprintf(stderr, "%s failed a query\n", contender->name());
                    return 1;
                }
                // One clock reading ends a query and starts the next, so storing a sample falls
                // into the following query's time.
                const Clock::time_point now = Clock::now();
                latencies[contender.get()].push_back(std::chrono::duration<double>(now - last).count());
                last = now;
            }
            // Charged per block rather than per query: 500 us of CPU over 25 queries is recorded
            // as 20 us.
            cpu[contender.get()].push_back((threadCpuSeconds() - cpuBefore) / options.cpuBlockQueries);
        }
    }
    const SocketContender *layer = nullptr;
    const SocketContender *raw = nullptr;
    // The conditional picks which of the two pointers is assigned. Position would not do here,
    // since the order left by the rotation depends on the number of blocks.
    for (auto &contender : contenders)
        (dynamic_cast<LayerContender *>(contender.get()) ? layer : raw) = contender.get();
    std::printf("\na TCPIP SOCKET session over loopback, query with a %d-byte reply (%d blocks x %d queries "
                "each, taking turns):\n",
                replySize, options.cpuBlocks, options.cpuBlockQueries);
    std::printf("  %-12s %10s %10s %12s\n", "", "p50", "p99", "CPU/query");
    for (const SocketContender *contender : {layer, raw})
        std::printf("  %-12s %7.1f us %7.1f us %9.2f us\n", contender->name(),
                    quantile(latencies[contender], 0.5) * 1e6, quantile(latencies[contender], 0.99) * 1e6,
                    median(cpu[contender]) * 1e6);
    // Entry i of both lists comes from the same block, run back to back, so load that slows both
    // largely cancels out in the ratio.
    std::vector<double> cpuRatios;
    for (std::size_t i = 0; i < cpu[layer].size(); ++i)
        cpuRatios.push_back(cpu[layer][i] / cpu[raw][i]);
    std::printf("  visacomm/raw socket  round trip p50 %.3f  p99 %.3f  CPU %.3f (median of per-block ratios; "
                "quartiles %.3f, %.3f)\n",
                quantile(latencies[layer], 0.5) / quantile(latencies[raw], 0.5),
                quantile(latencies[layer], 0.99) / quantile(latencies[raw], 0.99), median(cpuRatios),
                quantile(cpuRatios, 0.25), quantile(cpuRatios, 0.75));
    // What a write's look for a far end that has gone costs: one zero-time
    // poll, on a connection that is up, beside a query's CPU.
    const auto *rawSocket = dynamic_cast<const RawSocketContender *>(raw);
    constexpr int Looks = 200000;
    const double lookBefore = threadCpuSeconds();
    for (int i = 0; i < Looks; ++i) {
        // With a zero timeout poll returns 0 when there is nothing to report; any other result
        // means a hang-up or an error. The raw contender must still be open here, so the closing
        // comes after this loop.
        pollfd p = {rawSocket->descriptor(), POLLRDHUP, 0};
        if (::poll(&p, 1, 0) != 0) {
            std::fprintf(stderr, "the look found the connection gone\n");
            return 1;
        }
    }
    const double look = (threadCpuSeconds() - lookBefore) / Looks;
    std::printf("  a write's look for a far end gone (zero-time poll, POLLRDHUP): %.3f us CPU, %.1f %% of "
                "visacomm's CPU per query; made only after 10 ms without a call\n",
                look * 1e6, 100.0 * look / median(cpu[layer]));
    for (auto &contender : contenders)
        contender->close();
    return 0;
}

// Gives the rate of one contender, chosen by its index in a fresh set, over the given number of
// connections; 0 means that a query or an open failed.
double queriesPerSecond(std::size_t index, const QByteArray &resource, int connections, double seconds)
{
    ParallelRun run(static_cast<std::size_t>(connections));
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            auto contenders = makeSocketContenders();
            SocketContender &contender = *contenders[index];
            bool ok = contender.open(resource);
            for (int i = 0; i < 5 && ok; ++i)
                ok = queryChecked(contender, "DATA? 16\n", 16);
            // Reached even when the open or a warm-up query failed, because perSecond() waits
            // until every worker is ready and would otherwise never return.
            run.waitForStart();
            long long count = 0;
            while (ok && run.running()) {
                ok = queryChecked(contender, "DATA? 16\n", 16);
                ++count;
            }
            // Each thread writes only its own slot, and perSecond() adds them up after the join,
            // so the plain vector needs no lock.
            run.counts[static_cast<std::size_t>(c)] = count;
            if (!ok)
                run.fail();
            contender.close();
        });
    }
    return run.perSecond(seconds, [&] {
        for (std::thread &thread : threads)
            thread.join();
    });
}

int throughput(const RunOptions &options, const QByteArray &resource)
{
    // Done before any worker is started, so that all of them inherit the clients' processors.
    processors::pinThisThread(options.clientCpus);
    std::printf("\nqueries/s over TCPIP SOCKET connections to one instrument, one thread each (median of %d "
                "rounds of %.2f s):\n",
                options.concurrencyRounds, options.concurrencySeconds);
    const std::size_t count = makeSocketContenders().size();
    for (int connections : {1, 4, 16, 64}) {
        std::vector<std::vector<double>> rates(count);
        for (int r = 0; r < options.concurrencyRounds; ++r) {
            for (std::size_t i = 0; i < count; ++i) {
                // The contenders are measured one after the other within each round, never at the
                // same time, so they do not compete for processors.
                const double rate = queriesPerSecond(i, resource, connections, options.concurrencySeconds);
                if (rate <= 0) {
                    std::fprintf(stderr, "a query failed at %d connections\n", connections);
                    return 1;
                }
                rates[i].push_back(rate);
            }
        }
        // Index 0 is the layer and 1 the raw socket, as makeSocketContenders() orders them; a
        // change there has to be carried over here.
        const double layer = median(rates[0]);
        const double raw = median(rates[1]);
        std::printf("  %2d connections: visacomm %9.0f  raw socket %9.0f  visacomm/raw socket %.3f\n",
                    connections, layer, raw, layer / raw);
    }
    processors::pinThisThread(options.allCpus);
    return 0;
}

// Each cycle timed on its own: a connection made right after one closed
// may meet the kernel still closing the last one's far end on a reused
// port, and wait a second for its SYN to be sent again, which a mean
// would spread over every cycle of the round.
int openClose(const RunOptions &options, const QByteArray &resource)
{
    auto contenders = makeSocketContenders();
    std::map<const SocketContender *, std::vector<double>> perCycle;
    for (int r = 0; r < options.openRounds; ++r) {
        std::rotate(contenders.begin(), contenders.begin() + 1, contenders.end());
        for (auto &contender : contenders) {
            for (int i = 0; i < options.openCycles; ++i) {
                const Clock::time_point start = Clock::now();
                if (!contender->open(resource)) {
                    std::fprintf(stderr, "%s did not open\n", contender->name());
                    return 1;
                }
                contender->close();
                // With the default 15 rounds of 200 cycles each contender has 3000 samples, so
                // about 30 slow cycles lie above the p99 while the p50 is untouched by them.
                perCycle[contender.get()].push_back(
                    std::chrono::duration<double>(Clock::now() - start).count());
            }
        }
    }
    std::printf(
        "\nopen + close of a TCPIP SOCKET connection (%d rounds x %d cycles), p50 and p99 of the cycles:\n",
        options.openRounds, options.openCycles);
    for (auto &contender : contenders)
        std::printf("  %-12s %7.1f us %9.1f us\n", contender->name(), median(perCycle[contender.get()]) * 1e6,
                    quantile(perCycle[contender.get()], 0.99) * 1e6);
    return 0;
}

} // namespace

int measureSockets(const RunOptions &options)
{
    Responder responder;
    const std::vector<int> responderCpu{options.responderCpus.front()};
    if (!responder.start(1, responderCpu, true)) {
        std::fprintf(stderr, "the simulated socket instrument did not start\n");
        return 1;
    }
    const QByteArray resource = responder.devices().front().toLatin1();
    processors::pinThisThread({options.clientCpus.front()});
    std::printf(
        "\nsockets: the benchmark on processor %d; the simulated instrument at %s in a process of its "
        "own, pinned with every thread to processor %d\n",
        options.clientCpus.front(), resource.constData(), responderCpu.front());
    int status = 0;
    // A short and a longer reply; once one size fails, the next is skipped.
    for (int replySize : {16, 255})
        if (status == 0)
            status = roundTrips(options, resource, replySize);
    if (status == 0)
        status = openClose(options, resource);
    processors::pinThisThread(options.allCpus);
    // Ends the first child before the second starts, so its CPU report is out and it no longer
    // runs beside the throughput part.
    responder.stop();
    if (status != 0)
        return status;
    // Many connections: the instrument on the responders' half of the processors.
    Responder many;
    // Still one instrument: it answers each connection on a thread of its own, and those threads
    // spread over the processors given here.
    if (!many.start(1, options.responderCpus, true)) {
        std::fprintf(stderr, "the simulated socket instrument did not start\n");
        return 1;
    }
    return throughput(options, many.devices().front().toLatin1());
}
