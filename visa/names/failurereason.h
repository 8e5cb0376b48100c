// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_FAILUREREASON_H
#define VISACOMM_VISA_FAILUREREASON_H

#include <visa.h>

#include <cstddef>

namespace visacomm::visa {

// Why the calling thread's last failing VISA call failed, in the system's
// words ("/dev/ttyUSB0: Permission denied"), for viStatusDesc to add to
// the status text. Kept per thread, in fixed storage: no lock, and no
// allocation on any path.
namespace failurereason {

// At the start of every VISA call: a reason from an earlier call is not
// this call's.
void beginCall();
// Where a failure is decided: notes the reason and returns status. Only a
// call that fails in the end files it; one that gets past the failure
// (a modem line a device lacks reads as unknown) leaves no trace.
// subject (may be null) names what failed, usually the device path; error
// is an errno value, or 0 to use text alone.
ViStatus fail(ViStatus status, const char *subject, const char *text, int error = 0);
// At the end of a failed call: files the reason under the session it
// failed on (a reason recorded during the call, or none).
void endFailedCall(ViObject vi, ViStatus status);
// Copies the reason for status on vi into out (always NUL-terminated);
// false, with out empty, when there is none.
bool reasonFor(ViObject vi, ViStatus status, char *out, std::size_t size);

// Clean-up after a failure, whose own failures are no one's to see, runs
// while one of these lives: the call keeps the failure's reason.
class KeepReason
{
public:
    KeepReason();
    ~KeepReason();
    KeepReason(const KeepReason &) = delete;
    KeepReason &operator=(const KeepReason &) = delete;

private:
    bool m_noted;
    ViStatus m_status;
    char m_text[200];
};

} // namespace failurereason

} // namespace visacomm::visa

#endif
