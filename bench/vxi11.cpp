// SPDX-License-Identifier: MIT
// VXI-11 against the simulated instrument's server in a process of its
// own: the layer's TCPIP INSTR sessions beside the floor they are held
// against, a client on libtirpc's clnt_call making the same calls
// (device_write of each query with END, device_read to END), their round
// trips and CPU per query. The server registers with the portmapper, so
// this part runs only when asked for by name (--only vxi11), and only in a
// network namespace with nothing but loopback: bench/run runs it inside one
// of its own with rpcbind (tests/netns/run-in-namespace).
#include "processors.h"
#include "responder.h"
#include "sections.h"
#include "statistics.h"

#include "vxi11.h"

#include <rpc/rpc.h>
#include <visa.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <map>
#include <memory>
#include <net/if.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Both bits mean END but sit in different fields: 0x8 is set in the flags of a device_write, 4 is
// tested in the reason of a device_read. They are not interchangeable.
constexpr long EndFlag = 0x8;
constexpr long ReasonEnd = 4;

template<typename Function>
xdrproc_t xdrProc(Function function)
{
    // The detour through void (*)() is for GCC, whose -Wcast-function-type takes that type as
    // matching every function type. A direct cast from a typed xdr_ function could warn.
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(function));
}

// Counts the calling thread only, so neither the instrument's process nor another thread of this
// one adds to a contender's figure.
double threadCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// What roundTrips needs from a client. open must succeed before query is called; a failed open
// fills error and leaves the object closed. close may be called twice or without an open, which
// the destructors rely on.
class Vxi11Contender
{
public:
    virtual ~Vxi11Contender() = default;
    virtual const char *name() const = 0;
    virtual bool open(const QByteArray &resource, std::string &error) = 0;
    virtual void close() = 0;
    // Sends cmd with END and reads until END.
    virtual bool query(const QByteArray &cmd, ViByte *reply, std::size_t room, std::size_t &size) = 0;
};

// The built-in layer through its own vi* functions, as it comes: reads end
// at END, as the floor's do.
class LayerContender final : public Vxi11Contender
{
public:
    ~LayerContender() override { close(); }
    const char *name() const override { return "visacomm"; }
    bool open(const QByteArray &resource, std::string &error) override
    {
        ViStatus status = viOpenDefaultRM(&m_rm);
        if (status >= VI_SUCCESS)
            status = viOpen(m_rm, resource.constData(), VI_NULL, 0, &m_vi);
        if (status >= VI_SUCCESS)
            return true;
        // The text is fetched before close(), which ends the session that viStatusDesc is asked
        // through.
        ViChar description[256] = "";
        viStatusDesc(m_rm, status, description);
        error = description;
        close();
        return false;
    }
    void close() override
    {
        // Closing the resource manager session also closes the instrument session opened through
        // it, so m_vi needs no viClose of its own.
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
        // Compared with VI_SUCCESS exactly: a positive completion code, such as VI_SUCCESS_MAX_CNT
        // for a buffer filled before END, counts as a failure. The floor likewise fails when room
        // runs out.
        const ViStatus status = viRead(m_vi, reply, ViUInt32(room), &count);
        size = count;
        return status == VI_SUCCESS;
    }

private:
    ViSession m_rm = VI_NULL;
    ViSession m_vi = VI_NULL;
};

