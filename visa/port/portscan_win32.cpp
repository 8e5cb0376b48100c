// SPDX-License-Identifier: MIT
#include "portscan.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace visacomm::visa {

namespace {

// COM<n> -> n, or 0 for any other name.
unsigned long comNumber(const char *name, DWORD length)
{
    if (length < 4 || (name[0] != 'C' && name[0] != 'c') || (name[1] != 'O' && name[1] != 'o')
        || (name[2] != 'M' && name[2] != 'm'))
        return 0;
    unsigned long number = 0;
    for (DWORD i = 3; i < length && name[i] != '\0'; ++i) {
        if (name[i] < '0' || name[i] > '9' || number > 0xFFFFFFFUL)
            return 0;
        number = number * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    return number;
}

} // namespace

std::vector<std::string> findSerialResources(const std::string &root)
{
    // The serial drivers enter each port they serve in the device map, its
    // COM name as the value's data; reading the map opens no port.
    const bool system = root == "/";
    HKEY map = nullptr;
    if (RegOpenKeyExA(system ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                      system ? "HARDWARE\\DEVICEMAP\\SERIALCOMM" : root.c_str(), 0, KEY_QUERY_VALUE, &map)
        != ERROR_SUCCESS)
        return {};
    std::vector<unsigned long> numbers;
    for (DWORD index = 0;; ++index) {
        char valueName[256];
        DWORD valueNameLength = sizeof valueName;
        char data[64];
        DWORD dataLength = sizeof data - 1;
        DWORD type = 0;
        const LONG result = RegEnumValueA(map, index, valueName, &valueNameLength, nullptr, &type,
                                          reinterpret_cast<BYTE *>(data), &dataLength);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue; // a value too long for a COM name is none
        data[dataLength] = '\0';
        if (const unsigned long number = comNumber(data, dataLength))
            numbers.push_back(number);
    }
    RegCloseKey(map);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<std::string> names;
    for (unsigned long number : numbers)
        names.push_back("ASRL" + std::to_string(number) + "::INSTR");
    return names;
}

} // namespace visacomm::visa
