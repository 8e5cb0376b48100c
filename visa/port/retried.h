// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_RETRIED_H
#define VISACOMM_VISA_RETRIED_H

#include <cerrno>
#include <time.h>

namespace visacomm::visa {

// Makes a system call that returns -1 on failure again while it is
// interrupted, and for a short while (about 100 ms) while it would block:
// neither did anything. Returns the last result, errno as that call left it.
template<typename Call>
int retried(Call call)
{
    constexpr int BusyTries = 100;
    for (int busy = 0;; ++busy) {
        const int result = call();
        if (result != -1 || (errno != EINTR && (errno != EAGAIN || busy >= BusyTries)))
            return result;
        if (errno == EAGAIN) {
            const timespec pause = {0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

} // namespace visacomm::visa

#endif
