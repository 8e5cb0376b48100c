// SPDX-License-Identifier: MIT
#include "resourcename.h"

#include <cstring>
#include <string_view>

namespace visacomm::visa {

namespace {

// Only text is raised to upper case, so prefix must be given in capitals; a lower-case letter in
// it would never match.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Names of the other VISA interfaces: well-formed, but nothing here serves them.
bool namesOtherInterface(std::string_view name)
{
    // The first type that matches decides, so GPIB-VXI has to precede GPIB: tried as GPIB,
    // "GPIB-VXI0::" would leave "-VXI0::" and be rejected. What follows the type must be a digit
    // or ::, so "USB0" counts and "USBX" doesn't.
    for (std::string_view type : {"GPIB-VXI", "GPIB", "VXI", "TCPIP", "USB", "PXI"}) {
        if (!startsWithNoCase(name, type))
            continue;
        const std::string_view rest = name.substr(type.size());
        return !rest.empty() && (isDigit(rest.front()) || rest.substr(0, 2) == "::");
    }
    return false;
}

} // namespace

ViStatus parseSerialResourceName(const char *name, std::string &devicePath)
{
    SerialResource resource;
    const ViStatus status = parseSerialResource(name, resource);
    // devicePath is left untouched when the name is refused.
    if (status >= VI_SUCCESS)
        devicePath = std::move(resource.devicePath);
    return status;
}

ViStatus parseSerialResource(const char *name, SerialResource &resource)
{
    if (!name)
        return VI_ERROR_INV_RSRC_NAME;
    const std::string_view full(name, std::strlen(name));
    if (!startsWithNoCase(full, "ASRL"))
        return namesOtherInterface(full) ? VI_ERROR_RSRC_NFOUND : VI_ERROR_INV_RSRC_NAME;

    std::string_view board = full.substr(4);
    // The class follows the last ::, as a path may hold :: of its own (udev
    // keeps the colons of a serial number in /dev/serial/by-id).
    const std::size_t separator = board.rfind("::");
    if (separator != std::string_view::npos) {
        const std::string_view resourceClass = board.substr(separator + 2);
        // The length test is needed because the prefix test alone would accept "INSTRX". A path
        // holding :: but lacking the final ::INSTR fails here too, its own last part being taken
        // for the class.
        if (resourceClass.size() != 5 || !startsWithNoCase(resourceClass, "INSTR"))
            return VI_ERROR_INV_RSRC_NAME;
        board = board.substr(0, separator);
    }
    if (board.empty())
        return VI_ERROR_INV_RSRC_NAME;

    // Paths are copied with their case unchanged, and whether the device exists isn't tested.
    if (board.front() == '/') {
        resource.devicePath.assign(board);
        resource.board = 0;
        resource.expandedName = "ASRL" + std::string(board) + "::INSTR";
        return VI_SUCCESS;
    }

    unsigned long long number = 0;
    for (char c : board) {
        if (!isDigit(c))
            return VI_ERROR_INV_RSRC_NAME;
        number = number * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit keeps number far below the 64-bit limit, however many digits
        // follow. Leading zeros are harmless: "007" gives 7.
        if (number > 0xFFFFFFFFULL)
            return VI_ERROR_RSRC_NFOUND; // well-formed, but no system has that many ports
    }
    // Boards count from 1, and zero would wrap in the subtraction below.
    if (number == 0)
        return VI_ERROR_INV_RSRC_NAME;
#ifdef _WIN32
    // The device namespace's name, which COM10 and above need.
    resource.devicePath = "\\\\.\\COM" + std::to_string(number);
#else
    // ASRL1 becomes /dev/ttyS0.
    resource.devicePath = "/dev/ttyS" + std::to_string(number - 1);
#endif
    // VISA's interface number is 16 bits wide; a larger board still opens.
    resource.board = number <= 0xFFFF ? static_cast<ViUInt16>(number) : 0;
    // Built from the number rather than the text, so "asrl01" expands to "ASRL1::INSTR".
    resource.expandedName = "ASRL" + std::to_string(number) + "::INSTR";
    return VI_SUCCESS;
}

namespace {

constexpr std::string_view SocketPrefix = "TCPIP";
constexpr std::string_view SocketClass = "::SOCKET";

bool endsWithNoCase(std::string_view text, std::string_view suffix)
{
    // The size test must come first, as the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && startsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool hostNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == '.' || c == '_';
}

bool hexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An IPv4 address in dotted decimal, as it may end an IPv6 one: four
// numbers of 0 to 255 without leading zeros.
bool dottedQuad(std::string_view text)
{
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.')
                return false;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && digits < 4 && isDigit(text[digits]))
            value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text.front() == '0'))
            return false;
        text.remove_prefix(digits);
    }
    return text.empty();
}

