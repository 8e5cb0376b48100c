// SPDX-License-Identifier: MIT
// An arbitrary byte stream taken as RPC replies over TCP, cut into
// arbitrary pieces: the records joined are the same however the stream is
// cut, none exceeds the bound, and every record decodes (reply header,
// then a Device_ReadResp's error, reason and data) without reading past
// its end, whatever it holds.
#include "recordmarking.h"
#include "rpcmessage.h"
#include "xdr.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace visacomm::visa;

namespace {

struct Joined
{
    std::vector<std::string> records;
    bool refused = false;
};

Joined join(const std::string &stream, const std::vector<std::size_t> &cuts, std::size_t bound)
{
    Joined joined;
    RecordReader reader(bound);
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size() && !joined.refused; ++i) {
        const std::size_t piece = std::min(cuts[i % cuts.size()], stream.size() - at);
        std::size_t offset = 0;
        while (offset < piece) {
            std::size_t used = 0;
            const RecordReader::Result result =
                reader.feed(stream.data() + at + offset, piece - offset, used);
            if (used > piece - offset)
                std::abort();
            offset += used;
            if (result == RecordReader::Result::TooLarge) {
                joined.refused = true;
                break;
            }
            if (reader.record().size() > bound)
                std::abort();
            if (result == RecordReader::Result::Complete)
                joined.records.push_back(reader.record());
            else if (offset != piece)
                std::abort(); // wants more only once it took everything
        }
        at += piece;
    }
    return joined;
}

void decode(const std::string &record)
{
    XdrReader reader(record.data(), record.size());
    std::uint32_t xid = 0, type = 0;
    if (!reader.getUInt32(xid) || !reader.getUInt32(type))
        return;
    bool malformed = false;
    if (rpc::checkReply(reader, "fuzz", "the program", malformed) != VI_SUCCESS)
        return;
    std::int32_t error = 0, reason = 0;
    const char *data = nullptr;
    std::size_t size = 0;
    if (reader.getInt32(error) && reader.getInt32(reason) && reader.getOpaque(1024, data, size)) {
        if (size > 1024 || data < record.data() || data + size > record.data() + record.size())
            std::abort();
        volatile char sum = 0;
        for (std::size_t i = 0; i < size; ++i)
            sum = sum + data[i];
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::size_t bound = input.ConsumeIntegralInRange<std::size_t>(0, 4096);
    std::vector<std::size_t> cuts(input.ConsumeIntegralInRange<std::size_t>(1, 16));
    for (std::size_t &cut : cuts)
        cut = input.ConsumeIntegralInRange<std::size_t>(1, 64);
    const std::string stream = input.ConsumeRemainingBytesAsString();

    const Joined whole = join(stream, {stream.size() + 1}, bound);
    const Joined pieces = join(stream, cuts, bound);
    if (whole.records != pieces.records || whole.refused != pieces.refused)
        std::abort();
    for (const std::string &record : pieces.records)
        decode(record);
    return 0;
}
