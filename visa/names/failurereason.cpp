// SPDX-License-Identifier: MIT
#include "failurereason.h"

#include <cstdio>
#include <cstring>

namespace visacomm::visa {
namespace failurereason {

namespace {

struct Record
{
    ViObject vi = VI_NULL;
    ViStatus status = VI_SUCCESS;
    char text[200] = {};
};

// Trivially destructible, so a thread's exit runs no code of ours and the
// library stays unloadable. What the running call notes stays apart from
// what a failed call filed: a call that succeeds in the end (a modem line
// read on a device without one) leaves the filed reason as it was.
thread_local bool noted = false;
thread_local Record noteOfThisCall;
thread_local Record lastFailure;

} // namespace

void beginCall()
{
    noted = false;
}

ViStatus fail(ViStatus status, const char *subject, const char *text, int error)
{
    Record &record = noteOfThisCall;
    char errorText[128] = "";
    if (error) {
        // The GNU strerror_r returns its text; the POSIX one fills the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
        const char *message = strerror_r(error, errorText, sizeof errorText);
#elif defined(_WIN32)
        const char *message = strerror_s(errorText, sizeof errorText, error) == 0 ? errorText : "";
#else
        const char *message = strerror_r(error, errorText, sizeof errorText) == 0 ? errorText : "";
#endif
        if (message != errorText)
            std::snprintf(errorText, sizeof errorText, "%s", message);
    }
    const char *separator = text && *text && *errorText ? ": " : "";
    std::snprintf(record.text, sizeof record.text, "%s%s%s%s%s", subject ? subject : "",
                  subject && ((text && *text) || *errorText) ? ": " : "", text ? text : "", separator,
                  errorText);
    noted = true;
    record.status = status;
    return status;
}

void endFailedCall(ViObject vi, ViStatus status)
{
    Record &record = lastFailure;
    if (noted && noteOfThisCall.status == status)
        std::memcpy(record.text, noteOfThisCall.text, sizeof record.text);
    else
        record.text[0] = '\0';
    noted = false;
    record.vi = vi;
    record.status = status;
}

bool reasonFor(ViObject vi, ViStatus status, char *out, std::size_t size)
{
    if (!size)
        return false;
    const Record &record = lastFailure;
    const bool known = record.vi == vi && record.status == status && record.text[0];
    std::snprintf(out, size, "%s", known ? record.text : "");
    return known;
}

KeepReason::KeepReason()
    : m_noted(noted)
    , m_status(noteOfThisCall.status)
{
    static_assert(sizeof m_text == sizeof noteOfThisCall.text, "a reason kept whole");
    std::memcpy(m_text, noteOfThisCall.text, sizeof m_text);
}

KeepReason::~KeepReason()
{
    noted = m_noted;
    noteOfThisCall.status = m_status;
    std::memcpy(noteOfThisCall.text, m_text, sizeof m_text);
}

} // namespace failurereason
} // namespace visacomm::visa
