// SPDX-License-Identifier: MIT
#include "portscan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace visacomm::visa {

namespace {

// Lists serial ports by walking sysfs under a given root, without opening a device.
// findSerialResources first maps device names to their by-id links, then goes through the tty
// class, drops entries with no device or no UART, and names the rest. Directory entries come back
// sorted, since readdir promises no order, and an unreadable directory counts as empty.
std::vector<std::string> entriesOf(const std::string &directory)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(directory.c_str());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The link itself: a test's tree need not hold what it points at.
bool exists(const std::string &path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// A UART driver's slot with no UART behind it says type 0 (PORT_UNKNOWN).
bool reportsNoUart(const std::string &ttyDirectory)
{
    std::ifstream type(ttyDirectory + "/type");
    long value = -1;
    // A missing or unreadable type file fails the extraction and gives false, so a port without
    // one stays in the list.
    return type >> value && value == 0;
}

std::string baseName(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Device name -> its link under /dev/serial/by-id.
std::map<std::string, std::string> stableNames(const std::string &root)
{
    std::map<std::string, std::string> names;
    const std::string directory = root + "/dev/serial/by-id";
    for (const std::string &link : entriesOf(directory)) {
        char target[4096];
        // readlink adds no terminator, so one byte is kept free for it.
        const ssize_t length = ::readlink((directory + "/" + link).c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        // With two links to one device, emplace keeps the first in sorted order. The stored path
        // leaves root out, as it becomes part of a resource name.
        names.emplace(baseName(target), "/dev/serial/by-id/" + link);
    }
    return names;
}

// ttyS<n> -> n, or -1 for any other name.
long uartNumber(const std::string &name)
{
    if (name.size() <= 4 || name.compare(0, 4, "ttyS") != 0)
        return -1;
    char *end = nullptr;
    errno = 0;
    const long number = std::strtol(name.c_str() + 4, &end, 10);
    // The whole rest must be a number: ttyS12 gives 12, while ttySAC0 stops at the A and gives -1.
    return *end == '\0' && errno == 0 && number >= 0 ? number : -1;
}

} // namespace

std::vector<std::string> findSerialResources(const std::string &root)
{
    // Every path below adds its own leading slash, so "/" becomes empty.
    const std::string base = root == "/" ? std::string() : root;
    const std::string classDirectory = base + "/sys/class/tty";
    std::vector<std::pair<long, std::string>> uarts;
    std::vector<std::string> others;
    const std::map<std::string, std::string> stable = stableNames(base);
    for (const std::string &name : entriesOf(classDirectory)) {
        const std::string ttyDirectory = classDirectory + "/" + name;
        if (!exists(ttyDirectory + "/device") || reportsNoUart(ttyDirectory))
            continue;
        const long number = uartNumber(name);
        if (number >= 0) {
            uarts.emplace_back(number, "ASRL" + std::to_string(number + 1) + "::INSTR");
            continue;
        }
        const auto link = stable.find(name);
        others.push_back("ASRL" + (link != stable.end() ? link->second : "/dev/" + name) + "::INSTR");
    }
    // By number, not name: as text, ttyS10 would come before ttyS2. The others keep the name order
    // of entriesOf.
    std::sort(uarts.begin(), uarts.end());
    std::vector<std::string> names;
    for (auto &uart : uarts)
        names.push_back(std::move(uart.second));
    names.insert(names.end(), others.begin(), others.end());
    return names;
}

} // namespace visacomm::visa
