// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_RPCMESSAGE_H
#define VISACOMM_VISA_RPCMESSAGE_H

#include "xdr.h"

#include <visa.h>

#include <cstdint>
#include <string>

namespace visacomm::visa {

// ONC RPC messages: a call with AUTH_NONE, and the check of a reply.
namespace rpc {

constexpr std::uint32_t CallMessage = 0;
constexpr std::uint32_t ReplyMessage = 1;
constexpr std::uint32_t Version = 2;

// Starts out as a record (room for its header) holding a call's header:
// xid, CALL, version 2, the procedure, an empty credential and verifier.
// The arguments are written after it.
void beginCall(std::string &out, std::uint32_t xid, std::uint32_t program, std::uint32_t version,
               std::uint32_t procedure);

// What follows a reply's xid and message type, up to its results: VI_SUCCESS
// with reader at the results, or the server's refusal as a VISA failure with
// its reason (subject names the server, program what was called).
// A reply that cannot be taken apart is VI_ERROR_IO, with malformed set.
ViStatus checkReply(XdrReader &reader, const char *subject, const char *program, bool &malformed);

} // namespace rpc

} // namespace visacomm::visa

#endif