// The floor, libtirpc's own client: the core program found through the
// portmapper, one link, and each query a device_write with END and
// device_reads to END, decoded into the caller's buffer with no allocation.
class TirpcContender final : public Vxi11Contender
{
public:
    ~TirpcContender() override { close(); }
    const char *name() const override { return "libtirpc"; }
    // Splitting TCPIP::host::INSTR at each single colon gives TCPIP, an empty part, host, an empty
    // part and INSTR, which is why the host is part 2.
    bool open(const QByteArray &resource, std::string &error) override
    {
        // TCPIP::host::INSTR, as the simulated instrument names itself.
        const QByteArray host = resource.split(':').value(2);
        m_client = clnt_create(host.constData(), DEVICE_CORE, DEVICE_CORE_VERSION, "tcp");
        if (!m_client) {
            error = clnt_spcreateerror(host.constData());
            return false;
        }
        // An array and not a literal, because the device field is a plain char pointer. It only
        // has to live until the call below returns.
        char device[] = "inst0";
        Create_LinkParms parms{};
        parms.device = device;
        Create_LinkResp response{};
        if (!call(create_link, xdrProc(xdr_Create_LinkParms), &parms, xdrProc(xdr_Create_LinkResp), &response)
            || response.error != 0) {
            error = "create_link failed";
            // Destroyed directly and not through close(), which would send destroy_link for a link
            // that was never made.
            clnt_destroy(m_client);
            m_client = nullptr;
            return false;
        }
        m_link = response.lid;
        return true;
    }
    void close() override
    {
        if (!m_client)
            return;
        // The outcome of destroy_link is ignored: the client is freed either way. Setting m_client
        // to null marks the object closed, so the destructor does nothing after an explicit
        // close().
        Device_Error error{};
        call(destroy_link, xdrProc(xdr_Device_Link), &m_link, xdrProc(xdr_Device_Error), &error);
        clnt_destroy(m_client);
        m_client = nullptr;
    }
    bool query(const QByteArray &cmd, ViByte *reply, std::size_t room, std::size_t &size) override
    {
        Device_WriteParms write{};
        write.lid = m_link;
        write.io_timeout = 2000;
        write.flags = EndFlag;
        write.data.data_len = static_cast<u_int>(cmd.size());
        // The const_cast is only for the field's type; encoding reads the bytes and does not
        // change them.
        write.data.data_val = const_cast<char *>(cmd.constData());
        Device_WriteResp written{};
        if (!call(device_write, xdrProc(xdr_Device_WriteParms), &write, xdrProc(xdr_Device_WriteResp),
                  &written)
            || written.error != 0)
            return false;
        size = 0;
        // Each pass asks for what still fits and appends it. With room 512 and a first read of 200
        // bytes without END, the next asks for 312 and decodes at reply + 200.
        while (size < room) {
            Device_ReadParms read{};
            read.lid = m_link;
            read.requestSize = static_cast<u_long>(room - size);
            read.io_timeout = 2000;
            Device_ReadResp got{};
            // A non-null data_val makes the XDR decoder write there; left null, it would allocate
            // a buffer for each read that someone had to free.
            got.data.data_val = reinterpret_cast<char *>(reply + size);
            if (!call(device_read, xdrProc(xdr_Device_ReadParms), &read, xdrProc(xdr_Device_ReadResp), &got)
                || got.error != 0)
                return false;
            size += got.data.data_len;
            if (got.reason & ReasonEnd)
                return true;
        }
        // The buffer is full and END has not come, so the reply is not whole.
        return false;
    }

private:
    // True means only that the RPC itself went through; the instrument's own error is in the
    // result, and callers check it separately. The 5 s here exceed the 2000 ms io_timeout, so a
    // device time-out can come back as a reply before the RPC gives up.
    bool call(u_long procedure, xdrproc_t encode, void *arguments, xdrproc_t decode, void *result)
    {
        const timeval timeout{5, 0};
        return clnt_call(m_client, procedure, encode, static_cast<caddr_t>(arguments), decode,
                         static_cast<caddr_t>(result), timeout)
            == RPC_SUCCESS;
    }

    CLIENT *m_client = nullptr;
    Device_Link m_link = 0;
};

