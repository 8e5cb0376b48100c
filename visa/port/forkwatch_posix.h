// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_FORKWATCH_POSIX_H
#define VISACOMM_VISA_FORKWATCH_POSIX_H

#include <atomic>

namespace visacomm::visa {

// How many forks made this process from the one that first watched for
// them: a descriptor opened at another count was opened by an ancestor,
// whose modes and wake-ups a child must leave alone. Read on every call,
// so it is one load.
extern std::atomic<unsigned> forkGeneration;

// Starts the count, once per process, at the first open; false when the
// system refuses. Two threads that start it at once count each fork
// twice, which tells a child from its parent all the same.
bool watchForks();

} // namespace visacomm::visa

#endif
