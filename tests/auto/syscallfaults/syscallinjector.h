// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TEST_SYSCALLINJECTOR_H
#define VISACOMM_TEST_SYSCALLINJECTOR_H

#include <map>
#include <string>
#include <vector>

// Makes chosen system calls of the serial layer fail. The test is linked
// with the linker's --wrap for every call the layer makes to the system,
// so each of them passes through here first; calls made inside the C
// library itself do not.
//
// Calls are named as the layer makes them: "read", "tcsetattr", and
// "ioctl(FIONREAD)" for an ioctl, by its request.
//
// Only calls on the thread that armed the injector are counted or failed,
// so the simulated instrument on its own thread runs untouched.
namespace syscallinjector {

enum class Way {
    Fail,  // returns the failure at once, without making the call
    Short, // read or write: moves a single byte
};

struct Fault
{
    std::string call;
    int occurrence = 1; // the Nth call of this name since arming, from 1
    Way way = Way::Fail;
    int error = 0;
};

// Arms the faults on this thread and starts counting its calls afresh.
void arm(const std::vector<Fault> &faults);
// Stops injecting; returns how often each call was made while armed.
std::map<std::string, int> disarm();
// Whether every armed fault has been injected since arm().
bool allFired();
// The receive time-out (SO_RCVTIMEO) this thread last set on a socket
// since arm(), in ms; -1 when it set none.
long lastReceiveTimeoutMs();

} // namespace syscallinjector

#endif
