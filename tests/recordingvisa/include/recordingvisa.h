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

// Built as a Windows DLL, it exports these and the vi* functions only.
#if defined(_WIN32) && defined(RECORDINGVISA_BUILDING)
#define RECORDINGVISA_EXPORT __declspec(dllexport)
#else
#define RECORDINGVISA_EXPORT
#endif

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
RECORDINGVISA_EXPORT void reset();
// Forgets the calls and scripts only; open handles stay open.
RECORDINGVISA_EXPORT void forgetCalls();
RECORDINGVISA_EXPORT const std::vector<Call> &calls();
RECORDINGVISA_EXPORT std::vector<Call> callsTo(const std::string &function);

// The next call of function returns status (queued, first in first out).
RECORDINGVISA_EXPORT void scriptStatus(const std::string &function, ViStatus status);
RECORDINGVISA_EXPORT void scriptRead(const ReadReply &reply);

RECORDINGVISA_EXPORT bool isOpen(ViSession session);

} // namespace recordingvisa

#endif
