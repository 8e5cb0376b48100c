// SPDX-License-Identifier: MIT
// Runs the simulated instrument until interrupted, after printing the
// resource name to open it by.
#include "siminstrument.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>

int main()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // Blocked before the serving thread starts, so only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    SimulatedInstrument instrument;
    std::string error;
    if (!instrument.start(&error)) {
        std::fprintf(stderr, "visacomm-siminstrument: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", instrument.resourceName().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    instrument.stop();
    return 0;
}
