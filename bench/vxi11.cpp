// SPDX-License-Identifier: MIT
// VXI-11 against the simulated instrument's server in a process of its
// own: the floor that the layer's VXI-11 sessions are held against, a
// client on libtirpc's clnt_call doing device_write and device_read of
// each query, its round trips and CPU per query. The server registers
// with the portmapper, so this part runs only when asked for by name
// (--only vxi11), and bench/run runs it inside a network namespace of its
// own with rpcbind (tests/netns/run-in-namespace).
#include "processors.h"
#include "responder.h"
#include "sections.h"
#include "statistics.h"

#include "vxi11.h"

#include <rpc/rpc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long EndFlag = 0x8;
constexpr long ReasonEnd = 4;

template<typename Function>
xdrproc_t xdrProc(Function function)
{
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(function));
}

double threadCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// libtirpc's own client: the core program found through the portmapper,
// one link, and each query a device_write with END and device_reads to END.
class TirpcContender
{
public:
    ~TirpcContender() { close(); }
    const char *name() const { return "libtirpc"; }
    bool open(const char *host)
    {
        m_client = clnt_create(host, DEVICE_CORE, DEVICE_CORE_VERSION, "tcp");
        if (!m_client)
            return false;
        char device[] = "inst0";
        Create_LinkParms parms{};
        parms.device = device;
        Create_LinkResp response{};
        if (!call(create_link, xdrProc(xdr_Create_LinkParms), &parms, xdrProc(xdr_Create_LinkResp), &response)
            || response.error != 0)
            return false;
        m_link = response.lid;
        return true;
    }
    void close()
    {
        if (!m_client)
            return;
        Device_Error error{};
        call(destroy_link, xdrProc(xdr_Device_Link), &m_link, xdrProc(xdr_Device_Error), &error);
        clnt_destroy(m_client);
        m_client = nullptr;
    }
    bool query(const std::string &cmd, std::string &reply)
    {
        Device_WriteParms write{};
        write.lid = m_link;
        write.io_timeout = 2000;
        write.flags = EndFlag;
        write.data.data_len = static_cast<u_int>(cmd.size());
        write.data.data_val = const_cast<char *>(cmd.data());
        Device_WriteResp written{};
        if (!call(device_write, xdrProc(xdr_Device_WriteParms), &write, xdrProc(xdr_Device_WriteResp),
                  &written)
            || written.error != 0)
            return false;
        reply.clear();
        for (;;) {
            Device_ReadParms read{};
            read.lid = m_link;
            read.requestSize = 4096;
            read.io_timeout = 2000;
            Device_ReadResp got{};
            // Into a buffer of ours: no allocation per call.
            got.data.data_val = m_buffer;
            if (!call(device_read, xdrProc(xdr_Device_ReadParms), &read, xdrProc(xdr_Device_ReadResp), &got)
                || got.error != 0)
                return false;
            reply.append(got.data.data_val, got.data.data_len);
            if (got.reason & ReasonEnd)
                return true;
        }
    }

private:
    bool call(u_long procedure, xdrproc_t encode, void *arguments, xdrproc_t decode, void *result)
    {
        const timeval timeout{5, 0};
        return clnt_call(m_client, procedure, encode, static_cast<caddr_t>(arguments), decode,
                         static_cast<caddr_t>(result), timeout)
            == RPC_SUCCESS;
    }

    CLIENT *m_client = nullptr;
    Device_Link m_link = 0;
    char m_buffer[4096];
};

} // namespace

int measureVxi11(const RunOptions &options)
{
    Responder responder;
    const std::vector<int> responderCpu{options.responderCpus.front()};
    if (!responder.startVxi11(responderCpu)) {
        std::printf(
            "\nVXI-11: left out, no portmapper answers here (bench/run runs it in a network namespace "
            "with rpcbind)\n");
        return 0;
    }
    processors::pinThisThread({options.clientCpus.front()});
    TirpcContender contender;
    if (!contender.open("127.0.0.1")) {
        std::fprintf(stderr, "libtirpc did not open the VXI-11 instrument\n");
        return 1;
    }
    const std::string cmd = "DATA? 16\n";
    std::string reply;
    for (int i = 0; i < 20; ++i) {
        if (!contender.query(cmd, reply) || reply.size() != 16) {
            std::fprintf(stderr, "libtirpc failed a query\n");
            return 1;
        }
    }
    std::vector<double> latencies;
    std::vector<double> cpu;
    for (int block = 0; block < options.cpuBlocks; ++block) {
        const double cpuBefore = threadCpuSeconds();
        Clock::time_point last = Clock::now();
        for (int i = 0; i < options.cpuBlockQueries; ++i) {
            if (!contender.query(cmd, reply) || reply.size() != 16) {
                std::fprintf(stderr, "libtirpc failed a query\n");
                return 1;
            }
            const Clock::time_point now = Clock::now();
            latencies.push_back(std::chrono::duration<double>(now - last).count());
            last = now;
        }
        cpu.push_back((threadCpuSeconds() - cpuBefore) / options.cpuBlockQueries);
    }
    contender.close();
    std::printf(
        "\nVXI-11 over loopback, device_write + device_read of a query with a 16-byte reply (%d blocks x "
        "%d queries; the instrument in a process of its own on processor %d):\n",
        options.cpuBlocks, options.cpuBlockQueries, responderCpu.front());
    std::printf("  %-12s %10s %10s %12s\n", "", "p50", "p99", "CPU/query");
    std::printf("  %-12s %7.1f us %7.1f us %9.2f us\n", contender.name(), quantile(latencies, 0.5) * 1e6,
                quantile(latencies, 0.99) * 1e6, median(cpu) * 1e6);
    responder.stop();
    processors::pinThisThread(options.allCpus);
    return 0;
}