// Whether this process is in a network namespace with nothing but
// loopback, as the runner makes: never the machine's own, whose port 111
// is not the benchmark's.
bool inNamespaceOfItsOwn()
{
    struct if_nameindex *interfaces = ::if_nameindex();
    if (!interfaces)
        return false;
    bool loopbackOnly = true;
    // The array ends with an entry whose index is 0. One interface by another name is enough to
    // make the answer no.
    for (const struct if_nameindex *i = interfaces; i->if_index != 0; ++i)
        loopbackOnly = loopbackOnly && std::strcmp(i->if_name, "lo") == 0;
    ::if_freenameindex(interfaces);
    return loopbackOnly;
}

// A reply of the wrong length fails like a broken query, so a short or leftover reply cannot pass
// as a fast one. The 512 bytes leave room for the longest reply asked for here, 255.
bool queryChecked(Vxi11Contender &contender, const QByteArray &cmd, std::size_t expected)
{
    ViByte reply[512];
    std::size_t size = 0;
    if (contender.query(cmd, reply, sizeof reply, size) && size == expected)
        return true;
    std::fprintf(stderr, "%s failed a query\n", contender.name());
    return false;
}

// Every contender open at once, taking turns in blocks, so that each block
// is measured beside the others under the same load.
int roundTrips(const RunOptions &options, std::vector<Vxi11Contender *> contenders)
{
    // The caller must put the floor last. It is picked out before the rotation below changes the
    // order, and listed keeps the original order for printing.
    const Vxi11Contender *floor = contenders.back();
    const std::vector<Vxi11Contender *> listed = contenders;
    std::printf("  %-26s %10s %10s %12s\n", "", "p50", "p99", "CPU/query");
    for (int replySize : {16, 255}) {
        const QByteArray cmd = "DATA? " + QByteArray::number(replySize) + '\n';
        std::map<const Vxi11Contender *, std::vector<double>> latencies, cpu;
        // Twenty untimed queries each, so that first-use costs stay out of the samples.
        for (Vxi11Contender *contender : contenders)
            for (int i = 0; i < 20; ++i)
                if (!queryChecked(*contender, cmd, std::size_t(replySize)))
                    return 1;
        for (int block = 0; block < options.cpuBlocks; ++block) {
            // With two contenders the one that goes first alternates from block to block; with the
            // floor alone this changes nothing.
            std::rotate(contenders.begin(), contenders.begin() + 1, contenders.end());
            for (Vxi11Contender *contender : contenders) {
                const double cpuBefore = threadCpuSeconds();
                // Each sample runs from the end of the previous one, so one clock reading per
                // query is enough. The small cost of storing a sample falls into the next, alike
                // for every contender.
                Clock::time_point last = Clock::now();
                for (int i = 0; i < options.cpuBlockQueries; ++i) {
                    if (!queryChecked(*contender, cmd, std::size_t(replySize)))
                        return 1;
                    const Clock::time_point now = Clock::now();
                    latencies[contender].push_back(std::chrono::duration<double>(now - last).count());
                    last = now;
                }
                // One figure per block: 0.02 s of CPU over 1000 queries is stored as 20 us.
                cpu[contender].push_back((threadCpuSeconds() - cpuBefore) / options.cpuBlockQueries);
            }
        }
        for (const Vxi11Contender *contender : listed) {
            const std::string label =
                std::string(contender->name()) + ", " + std::to_string(replySize) + " bytes";
            std::printf("  %-26s %7.1f us %7.1f us %9.2f us\n", label.c_str(),
                        quantile(latencies[contender], 0.5) * 1e6, quantile(latencies[contender], 0.99) * 1e6,
                        median(cpu[contender]) * 1e6);
        }
        for (const Vxi11Contender *contender : listed) {
            if (contender == floor)
                continue;
            std::vector<double> ratios;
            // Index i is the same block for both, as each contender adds one figure per block.
            // Dividing within a block cancels load that slowed both: 10 us beside 8 us gives 1.25.
            for (std::size_t i = 0; i < cpu[contender].size(); ++i)
                ratios.push_back(cpu[contender][i] / cpu[floor][i]);
            const double ratio = median(ratios);
            // Only the CPU ratio is held against 1.05. A miss is printed but leaves the return
            // value at 0.
            std::printf("  %s/%s  round trip p50 %.3f  p99 %.3f  CPU %.3f (median of per-block ratios; "
                        "quartiles %.3f, %.3f; target <= 1.05%s)\n",
                        contender->name(), floor->name(),
                        quantile(latencies[contender], 0.5) / quantile(latencies[floor], 0.5),
                        quantile(latencies[contender], 0.99) / quantile(latencies[floor], 0.99), ratio,
                        quantile(ratios, 0.25), quantile(ratios, 0.75), ratio <= 1.05 ? "" : ", MISSED");
        }
    }
    return 0;
}

} // namespace

