// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_SERIALLINK_H
#define VISACOMM_VISA_SERIALLINK_H

#include "resourcename.h"
#include "serialport.h"
#include "sharedport.h"
#include "streamlink.h"

#include <memory>
#include <string>

namespace visacomm::visa {

// A session's way to a serial resource: its SerialPort, and the port's
// receive queue, line, break and locks, which it shares with the other
// sessions of the process on the port. END on the line as ASRL_END_IN and
// ASRL_END_OUT say (the last data bit, the termination character, a
// break), NUL bytes dropped with ASRL_DISCARD_NULL; the ASRL_* attributes.
class SerialLink final : public StreamLink
{
public:
    // Puts the port at the standard's serial defaults, or joins a session
    // of this process that has it open, which changes nothing on it.
    // shared is what the session takes turns and locks on.
    static ViStatus open(const std::string &resourceName, const SerialResource &resource,
                         std::unique_ptr<Link> &link, std::shared_ptr<SharedPort> &shared);

    SerialLink(std::unique_ptr<SerialPort> port, std::shared_ptr<SharedPort> shared, LinkResource resource);

    ViStatus write(const ViByte *bytes, ViUInt32 count, const EndSettings &ends, ViUInt32 &sent,
                   const Deadline &deadline) override;
    ViStatus read(ViByte *buffer, ViUInt32 count, const EndSettings &ends, ViUInt32 &stored,
                  const Deadline &deadline) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    void interrupt() override { m_port->interrupt(); }
    bool inherited() const override { return m_port->inherited(); }
    void close() override;

private:
    ViStatus transmit(const ViByte *bytes, std::size_t count, std::size_t &sent,
                      const Deadline &deadline) override;
    ViStatus discardQueues(bool input, bool output) override { return m_port->discard(input, output); }
    ViStatus drain(const Deadline &deadline) override { return m_port->drain(deadline); }

    const LineSettings &line() const { return m_port->settings(); }
    ViStatus setLine(const LineSettings &settings);
    Termination termination(const EndSettings &ends) const;
    ViStatus setModemAttribute(ModemLine line, ViAttrState value);
    ViInt16 modemState(ModemLine line) const;
    ViStatus sendEnd(const Deadline &deadline);

    std::unique_ptr<SerialPort> m_port;
    std::shared_ptr<SharedPort> m_shared;
    ViUInt16 m_endIn = VI_ASRL_END_TERMCHAR;
    ViUInt16 m_endOut = VI_ASRL_END_NONE;
    bool m_discardNull = false;
    bool m_transmitAllowed = true;
    ViInt16 m_breakLength = 250; // ms
    ViUInt8 m_replaceChar = 0;
};

} // namespace visacomm::visa

#endif
