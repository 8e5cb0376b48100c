// SPDX-License-Identifier: MIT
// The VISA functions: each finds its session and hands the work on. No
// exception crosses into the caller.
#include "deadline.h"
#include "findlists.h"
#include "guardedcall.h"
#include "libraryidentity.h"
#include "resourcename.h"
#include "seriallink.h"
#include "sessiontable.h"
#include "socketlink.h"
#include "statusdescription.h"
#include "vxi11link.h"

#include <visa.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

using visacomm::visa::Deadline;
using visacomm::visa::describeStatus;
using visacomm::visa::FindLists;
using visacomm::visa::getLibraryAttribute;
using visacomm::visa::guarded;
using visacomm::visa::InstrumentSession;
using visacomm::visa::LanInstrumentResource;
using visacomm::visa::Link;
using visacomm::visa::namesLanInstrument;
using visacomm::visa::namesSocketResource;
using visacomm::visa::notAnInstrument;
using visacomm::visa::onInstrument;
using visacomm::visa::parseLanInstrument;
using visacomm::visa::parseSerialResource;
using visacomm::visa::parseSocketResource;
using visacomm::visa::SerialLink;
using visacomm::visa::SerialResource;
using visacomm::visa::SessionTable;
using visacomm::visa::SharedPort;
using visacomm::visa::SocketLink;
using visacomm::visa::SocketResource;
using visacomm::visa::StatusDescription;
using visacomm::visa::Vxi11Link;
namespace failurereason = visacomm::visa::failurereason;

namespace {

// What a socket session's connection is given when viOpen asks for no wait.
constexpr ViUInt32 DefaultConnectTimeoutMs = 2000;
// And what a LAN instrument's open is given.
constexpr ViUInt32 DefaultLanOpenTimeoutMs = 5000;

// The resource manager's attributes: who made the library, and no lock.
ViStatus getManagerAttribute(ViAttr attribute, void *value)
{
    if (!value)
        return VI_ERROR_USER_BUF;
    if (attribute == VI_ATTR_RSRC_LOCK_STATE) {
        const ViAccessMode state = VI_NO_LOCK;
        std::memcpy(value, &state, sizeof state);
        return VI_SUCCESS;
    }
    return getLibraryAttribute(attribute, value);
}

} // namespace

