// SPDX-License-Identifier: MIT
// Runs the simulated instrument until interrupted, after printing the
// resource name to open it by. After a hang-up (HANGUP, STALLHANGUP) it
// comes back on a new pseudo-terminal, as an instrument unplugged and
// plugged in again, and prints the new name.
#include "siminstrument.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

namespace {

// What the serving thread sends the main thread after a hang-up.
constexpr int HungUp = SIGUSR1;

bool announce(SimulatedInstrument &instrument, bool started, const std::string &error)
{
    if (!started) {
        std::fprintf(stderr, "visacomm-siminstrument: %s\n", error.c_str());
        return false;
    }
    std::printf("%s\n", instrument.resourceName().c_str());
    std::fflush(stdout);
    return true;
}

} // namespace

int main()
{
    sigset_t awaited;
    sigemptyset(&awaited);
    sigaddset(&awaited, SIGINT);
    sigaddset(&awaited, SIGTERM);
    sigaddset(&awaited, SIGHUP);
    sigaddset(&awaited, HungUp);
    // Blocked before the serving thread starts, so only sigwaitinfo sees them.
    pthread_sigmask(SIG_BLOCK, &awaited, nullptr);

    SimulatedInstrument instrument;
    const pthread_t mainThread = pthread_self();
    instrument.setHangUpHandler([mainThread] { pthread_kill(mainThread, HungUp); });
    std::string error;
    if (!announce(instrument, instrument.start(&error), error))
        return 1;

    for (;;) {
        siginfo_t received{};
        if (sigwaitinfo(&awaited, &received) < 0)
            continue;
        if (received.si_signo != HungUp)
            break;
        // Only the serving thread's word counts: another process's SIGUSR1
        // hung nothing up.
        if (received.si_pid != getpid())
            continue;
        if (!announce(instrument, instrument.restart(&error), "cannot come back after the hang-up: " + error))
            return 1;
    }
    instrument.stop();
    return 0;
}
