// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_GUARDEDCALL_H
#define VISACOMM_VISA_GUARDEDCALL_H

#include "failurereason.h"
#include "sessiontable.h"

#include <visa.h>

#include <new>

namespace visacomm::visa {

// Runs one VISA call on vi: no exception leaves it, and a failure's reason
// is filed under vi for viStatusDesc.
template<typename Call>
ViStatus guarded(ViObject vi, Call call) noexcept
{
    failurereason::beginCall();
    ViStatus status;
    try {
        status = call();
    } catch (const std::bad_alloc &) {
        status = VI_ERROR_ALLOC;
    } catch (...) {
        status = VI_ERROR_SYSTEM_ERROR;
    }
    if (status < VI_SUCCESS)
        failurereason::endFailedCall(vi, status);
    return status;
}

// The status for a handle that is no instrument session.
inline ViStatus notAnInstrument(ViSession vi, ViStatus forManager = VI_ERROR_NSUP_OPER)
{
    return SessionTable::instance().isResourceManager(vi) ? forManager : VI_ERROR_INV_OBJECT;
}

// Runs call on vi's instrument session, or says why vi is none.
template<typename Call>
ViStatus onInstrument(ViSession vi, Call call)
{
    return guarded(vi, [&] {
        const auto session = SessionTable::instance().instrument(vi);
        return session ? call(*session) : notAnInstrument(vi);
    });
}

} // namespace visacomm::visa

#endif
