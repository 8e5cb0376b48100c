// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_SERIALPORT_H
#define VISACOMM_VISA_SERIALPORT_H

#include "bytesource.h"
#include "cachealigned.h"
#include "deadline.h"

#include <visa.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#ifndef _WIN32
#include "portwait_posix.h"

#include <sys/types.h>
#endif

namespace visacomm::visa {

// Line settings in the standard's own terms.
struct LineSettings
{
    ViUInt32 baud = 9600;
    ViUInt16 dataBits = 8;
    ViUInt16 parity = VI_ASRL_PAR_NONE;
    ViUInt16 stopBits = VI_ASRL_STOP_ONE;
    ViUInt16 flowControl = VI_ASRL_FLOW_NONE;
    ViUInt8 xonChar = 0x11;
    ViUInt8 xoffChar = 0x13;
};

// The device a name resolves to, links followed: every name of one device
// (its node, a link to it, a board number) has the same identity. On
// Windows it is the COM port's number.
struct PortIdentity
{
#ifdef _WIN32
    unsigned long device = 0;
#else
    dev_t device = 0;
#endif
};

// The modem lines a serial port has.
enum class ModemLine { Dtr, Rts, Cts, Dsr, Dcd, Ri };

// The layer's one door to the operating system: one session's way to an
// open serial device, which the sessions of a process may share (join()),
// each with a wake-up of its own. Every failure comes back as a VISA status, with the system's reason
// recorded (failurereason.h); interrupted and would-block calls are
// retried, and no call waits past its deadline or past interrupt().
// Aligned to a cache line: a read writes to it, and must not slow a call on
// another port whose data would share the line.
class alignas(64) SerialPort final : public ByteSource
{
public:
    // Whether path names a terminal device that open() may try, and which.
    // Only a character device is opened, and on Linux only one that sysfs
    // does not list as something other than a terminal. On Windows, path
    // must be \\.\COM<n>, and its identity is n.
    static ViStatus identify(const std::string &path, PortIdentity &identity);
    // Opens the terminal device identify() found at path for this process
    // alone: not as a controlling terminal, not inherited by child
    // programs, without waiting for modem lines; then discards whatever
    // input was waiting from before. A device sysfs does not list (a
    // pseudo-terminal) must answer as a terminal once open, or is closed
    // again untouched. A port held by another process (or an open of it
    // that did not join) is VI_ERROR_RSRC_BUSY, and the refused attempt
    // leaves the holder's exclusive mode in place. A USB adapter's driver
    // is asked for low latency while the port is open. What interrupt()
    // needs is made first: without it the port is not opened at all. On
    // Windows a COM port, opened without sharing for overlapped I/O; one
    // another program holds is VI_ERROR_RSRC_BUSY.
    static ViStatus open(const std::string &path, const PortIdentity &identity,
                         std::unique_ptr<SerialPort> &port);
    // The open device, shared by every SerialPort that joined it; the
    // device is let go with the last of them.
    struct Device;
    const std::shared_ptr<Device> &device() const { return m_device; }
    // Another SerialPort on an open device, with a wake-up of its own:
    // interrupt() on one wakes only its own calls. Nothing on the device
    // changes, waiting input included. VI_ERROR_INV_OBJECT for a device
    // that a parent process opened, and on Windows for one that no longer
    // answers (a USB adapter pulled): the caller opens the port afresh.
    static ViStatus join(const std::shared_ptr<Device> &device, std::unique_ptr<SerialPort> &port);
    // The port belongs to the process that opened it. In a child made by
    // fork every call on it fails with VI_ERROR_INV_OBJECT, and destroying
    // it lets only the child's own descriptors go: the port's modes and the
    // parent's wake-up stay as they are. (Windows has no fork: never.)
    bool inherited() const;
    ~SerialPort();
    static void *operator new(std::size_t size) { return allocateCacheAligned(size); }
    static void *operator new(std::size_t size, std::align_val_t) { return allocateCacheAligned(size); }
    static void operator delete(void *memory) noexcept { freeCacheAligned(memory); }
    static void operator delete(void *memory, std::align_val_t) noexcept { freeCacheAligned(memory); }

    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Puts the line in raw mode with these settings and reads them back;
    // settings the line already holds cost no system call.
    // VI_ERROR_NSUP_ATTR_STATE when the device does not take them all; the
    // line may then hold part of them, for the caller to put back.
    ViStatus apply(const LineSettings &settings);
    // The settings the line holds, shared by all who joined the device.
    const LineSettings &settings() const;

