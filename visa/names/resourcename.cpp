// SPDX-License-Identifier: MIT
#include "resourcename.h"

#include <cstring>
#include <string_view>

namespace visacomm::visa {

namespace {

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
        if (resourceClass.size() != 5 || !startsWithNoCase(resourceClass, "INSTR"))
            return VI_ERROR_INV_RSRC_NAME;
        board = board.substr(0, separator);
    }
    if (board.empty())
        return VI_ERROR_INV_RSRC_NAME;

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
        if (number > 0xFFFFFFFFULL)
            return VI_ERROR_RSRC_NFOUND; // well-formed, but no system has that many ports
    }
    if (number == 0)
        return VI_ERROR_INV_RSRC_NAME;
#ifdef _WIN32
    // The device namespace's name, which COM10 and above need.
    resource.devicePath = "\\\\.\\COM" + std::to_string(number);
#else
    resource.devicePath = "/dev/ttyS" + std::to_string(number - 1);
#endif
    // VISA's interface number is 16 bits wide; a larger board still opens.
    resource.board = number <= 0xFFFF ? static_cast<ViUInt16>(number) : 0;
    resource.expandedName = "ASRL" + std::to_string(number) + "::INSTR";
    return VI_SUCCESS;
}

} // namespace visacomm::visa