// Groups of one to four hex digits, each after a single colon but the
// first; the last may be a dotted quad where tailAllowed, counting two.
// An empty run has no group.
bool hexGroups(std::string_view text, bool tailAllowed, int &groups)
{
    groups = 0;
    if (text.empty())
        return true;
    for (;;) {
        const std::size_t colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && tailAllowed && group.find('.') != std::string_view::npos) {
            groups += 2;
            return dottedQuad(group);
        }
        if (group.empty() || group.size() > 4)
            return false;
        for (char c : group) {
            if (!hexDigit(c))
                return false;
        }
        ++groups;
        if (colon == std::string_view::npos)
            return true;
        text.remove_prefix(colon + 1);
    }
}

// An IPv6 address in text (without zone): eight groups, or fewer around
// the one "::" that stands for at least one group of zeros.
bool ipv6Address(std::string_view text)
{
    const std::size_t gap = text.find("::");
    int head = 0;
    int tail = 0;
    if (gap == std::string_view::npos)
        return hexGroups(text, true, head) && head == 8;
    if (text.find("::", gap + 1) != std::string_view::npos)
        return false;
    return hexGroups(text.substr(0, gap), false, head) && hexGroups(text.substr(gap + 2), true, tail)
        && head + tail <= 7;
}

// A host as a resource name gives it: a name, an IPv4 address, or an IPv6
// address in brackets, where an interface may follow a link-local
// address (fe80::1%eth0).
bool validHost(std::string_view host)
{
    if (host.empty())
        return false;
    if (host.front() != '[') {
        for (char c : host) {
            if (!hostNameCharacter(c))
                return false;
        }
        return true;
    }
    if (host.size() < 3 || host.back() != ']')
        return false;
    host = host.substr(1, host.size() - 2);
    const std::size_t zone = host.find('%');
    if (!ipv6Address(host.substr(0, zone)))
        return false;
    if (zone == std::string_view::npos)
        return true;
    const std::string_view interface = host.substr(zone + 1);
    if (interface.empty())
        return false;
    for (char c : interface) {
        if (!hostNameCharacter(c))
            return false;
    }
    return true;
}

// The board number after TCPIP, up to the first ::; false where there is
// no :: or the number is too large.
bool splitBoard(std::string_view afterPrefix, ViUInt16 &board, std::string_view &rest)
{
    const std::size_t boardEnd = afterPrefix.find("::");
    if (boardEnd == std::string_view::npos)
        return false;
    unsigned long number = 0;
    for (char c : afterPrefix.substr(0, boardEnd)) {
        if (!isDigit(c))
            return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
        if (number > 0xFFFF)
            return false;
    }
    board = static_cast<ViUInt16>(number);
    rest = afterPrefix.substr(boardEnd + 2);
    return true;
}

} // namespace

bool namesSocketResource(const char *name)
{
    if (!name)
        return false;
    const std::string_view full(name, std::strlen(name));
    if (!startsWithNoCase(full, SocketPrefix) || !endsWithNoCase(full, SocketClass))
        return false;
    // Skips the board's digits, if there are any, and requires :: next: "TCPIP0::" and "TCPIP::"
    // pass, "TCPIPX::" doesn't. Host and port are left to parseSocketResource().
    const std::size_t afterBoard = full.find_first_not_of("0123456789", SocketPrefix.size());
    return afterBoard != std::string_view::npos && full.substr(afterBoard, 2) == "::";
}

ViStatus parseSocketResource(const char *name, SocketResource &resource)
{
    if (!namesSocketResource(name))
        return VI_ERROR_INV_RSRC_NAME;
    const std::string_view full(name, std::strlen(name));
    std::string_view rest =
        full.substr(SocketPrefix.size(), full.size() - SocketPrefix.size() - SocketClass.size());
    // The separator after the board may be the class's own (TCPIP::SOCKET):
    // then there is neither host nor port.
    ViUInt16 board = 0;
    if (!splitBoard(rest, board, rest))
        return VI_ERROR_INV_RSRC_NAME;
    // The port is the last part; an IPv6 host holds colons of its own, in brackets.
    const std::size_t portStart = rest.rfind("::");
    if (portStart == std::string_view::npos)
        return VI_ERROR_INV_RSRC_NAME;
    std::string_view host = rest.substr(0, portStart);
    const std::string_view port = rest.substr(portStart + 2);
    if (port.empty() || port.size() > 5)
        return VI_ERROR_INV_RSRC_NAME;
    unsigned long number = 0;
    for (char c : port) {
        if (!isDigit(c))
            return VI_ERROR_INV_RSRC_NAME;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number == 0 || number > 0xFFFF)
        return VI_ERROR_INV_RSRC_NAME;
    if (!validHost(host))
        return VI_ERROR_INV_RSRC_NAME;
    const std::string shown(host);
    if (host.front() == '[')
        host = host.substr(1, host.size() - 2);
    resource.host.assign(host);
    resource.port = static_cast<ViUInt16>(number);
    resource.board = board;
    resource.canonicalName =
        "TCPIP" + std::to_string(board) + "::" + shown + "::" + std::to_string(number) + "::SOCKET";
    return VI_SUCCESS;
}

