// SPDX-License-Identifier: MIT
// The resource manager's look-ups: finding the machine's serial resources
// and taking resource names apart, with the parser viOpen uses.
#include "findlists.h"
#include "guardedcall.h"
#include "portscan.h"
#include "resourcename.h"
#include "resourcepattern.h"

#include <visa.h>

#include <cstring>
#include <string>
#include <vector>

using visacomm::visa::FindLists;
using visacomm::visa::findSerialResources;
using visacomm::visa::guarded;
using visacomm::visa::LanInstrumentResource;
using visacomm::visa::namesLanInstrument;
using visacomm::visa::namesSocketResource;
using visacomm::visa::parseLanInstrument;
using visacomm::visa::parseSerialResource;
using visacomm::visa::parseSocketResource;
using visacomm::visa::ResourcePattern;
using visacomm::visa::SerialResource;
using visacomm::visa::serialScanRoot;
using visacomm::visa::SessionTable;
using visacomm::visa::SocketResource;

namespace {

// Copies at most VI_FIND_BUFLEN - 1 characters and then writes the terminator, so out must have
// room for VI_FIND_BUFLEN characters. With the standard's 256, a 300-character name is cut to 255
// without any sign to the caller, and a 10-character one writes 11 bytes.
void copyName(const std::string &name, ViChar *out)
{
    const std::size_t length = std::min<std::size_t>(name.size(), VI_FIND_BUFLEN - 1);
    std::memcpy(out, name.data(), length);
    out[length] = '\0';
}


// What viParseRsrcEx gives back of a name, where the caller asked for it.
ViStatus putParsed(ViUInt16 type, ViUInt16 board, const char *resourceClass, const std::string &canonical,
                   ViPUInt16 intfType, ViPUInt16 intfNum, ViChar rsrcClass[], ViChar expandedUnaliasedName[],
                   ViChar aliasIfExists[])
{
    // Each output is optional, and a null pointer just skips it. Callers get here only once a
    // parser has succeeded, so a rejected name leaves the caller's variables as they were.
    if (intfType)
        *intfType = type;
    if (intfNum)
        *intfNum = board;
    if (rsrcClass)
        copyName(resourceClass, rsrcClass);
    if (expandedUnaliasedName)
        copyName(canonical, expandedUnaliasedName);
    if (aliasIfExists)
        aliasIfExists[0] = '\0'; // this VISA keeps no aliases
    return VI_SUCCESS;
}

} // namespace

extern "C" {

ViStatus _VI_FUNC viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList findList, ViPUInt32 retCount,
                             ViChar desc[])
{
    // Cleared ahead of the guarded call, so that every failure, an exception included, leaves a
    // null list and a zero count.
    if (findList)
        *findList = VI_NULL;
    if (retCount)
        *retCount = 0;
    return guarded(sesn, [&] {
        // An open instrument session is a valid handle of the wrong kind and gets
        // VI_ERROR_NSUP_OPER; a handle that is neither kind gets VI_ERROR_INV_SESSION.
        if (!SessionTable::instance().isResourceManager(sesn))
            return SessionTable::instance().instrument(sesn) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_SESSION;
        // Compiled before the scan, so a bad expression is reported without looking for ports.
        ResourcePattern pattern;
        ViStatus status = pattern.compile(expr);
        if (status < VI_SUCCESS)
            return status;
        std::vector<std::string> found;
        for (std::string &name : findSerialResources(serialScanRoot())) {
            if (pattern.matches(name))
                found.push_back(std::move(name));
        }
        // No match is an error rather than an empty list, which also makes front() below valid.
        if (found.empty())
            return VI_ERROR_RSRC_NFOUND;
        if (desc)
            copyName(found.front(), desc);
        // Counted now because found is given up to the list below and its size can't be relied on
        // afterwards.
        const ViUInt32 count = static_cast<ViUInt32>(found.size());
        if (findList) {
            status = FindLists::instance().add(sesn, std::move(found), *findList);
            if (status < VI_SUCCESS)
                return status;
        }
        // Set last: if adding the list fails, the count stays 0, although desc already holds the
        // first name.
        if (retCount)
            *retCount = count;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC viFindNext(ViFindList findList, ViChar desc[])
{
    // Guarded under the list's own handle, so a failure's reason is filed there and not under the
    // session that made the list.
    return guarded(findList, [&] {
        std::string name;
        const ViStatus status = FindLists::instance().next(findList, name);
        // On failure desc keeps what it held before.
        if (status >= VI_SUCCESS && desc)
            copyName(name, desc);
        return status;
    });
}

ViStatus _VI_FUNC viParseRsrcEx(ViSession sesn, ViConstRsrc name, ViPUInt16 intfType, ViPUInt16 intfNum,
                                ViChar rsrcClass[], ViChar expandedUnaliasedName[], ViChar aliasIfExists[])
{
    return guarded(sesn, [&] {
        // Unlike viFindRsrc, this gives an instrument session the same error as an unknown handle.
        if (!SessionTable::instance().isResourceManager(sesn))
            return VI_ERROR_INV_SESSION;
        // The name's form picks one parser, and that parser's error is final. Serial comes last
        // without a test, so a name neither check claims gets the serial parser's verdict.
        if (namesSocketResource(name)) {
            SocketResource resource;
            const ViStatus status = parseSocketResource(name, resource);
            if (status < VI_SUCCESS)
                return status;
            return putParsed(VI_INTF_TCPIP, resource.board, "SOCKET", resource.canonicalName, intfType,
                             intfNum, rsrcClass, expandedUnaliasedName, aliasIfExists);
        }
        if (namesLanInstrument(name)) {
            LanInstrumentResource resource;
            const ViStatus status = parseLanInstrument(name, resource);
            if (status < VI_SUCCESS)
                return status;
            return putParsed(VI_INTF_TCPIP, resource.board, "INSTR", resource.canonicalName, intfType,
                             intfNum, rsrcClass, expandedUnaliasedName, aliasIfExists);
        }
        SerialResource resource;
        const ViStatus status = parseSerialResource(name, resource);
        if (status < VI_SUCCESS)
            return status;
        return putParsed(VI_INTF_ASRL, resource.board, "INSTR", resource.expandedName, intfType, intfNum,
                         rsrcClass, expandedUnaliasedName, aliasIfExists);
    });
}

ViStatus _VI_FUNC viParseRsrc(ViSession sesn, ViConstRsrc name, ViPUInt16 intfType, ViPUInt16 intfNum)
{
    // Needs no guard of its own, since viParseRsrcEx already runs under one.
    return viParseRsrcEx(sesn, name, intfType, intfNum, nullptr, nullptr, nullptr);
}

} // extern "C"
