// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_SHAREDPORT_H
#define VISACOMM_VISA_SHAREDPORT_H

#include "deadline.h"
#include "serialport.h"

#include <visa.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace visacomm::visa {

// What the sessions of one port in this process share beside the device:
// whose call runs on it. Every session of the port holds it; the last one
// to let it go lets the port go.
class SharedPort
{
public:
    // A SerialPort for a new session on the device path names: joined to
    // the port when a session of this process has it open by any name,
    // else opened and put at defaults. first says which.
    static ViStatus attach(const std::string &path, const LineSettings &defaults,
                           std::unique_ptr<SerialPort> &port, std::shared_ptr<SharedPort> &shared,
                           bool &first);

    // Waits until no other call runs on the port, at most until the
    // deadline and not once closing is set; a call of one session at a
    // time, so a write or read is never torn. No system call when the
    // port is free.
    ViStatus beginCall(const std::atomic<bool> &closing, const Deadline &deadline);
    void endCall();
    // Wakes every wait, so a session being closed sees closing at once.
    void wakeWaiters();

    // The break the line holds, as set by any session; under a call.
    bool breakOn = false;

    SharedPort(const PortIdentity &identity, std::shared_ptr<SerialPort::Device> device);
    ~SharedPort();
    SharedPort(const SharedPort &) = delete;
    SharedPort &operator=(const SharedPort &) = delete;

private:
    const PortIdentity m_identity;
    // For sessions that join; the device itself stays with the SerialPorts.
    std::weak_ptr<SerialPort::Device> m_device;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_busy = false;
};

} // namespace visacomm::visa

#endif
