// SPDX-License-Identifier: MIT
// An arbitrary byte stream, cut into arbitrary chunks, read with arbitrary
// termination, counts and buffer sizes: every read gives exactly what the
// byte-by-byte reference gives. Nothing is lost, repeated or reordered.
#include "chunkedsource.h"
#include "readreference.h"
#include "receivebuffer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

using visacomm::visa::ReceiveBuffer;
using visacomm::visa::Termination;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    Termination termination;
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 1: // VI_ATTR_ASRL_END_IN at termchar
        termination.enabled = true;
        termination.status = VI_SUCCESS;
        break;
    case 2: // VI_ATTR_TERMCHAR_EN with no END_IN
        termination.enabled = true;
        termination.status = VI_SUCCESS_TERM_CHAR;
        break;
    default: break;
    }
    termination.character = input.ConsumeIntegral<ViByte>();
    // VI_ATTR_ASRL_END_IN at the last bit, of 5 to 8 data bits
    if (input.ConsumeBool())
        termination.lastBitMask = static_cast<ViByte>(1u << input.ConsumeIntegralInRange(4, 7));
    ReceiveBuffer buffer(input.ConsumeIntegralInRange<std::size_t>(1, 96));

    struct Step
    {
        ViUInt32 count;
        std::size_t newCapacity; // 0: leave it
    };
    std::vector<Step> steps(input.ConsumeIntegralInRange<std::size_t>(1, 24));
    for (Step &step : steps) {
        step.count = input.ConsumeIntegralInRange<ViUInt32>(0, 300);
        step.newCapacity = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::size_t>(1, 96) : 0;
    }
    std::vector<std::size_t> cuts(input.ConsumeIntegralInRange<std::size_t>(1, 16));
    for (std::size_t &cut : cuts)
        cut = input.ConsumeIntegralInRange<std::size_t>(1, 80);
    const std::string stream = input.ConsumeRemainingBytesAsString();

    ChunkedSource source;
    for (std::size_t at = 0, i = 0; at < stream.size(); at += cuts[i++ % cuts.size()])
        source.add(stream.substr(at, cuts[i % cuts.size()]));

    ReadReference reference(stream, termination);
    for (const Step &step : steps) {
        if (step.newCapacity)
            buffer.setCapacity(step.newCapacity);
        const ReadReference::Result expected = reference.read(step.count);
        const ReadReference::Result actual = readInto(buffer, source, termination, step.count);
        if (actual.status != expected.status || actual.bytes != expected.bytes)
            std::abort();
        if (expected.status == VI_ERROR_TMO)
            break;
    }
    return 0;
}
