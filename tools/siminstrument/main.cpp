// SPDX-License-Identifier: MIT
// Runs the simulated instrument until interrupted, after printing the
// resource name to open it by. After a hang-up (HANGUP, STALLHANGUP) it
// comes back on a new pseudo-terminal, as an instrument unplugged and
// plugged in again, and prints the new name.
//   visacomm-siminstrument --link PATH
// also shows the pseudo-terminal at PATH, a symbolic link that follows it
// to the next one after a hang-up, and names that in the resource name.
//   visacomm-siminstrument --tcp [ADDRESS]
// listens on a free TCP port of ADDRESS (127.0.0.1, or ::1) instead, and
// prints TCPIP::ADDRESS::PORT::SOCKET; each connection is served on its own.
//   visacomm-siminstrument --vxi11 [ADDRESS]
// serves VXI-11 on ADDRESS (127.0.0.1 or another IPv4 one), registered with
// the portmapper (rpcbind) there, and prints TCPIP::ADDRESS::INSTR.
// Started with a pipe as its standard input, it also ends when that pipe
// closes: a test that starts it and dies leaves nothing behind.
#include "siminstrument.h"
#ifdef VISACOMM_SIMINSTRUMENT_VXI11
#include "vxi11instrument.h"
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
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

// Started with a pipe as its standard input, a SIGTERM when it closes.
void endWithInput()
{
    struct stat input;
    if (fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode)) {
        const pthread_t mainThread = pthread_self();
        std::thread([mainThread] {
            char ignored[64];
            while (read(STDIN_FILENO, ignored, sizeof ignored) > 0) { }
            pthread_kill(mainThread, SIGTERM);
        }).detach();
    }
}

} // namespace

int main(int argc, char **argv)
{
    const bool overTcp = argc >= 2 && std::strcmp(argv[1], "--tcp") == 0;
    const bool linked = argc == 3 && std::strcmp(argv[1], "--link") == 0;
#ifdef VISACOMM_SIMINSTRUMENT_VXI11
    const bool overVxi11 = argc >= 2 && std::strcmp(argv[1], "--vxi11") == 0;
    const char usage[] =
        "usage: visacomm-siminstrument [--link PATH | --tcp [ADDRESS] | --vxi11 [ADDRESS]]\n";
#else
    const bool overVxi11 = false;
    const char usage[] = "usage: visacomm-siminstrument [--link PATH | --tcp [ADDRESS]]\n";
#endif
    if ((argc >= 2 && !overTcp && !linked && !overVxi11) || argc > 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    sigset_t awaited;
    sigemptyset(&awaited);
    sigaddset(&awaited, SIGINT);
    sigaddset(&awaited, SIGTERM);
    sigaddset(&awaited, SIGHUP);
    sigaddset(&awaited, HungUp);
    // Blocked before the serving thread starts, so only sigwaitinfo sees them.
    pthread_sigmask(SIG_BLOCK, &awaited, nullptr);

    if (overTcp) {
        SimulatedSocketInstrument listening;
        std::string error;
        if (!listening.start(&error, argc == 3 ? argv[2] : "127.0.0.1")) {
            std::fprintf(stderr, "visacomm-siminstrument: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", listening.resourceName().c_str());
        std::fflush(stdout);
        endWithInput();
        siginfo_t received{};
        while (sigwaitinfo(&awaited, &received) < 0 || received.si_signo == HungUp) { }
        listening.stop();
        return 0;
    }
#ifdef VISACOMM_SIMINSTRUMENT_VXI11
    if (overVxi11) {
        SimulatedVxi11Instrument served;
        std::string error;
        if (!served.start(&error, argc == 3 ? argv[2] : "127.0.0.1")) {
            std::fprintf(stderr, "visacomm-siminstrument: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", served.resourceName().c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "visacomm-siminstrument: core channel on port %u, abort channel on port %u\n",
                     served.corePort(), served.abortPort());
        endWithInput();
        siginfo_t received{};
        while (sigwaitinfo(&awaited, &received) < 0 || received.si_signo == HungUp) { }
        served.stop();
        return 0;
    }
#endif

    SimulatedInstrument instrument;
    if (linked)
        instrument.setLinkPath(argv[2]);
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
