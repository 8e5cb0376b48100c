// SPDX-License-Identifier: MIT
#include "rpcmessage.h"

#include "failurereason.h"
#include "recordmarking.h"

#include <cstdio>

namespace visacomm::visa {
namespace rpc {

namespace {

// Writes the header of an outgoing call and decodes that of a reply, turning a server's refusal
// into a VISA status with a reason. beginCall leaves the buffer ready for arguments, and
// markRecord completes it before sending. checkReply starts after the xid and message type, which
// its caller has already read. Its malformed flag matters as much as its status: RpcChannel gives
// up the connection when it is set, but keeps it after a well-formed refusal.
constexpr std::uint32_t AuthNone = 0;
constexpr std::uint32_t MsgAccepted = 0;
constexpr std::uint32_t MsgDenied = 1;
constexpr std::uint32_t RpcMismatch = 0;
constexpr std::uint32_t AuthError = 1;
// A verifier's body, at most 400 bytes.
constexpr std::size_t MaxAuthBody = 400;

// SystemErr has to stay the highest value, because checkReply takes anything above it as
// malformed.
enum AcceptStat : std::uint32_t {
    Success = 0,
    ProgUnavail = 1,
    ProgMismatch = 2,
    ProcUnavail = 3,
    GarbageArgs = 4,
    SystemErr = 5
};

// The format must take program as its first argument and at most two unsigned numbers after it;
// those it does not use are ignored. Text beyond 159 characters is cut off.
ViStatus failed(ViStatus status, const char *subject, const char *format, const char *program,
                std::uint32_t a = 0, std::uint32_t b = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, format, program, static_cast<unsigned>(a), static_cast<unsigned>(b));
    return failurereason::fail(status, subject, text);
}

ViStatus malformedReply(const char *subject, const char *program)
{
    return failed(VI_ERROR_IO, subject, "a malformed reply from %s", program);
}

} // namespace

void beginCall(std::string &out, std::uint32_t xid, std::uint32_t program, std::uint32_t version,
               std::uint32_t procedure)
{
    // Replaces whatever the previous call left in the buffer, and keeps four bytes free at the
    // front for markRecord.
    out.assign(RecordHeaderSize, '\0');
    XdrWriter writer(out);
    writer.putUInt32(xid);
    writer.putUInt32(CallMessage);
    writer.putUInt32(Version);
    writer.putUInt32(program);
    writer.putUInt32(version);
    writer.putUInt32(procedure);
    // Each is a flavor and a zero body length, so the call header is 24 + 16 = 40 bytes, or 44
    // with the record header.
    for (int i = 0; i < 2; ++i) { // credential, verifier
        writer.putUInt32(AuthNone);
        writer.putUInt32(0);
    }
}

ViStatus checkReply(XdrReader &reader, const char *subject, const char *program, bool &malformed)
{
    // Assumed until the reply has been decoded far enough, so that each early return reports it
    // without further work.
    malformed = true;
    std::uint32_t replyStat = 0;
    if (!reader.getUInt32(replyStat))
        return malformedReply(subject, program);
    if (replyStat == MsgDenied) {
        std::uint32_t rejectStat = 0, low = 0, high = 0;
        if (!reader.getUInt32(rejectStat))
            return malformedReply(subject, program);
        // A mismatch whose version range is cut short falls through to the malformed return below.
        if (rejectStat == RpcMismatch && reader.getUInt32(low) && reader.getUInt32(high)) {
            malformed = false;
            return failed(VI_ERROR_IO, subject, "%s denied the call: it speaks RPC version %u to %u", program,
                          low, high);
        }
        if (rejectStat == AuthError && reader.getUInt32(low)) {
            malformed = false;
            return failed(VI_ERROR_NPERMISSION, subject, "%s denied the call: authentication error %u",
                          program, low);
        }
        return malformedReply(subject, program);
    }
    if (replyStat != MsgAccepted)
        return malformedReply(subject, program);
    std::uint32_t flavor = 0, acceptStat = 0;
    const char *body = nullptr;
    std::size_t bodySize = 0;
    // The verifier is read only to get past it; its flavor and body are not examined.
    if (!reader.getUInt32(flavor) || !reader.getOpaque(MaxAuthBody, body, bodySize)
        || !reader.getUInt32(acceptStat))
        return malformedReply(subject, program);
    // A version mismatch is held back here because its two version numbers have still to be read.
    if (acceptStat != ProgMismatch && acceptStat <= SystemErr)
        malformed = false;
    switch (acceptStat) {
    case Success: return VI_SUCCESS;
    case ProgUnavail:
        return failed(VI_ERROR_RSRC_NFOUND, subject, "%s is not served there (PROG_UNAVAIL)", program);
    case ProgMismatch: {
        std::uint32_t low = 0, high = 0;
        if (!reader.getUInt32(low) || !reader.getUInt32(high))
            return malformedReply(subject, program);
        malformed = false;
        return failed(VI_ERROR_RSRC_NFOUND, subject, "%s is served there only in versions %u to %u", program,
                      low, high);
    }
    case ProcUnavail:
        return failed(VI_ERROR_NSUP_OPER, subject, "%s does not have the procedure called (PROC_UNAVAIL)",
                      program);
    case GarbageArgs:
        return failed(VI_ERROR_IO, subject, "%s could not decode the call's arguments (GARBAGE_ARGS)",
                      program);
    case SystemErr:
        return failed(VI_ERROR_IO, subject, "%s failed with a system error (SYSTEM_ERR)", program);
    default: return malformedReply(subject, program);
    }
}

} // namespace rpc
} // namespace visacomm::visa