extern "C" {

ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi)
{
    if (!vi)
        return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    return guarded(VI_NULL, [&] { return SessionTable::instance().openResourceManager(*vi); });
}

ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 openTimeout,
                         ViPSession vi)
{
    if (!vi)
        return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    return guarded(sesn, [&] {
        SessionTable &table = SessionTable::instance();
        if (!table.isResourceManager(sesn))
            return VI_ERROR_INV_SESSION;
        if (mode & ~static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK | VI_LOAD_CONFIG))
            return VI_ERROR_INV_ACC_MODE;
        const bool wantsLock = mode & (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK);
        std::unique_ptr<Link> link;
        std::shared_ptr<SharedPort> shared;
        std::shared_ptr<InstrumentSession> session;
        ViStatus status;
        Deadline deadline;
        if (namesSocketResource(name)) {
            SocketResource resource;
            status = parseSocketResource(name, resource);
            if (status < VI_SUCCESS)
                return status;
            // The connection is made within openTimeout, and a lock then
            // waited for in what is left of it. Most hosts pass
            // VI_TMO_IMMEDIATE, which no connection across a network
            // meets: it gives the connection the default I/O time-out, and
            // a lock is then taken only if it is free.
            deadline = Deadline::after(openTimeout);
            // As for a port in use, the open ends at once when the manager is closed meanwhile.
            const auto managerClosed = [&] { return !table.isResourceManager(sesn); };
            status = SocketLink::open(
                resource,
                openTimeout == VI_TMO_IMMEDIATE ? Deadline::after(DefaultConnectTimeoutMs) : deadline, link,
                shared, managerClosed);
            if (status < VI_SUCCESS && managerClosed())
                return failurereason::fail(VI_ERROR_INV_SESSION, nullptr, "the resource manager was closed");
        } else if (namesLanInstrument(name)) {
            LanInstrumentResource resource;
            status = parseLanInstrument(name, resource);
            if (status < VI_SUCCESS)
                return status;
            if (resource.hislip)
                return failurereason::fail(VI_ERROR_RSRC_NFOUND, resource.canonicalName.c_str(),
                                           "HiSLIP is not served by this VISA");
            // As for a socket, but the open is a lookup, two calls and
            // three connections: VI_TMO_IMMEDIATE gives it longer.
            deadline = Deadline::after(openTimeout);
            const auto managerClosed = [&] { return !table.isResourceManager(sesn); };
            status = Vxi11Link::open(
                resource,
                openTimeout == VI_TMO_IMMEDIATE ? Deadline::after(DefaultLanOpenTimeoutMs) : deadline, link,
                shared, managerClosed);
            if (status < VI_SUCCESS && managerClosed())
                return failurereason::fail(VI_ERROR_INV_SESSION, nullptr, "the resource manager was closed");
        } else {
            SerialResource resource;
            status = parseSerialResource(name, resource);
            if (status < VI_SUCCESS)
                return status;
            // A port in use is held as if under an exclusive lock: a caller who
            // asks for a lock waits up to openTimeout for it to be let go.
            deadline = Deadline::after(wantsLock ? openTimeout : 0);
            // The wait ends at once when the manager is closed meanwhile.
            while ((status = SerialLink::open(resource.expandedName, resource, link, shared))
                       == VI_ERROR_RSRC_BUSY
                   && !deadline.expired()) {
                if (!table.waitWhileManagerOpen(sesn, std::chrono::milliseconds(5)))
                    return failurereason::fail(VI_ERROR_INV_SESSION, nullptr,
                                               "the resource manager was closed");
            }
        }
        if (status < VI_SUCCESS)
            return status;
        InstrumentSession::open(std::move(link), std::move(shared), session);
        // A manager closed while the port opened takes no new session.
        const auto filed = [&](ViStatus added) {
            return added == VI_ERROR_INV_SESSION
                ? failurereason::fail(VI_ERROR_INV_SESSION, nullptr, "the resource manager was closed")
                : added;
        };
        if (!wantsLock)
            return filed(table.addInstrument(sesn, std::move(session), *vi));
        // A lock another session of the port holds is waited for in what
        // is left of openTimeout. The session is filed under its manager
        // first, so that closing the manager ends the wait; refused, the
        // new session goes again, which changes nothing on the port or for
        // the holder.
        const std::shared_ptr<InstrumentSession> waiting = session;
        ViSession handle = VI_NULL;
        status = table.addInstrument(sesn, std::move(session), handle);
        if (status < VI_SUCCESS)
            return filed(status);
        char key[VI_FIND_BUFLEN];
        // A lock not had within a time-out is VI_ERROR_TMO as viLock's is,
        // even when the open used all of it: only VI_TMO_IMMEDIATE asks
        // for no wait.
        const int left = deadline.pollTimeoutMs();
        const ViUInt32 lockTimeout = left < 0 ? VI_TMO_INFINITE
            : openTimeout == VI_TMO_IMMEDIATE ? VI_TMO_IMMEDIATE
                                              : std::max<ViUInt32>(static_cast<ViUInt32>(left), 1);
        status = waiting->lock((mode & VI_EXCLUSIVE_LOCK) ? VI_EXCLUSIVE_LOCK : VI_SHARED_LOCK, lockTimeout,
                               nullptr, key);
        if (status < VI_SUCCESS) {
            table.close(handle);
            if (!table.isResourceManager(sesn))
                return failurereason::fail(VI_ERROR_INV_SESSION, nullptr, "the resource manager was closed");
            return status;
        }
        *vi = handle;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC viClose(ViObject vi)
{
    return guarded(vi, [&] {
        FindLists &lists = FindLists::instance();
        if (lists.close(vi))
            return VI_SUCCESS;
        SessionTable &table = SessionTable::instance();
        if (table.isResourceManager(vi))
            lists.closeAllOf(vi);
        return table.close(vi);
    });
}

ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value)
{
    return guarded(vi, [&] {
        const auto session = SessionTable::instance().instrument(vi);
        if (session)
            return session->setAttribute(attr, value);
        if (SessionTable::instance().isResourceManager(vi)) {
            char ignored[VI_FIND_BUFLEN];
            return getManagerAttribute(attr, ignored) >= VI_SUCCESS ? VI_ERROR_ATTR_READONLY
                                                                    : VI_ERROR_NSUP_ATTR;
        }
        return FindLists::instance().isFindList(vi) ? VI_ERROR_NSUP_ATTR : VI_ERROR_INV_OBJECT;
    });
}

ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attr, void *value)
{
    return guarded(vi, [&] {
        const auto session = SessionTable::instance().instrument(vi);
        if (session)
            return session->getAttribute(attr, value);
        if (SessionTable::instance().isResourceManager(vi))
            return getManagerAttribute(attr, value);
        return FindLists::instance().isFindList(vi) ? VI_ERROR_NSUP_ATTR : VI_ERROR_INV_OBJECT;
    });
}

ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size)
{
    return guarded(vi, [&] {
        const auto session = SessionTable::instance().instrument(vi);
        return session ? session->setBuffer(mask, size) : notAnInstrument(vi);
    });
}

ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 retCount)
{
    ViUInt32 stored = 0;
    const ViStatus status = guarded(vi, [&] {
        const SessionTable::Held held = SessionTable::instance().hold(vi);
        return held ? held->read(held.hold, buf, count, stored) : notAnInstrument(vi);
    });
    if (retCount)
        *retCount = stored;
    return status;
}

ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount)
{
    ViUInt32 sent = 0;
    const ViStatus status = guarded(vi, [&] {
        const SessionTable::Held held = SessionTable::instance().hold(vi);
        return held ? held->write(held.hold, buf, count, sent) : notAnInstrument(vi);
    });
    if (retCount)
        *retCount = sent;
    return status;
}

ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar desc[])
{
    if (!desc)
        return VI_ERROR_USER_BUF;
    // The caller's buffer holds 256 characters; a long reason is cut short.
    constexpr std::size_t DescriptionSize = 256;
    std::size_t used = 0;
    const auto append = [&](const char *text) {
        while (*text && used + 1 < DescriptionSize)
            desc[used++] = *text++;
        desc[used] = '\0';
    };
    desc[0] = '\0';
    const StatusDescription *known = describeStatus(status);
    if (known) {
        append(known->name);
        append(" (");
        append(known->text);
        append(")");
    } else {
        char unknown[32];
        std::snprintf(unknown, sizeof unknown, "Unknown status 0x%08lX",
                      static_cast<unsigned long>(static_cast<ViUInt32>(status)));
        append(unknown);
    }
    char reason[DescriptionSize];
    if (failurereason::reasonFor(vi, status, reason, sizeof reason)) {
        append(": ");
        append(reason);
    }
    return known ? VI_SUCCESS : VI_WARN_UNKNOWN_STATUS;
}

