// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_WAKEUP_POSIX_H
#define VISACOMM_VISA_WAKEUP_POSIX_H

namespace visacomm::visa {

// The descriptor a port's interrupt() makes readable, to end a wait from
// another thread: an eventfd (writer is the same descriptor), or a pipe's
// two ends where there is none. -1 with errno where none can be had.
int makeWakeDescriptor(int &writer);
void closeWakeDescriptor(int wake, int writer);

} // namespace visacomm::visa

#endif