    // Waits until the deadline for at least one byte (ByteSource).
    ViStatus receive(ViByte *buffer, std::size_t max, std::size_t &got, const Deadline &deadline) override;

    // Sends all count bytes by the deadline; sent is how many went out.
    ViStatus send(const ViByte *bytes, std::size_t count, std::size_t &sent, const Deadline &deadline);

    // Bytes the system holds for reading.
    ViStatus pending(ViUInt32 &count) const;

    // Wakes every call waiting on this port, and fails every later one, with
    // VI_ERROR_ABORT. Safe from any thread, beside a call in progress.
    void interrupt();

    // Drops what waits in the system's receive and/or transmit queue.
    ViStatus discard(bool input, bool output);
    // Waits until what was written has left, at most until the deadline.
    // On Windows: until the transmitter is empty (EV_TXEMPTY) and one
    // character time more.
    ViStatus drain(const Deadline &deadline);
    // Suspends transmission as a received XOFF does (allowed false), or
    // resumes it; a write meanwhile waits as for a full queue.
    ViStatus allowTransmit(bool allowed);
    // VI_ERROR_NSUP_OPER where the device has no modem lines (a
    // pseudo-terminal).
    ViStatus modemLine(ModemLine line, bool &asserted) const;
    ViStatus setModemLine(ModemLine line, bool asserted);
    ViStatus setBreak(bool on);

private:
    ViStatus failure(ViStatus status, const char *call, int error) const;
    ViStatus closedFailure() const;    // VI_ERROR_ABORT: the session was closed meanwhile
    ViStatus lineLostFailure() const;  // VI_ERROR_IO: the far end hung up
    ViStatus inheritedFailure() const; // VI_ERROR_INV_OBJECT: a child's copy
#ifdef _WIN32
    // Each back end keeps its own members: the Win32 one in this section,
    // the POSIX one in the next.
    SerialPort(std::shared_ptr<Device> device, void *wake);
    ViStatus waitFor(void *operation, const Deadline &deadline, unsigned long &transferred);
    // drain()'s wait: for EV_TXEMPTY, or for the queue's length where the
    // driver has no such event.
    ViStatus awaitTransmitterEmpty(const Deadline &deadline);
    ViStatus awaitQueueEmpty(const Deadline &deadline);
    struct Transfers;
    // The wake-up and the transfer event of a new SerialPort; false, with
    // the reason noted, when the system has none to give.
    static bool makeEvents(const std::string &path, void *&wake, std::unique_ptr<Transfers> &transfers);

    void *const m_handle; // the device's, copied here so a call need not look it up
    std::atomic<bool> m_interrupted{false};
    // An event of this port's own that interrupt() sets: every wait has it
    // beside the transfer's, so close wakes it at once.
    void *const m_wake;
    // The transfers' own events and OVERLAPPED records, made at open: a
    // call makes none. Calls on one port run one at a time (SharedPort).
    std::unique_ptr<Transfers> m_transfers;
    std::shared_ptr<Device> m_device;
#else
    SerialPort(std::shared_ptr<Device> device, int wake, int wakeWriter);
    ViStatus waitFor(short events, const Deadline &deadline, short &revents);

    // What every read and write uses, on the first cache line: the
    // device's descriptor, copied here so a call need not look it up.
    const int m_fd;
    std::atomic<bool> m_interrupted{false};
    // interrupt() writes to m_wakeWriter, which makes m_wake readable (the
    // same descriptor where it is an eventfd).
    const int m_wake;
    PortWait m_wait;
    // Which process this is, counted in forks: a child's differs.
    const unsigned m_forkGeneration;
    const int m_wakeWriter;
    std::shared_ptr<Device> m_device;
#endif
};

} // namespace visacomm::visa

#endif
