// SPDX-License-Identifier: MIT
// Linux files every registered character device under /sys/dev/char,
// with a link to the class it belongs to.
#include "deviceclass.h"

#include <cstring>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace visacomm::visa {

namespace {

char *appendDecimal(char *out, unsigned value)
{
    char digits[10];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (count)
        *out++ = digits[--count];
    return out;
}

} // namespace

bool knownNotTerminal(dev_t device, std::string &className)
{
    // Formatted by hand: snprintf would be a third of what opening costs
    // in user space.
    char path[64] = "/sys/dev/char/";
    char *end = path + std::strlen(path);
    end = appendDecimal(end, major(device));
    *end++ = ':';
    end = appendDecimal(end, minor(device));
    std::memcpy(end, "/subsystem", sizeof "/subsystem");
    char target[256];
    const ssize_t length = ::readlink(path, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    const char *slash = std::strrchr(target, '/');
    className = slash ? slash + 1 : target;
    return className != "tty";
}

} // namespace visacomm::visa