// Opens only the contender named and runs count queries on it, with no warm-up or timing. Returns
// 0 when all succeed, 1 when the open or a query fails, 2 for an unknown name.
int queryVxi11ForSyscalls(const QByteArray &contenderName, const QByteArray &resource, int count)
{
    LayerContender layer;
    TirpcContender floor;
    for (Vxi11Contender *contender : std::initializer_list<Vxi11Contender *>{&layer, &floor}) {
        if (contenderName != contender->name())
            continue;
        std::string error;
        if (!contender->open(resource, error)) {
            std::fprintf(stderr, "%s did not open %s: %s\n", contender->name(), resource.constData(),
                         error.c_str());
            return 1;
        }
        bool ok = true;
        for (int i = 0; i < count && ok; ++i)
            ok = queryChecked(*contender, "DATA? 16\n", 16);
        contender->close();
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "no VXI-11 contender named %s\n", contenderName.constData());
    return 2;
}

int measureVxi11(const RunOptions &options)
{
    // Comes before the responder starts, since starting it registers with whatever portmapper
    // answers. Being left out returns 0, so it does not count as a failure.
    if (!inNamespaceOfItsOwn()) {
        std::printf("\nVXI-11: left out, it runs only in a network namespace with nothing but loopback "
                    "(bench/run runs it in one with rpcbind)\n");
        return 0;
    }
    Responder responder;
    // Takes the first processor of the list, which must not be empty; the same holds for
    // clientCpus below.
    const std::vector<int> responderCpu{options.responderCpus.front()};
    if (!responder.startVxi11(responderCpu)) {
        std::printf("\nVXI-11: left out, no portmapper answers here (bench/run runs it in a network "
                    "namespace with rpcbind)\n");
        return 0;
    }
    const QByteArray resource = responder.devices().front().toLatin1();
    processors::pinThisThread({options.clientCpus.front()});
    std::printf("\nVXI-11: the benchmark on processor %d; the simulated instrument at %s in a process of its "
                "own, pinned with every thread to processor %d; query, then read until END (%d blocks x "
                "%d queries each, taking turns):\n",
                options.clientCpus.front(), resource.constData(), responderCpu.front(), options.cpuBlocks,
                options.cpuBlockQueries);
    LayerContender layer;
    TirpcContender floor;
    std::vector<Vxi11Contender *> contenders;
    std::string error;
    // The layer may fail to open and the floor is still measured alone, but without the floor
    // there is nothing to compare with, so that failure returns 1.
    if (layer.open(resource, error))
        contenders.push_back(&layer);
    else
        std::printf("  (visacomm left out: viOpen of %s failed: %s)\n", resource.constData(), error.c_str());
    if (!floor.open(resource, error)) {
        std::fprintf(stderr, "libtirpc's client did not open %s: %s\n", resource.constData(), error.c_str());
        return 1;
    }
    // Added last because roundTrips takes the last contender as the floor.
    contenders.push_back(&floor);
    const int status = roundTrips(options, contenders);
    // Closed while the responder still runs, so that destroy_link has a server to answer it. For a
    // layer that did not open this does nothing.
    layer.close();
    floor.close();
    // Lifts the pinning to one processor, so that it does not carry over to what this thread runs
    // next.
    processors::pinThisThread(options.allCpus);
    return status;
}
