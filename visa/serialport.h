#ifndef VISACOMM_LAYER_SERIALPORT_H
#define VISACOMM_LAYER_SERIALPORT_H

#include "deadline.h"
#include "receivebuffer.h"

#include <visa.h>

#include <cstddef>
#include <memory>
#include <string>

namespace visalayer {

// Line settings in the standard's own terms.
struct LineSettings
{
    ViUInt32 baud = 9600;
    ViUInt16 dataBits = 8;
    ViUInt16 parity = VI_ASRL_PAR_NONE;
    ViUInt16 stopBits = VI_ASRL_STOP_ONE;
    ViUInt16 flowControl = VI_ASRL_FLOW_NONE;
};

// The layer's one door to the operating system: an open serial device.
// Every failure comes back as a VISA status; interrupted and would-block
// calls are retried, and no call waits past its deadline.
class SerialPort final : public ByteSource
{
public:
    // Opens the terminal device at path for this process alone: not as a
    // controlling terminal, not inherited by child programs, without waiting
    // for modem lines. Leaves a path that is no terminal untouched.
    static ViStatus open(const std::string &path, std::unique_ptr<SerialPort> &port);
    ~SerialPort();

    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Puts the line in raw mode with these settings and reads them back.
    // VI_ERROR_NSUP_ATTR_STATE when the device does not take them all; the
    // line may then hold part of them, for the caller to put back.
    ViStatus apply(const LineSettings &settings);

    // Waits until the deadline for at least one byte (ByteSource).
    ViStatus receive(ViByte *buffer, std::size_t max, std::size_t &got) override;
    void setDeadline(const Deadline &deadline) { m_deadline = deadline; }

    // Sends all count bytes by the deadline; sent is how many went out.
    ViStatus send(const ViByte *bytes, std::size_t count, std::size_t &sent, const Deadline &deadline);

    // Bytes the system holds for reading.
    ViStatus pending(ViUInt32 &count) const;

private:
    explicit SerialPort(int fd) : m_fd(fd) {}

    int m_fd;
    Deadline m_deadline;
    // After a chunk came back full more is likely waiting: read before polling.
    bool m_readFirst = false;
};

} // namespace visalayer

#endif
