// SPDX-License-Identifier: MIT
#ifndef RECORDINGVISA_H
#define RECORDINGVISA_H

// Control of the recording VISA: every call is logged with its arguments,
// and each function answers from a script (VI_SUCCESS when nothing is
// scripted; viRead then times out, as a silent instrument does). Handles
// are tracked like a real VISA's: calls on a handle that is not open fail
// with VI_ERROR_INV_OBJECT, and viClose(VI_NULL) warns.

#include "visa.h"

#include <string>
#include <vector>

namespace recordingvisa {

struct Call
{
    std::string function;
    ViSession session = VI_NULL;            // the first argument, where it is one
    std::vector<unsigned long long> values; // the numeric arguments after it
    std::string bytes;                      // viOpen's name, viWrite's data
    bool nullBytes = false;                 // the name or buffer pointer was null
};

struct ReadReply
{
    ViStatus status = VI_SUCCESS;
    std::string bytes;            // stored up to the count asked for
    long long reportedCount = -1; // retCount to report; -1: the bytes stored
};

// Forgets calls, scripts and handles.
void reset();
// Forgets the calls and scripts only; open handles stay open.
void forgetCalls();
const std::vector<Call> &calls();
std::vector<Call> callsTo(const std::string &function);

// The next call of function returns status (queued, first in first out).
void scriptStatus(const std::string &function, ViStatus status);
void scriptRead(const ReadReply &reply);

bool isOpen(ViSession session);

} // namespace recordingvisa

#endif