namespace {

constexpr std::string_view InstrumentClass = "::INSTR";

// A LAN device name: instN, gpibN,pad[,sad] behind a gateway (addresses
// 0 to 30), hislipN[,port], or another name an instrument gives itself.
bool validDeviceName(std::string_view device, bool &hislip)
{
    hislip = false;
    if (device.empty())
        return false;
    for (char c : device) {
        if (!hostNameCharacter(c) && c != ',' && c != '[' && c != ']')
            return false;
    }
    const auto numbered = [&](std::string_view prefix) {
        return startsWithNoCase(device, prefix) && device.size() > prefix.size()
            && isDigit(device[prefix.size()]);
    };
    // The numbers after the interface's name, each below limit.
    const auto numbers = [&](std::size_t from, std::size_t most, unsigned long limit) {
        std::size_t count = 0;
        for (std::string_view rest = device.substr(from);; ++count) {
            const std::size_t comma = rest.find(',');
            const std::string_view part = rest.substr(0, comma);
            if (part.empty() || part.size() > 5)
                return false;
            unsigned long value = 0;
            for (char c : part) {
                if (!isDigit(c))
                    return false;
                value = value * 10 + static_cast<unsigned>(c - '0');
            }
            if (count > 0 && value > limit)
                return false;
            if (comma == std::string_view::npos)
                return count < most;
            rest.remove_prefix(comma + 1);
        }
    };
    if (numbered("GPIB"))
        return numbers(4, 3, 30) && device.find(',') != std::string_view::npos;
    if (numbered("HISLIP")) {
        hislip = true;
        return numbers(6, 2, 0xFFFF);
    }
    if (numbered("INST"))
        return numbers(4, 1, 0);
    return device.find(',') == std::string_view::npos;
}

} // namespace

bool namesLanInstrument(const char *name)
{
    if (!name || namesSocketResource(name))
        return false;
    const std::string_view full(name, std::strlen(name));
    if (!startsWithNoCase(full, SocketPrefix))
        return false;
    const std::size_t afterBoard = full.find_first_not_of("0123456789", SocketPrefix.size());
    return afterBoard != std::string_view::npos && full.substr(afterBoard, 2) == "::";
}

ViStatus parseLanInstrument(const char *name, LanInstrumentResource &resource)
{
    if (!namesLanInstrument(name))
        return VI_ERROR_INV_RSRC_NAME;
    std::string_view rest(name, std::strlen(name));
    rest.remove_prefix(SocketPrefix.size());
    if (endsWithNoCase(rest, InstrumentClass))
        rest.remove_suffix(InstrumentClass.size());
    ViUInt16 board = 0;
    if (!splitBoard(rest, board, rest))
        return VI_ERROR_INV_RSRC_NAME;
    // An IPv6 host holds colons of its own, in brackets.
    std::size_t hostEnd = rest.find("::");
    if (!rest.empty() && rest.front() == '[') {
        hostEnd = rest.find(']');
        if (hostEnd == std::string_view::npos)
            return VI_ERROR_INV_RSRC_NAME;
        ++hostEnd;
        if (hostEnd != rest.size() && rest.substr(hostEnd, 2) != "::")
            return VI_ERROR_INV_RSRC_NAME;
    }
    std::string_view host = rest.substr(0, hostEnd);
    std::string_view device = "inst0";
    if (hostEnd != std::string_view::npos && hostEnd < rest.size())
        device = rest.substr(hostEnd + 2);
    bool hislip = false;
    if (!validHost(host) || !validDeviceName(device, hislip))
        return VI_ERROR_INV_RSRC_NAME;
    const std::string shown(host);
    if (host.front() == '[')
        host = host.substr(1, host.size() - 2);
    resource.host.assign(host);
    resource.board = board;
    resource.deviceName.assign(device);
    resource.hislip = hislip;
    resource.canonicalName =
        "TCPIP" + std::to_string(board) + "::" + shown + "::" + resource.deviceName + "::INSTR";
    return VI_SUCCESS;
}

} // namespace visacomm::visa