ViStatus _VI_FUNC viFlush(ViSession vi, ViUInt16 mask)
{
    return onInstrument(vi, [&](InstrumentSession &session) { return session.flush(mask); });
}

ViStatus _VI_FUNC viClear(ViSession vi)
{
    return onInstrument(vi, [&](InstrumentSession &session) { return session.clear(); });
}

ViStatus _VI_FUNC viReadSTB(ViSession vi, ViPUInt16 status)
{
    if (!status)
        return VI_ERROR_INV_PARAMETER;
    return onInstrument(vi, [&](InstrumentSession &session) { return session.readStatusByte(*status); });
}

ViStatus _VI_FUNC viAssertTrigger(ViSession vi, ViUInt16 protocol)
{
    return onInstrument(vi, [&](InstrumentSession &session) { return session.assertTrigger(protocol); });
}

ViStatus _VI_FUNC viGpibControlREN(ViSession vi, ViUInt16 mode)
{
    return onInstrument(vi, [&](InstrumentSession &session) { return session.remoteLocal(mode); });
}

ViStatus _VI_FUNC viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey,
                         ViChar accessKey[])
{
    return onInstrument(vi, [&](InstrumentSession &session) {
        return session.lock(lockType, timeout, requestedKey, accessKey);
    });
}

ViStatus _VI_FUNC viUnlock(ViSession vi)
{
    return onInstrument(vi, [&](InstrumentSession &session) { return session.unlock(); });
}

} // extern "C"
