// SPDX-License-Identifier: MIT
// Linux files every registered character device under /sys/dev/char,
// with a link to the class it belongs to.
#include "deviceclass.h"

#include <cstdio>
#include <cstring>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace visacomm::visa {

bool knownNotTerminal(dev_t device, std::string &className)
{
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/subsystem", major(device), minor(device));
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
