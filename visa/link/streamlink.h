// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_STREAMLINK_H
#define VISACOMM_VISA_STREAMLINK_H

#include "bytesource.h"
#include "instrumentlink.h"
#include "receivebuffer.h"

#include <string>

namespace visacomm::visa {

// What the links over a byte stream (a serial port, a raw socket) share:
// reads through a receive buffer over the stream, and the 488.2
// operations as strings (*STB?, *TRG, *CLS) under VI_PROT_4882_STRS.
class StreamLink : public Link
{
public:
    ViStatus readStatusByte(ViUInt16 ioProtocol, ViUInt16 &statusByte, const Deadline &deadline) override;
    ViStatus clear(ViUInt16 ioProtocol, const Deadline &deadline) override;
    ViStatus assertTrigger(ViUInt16 protocol, ViUInt16 ioProtocol, const Deadline &deadline) override;
    ViStatus flush(bool input, Output output, const Deadline &deadline) override;
    ViStatus setBuffer(bool input, bool output, ViUInt32 size, const Deadline &deadline) override;

protected:
    // received may be a member of the kind's, not yet made.
    StreamLink(LinkResource resource, const LinkAttribute *attributes, std::size_t attributeCount,
               ByteSource &source, ReceiveBuffer &received)
        : Link(std::move(resource), attributes, attributeCount)
        , m_source(source)
        , m_received(received)
    {
    }

    // Every send goes through here, so a flush knows whether one is queued
    // (noteSent()).
    virtual ViStatus transmit(const ViByte *bytes, std::size_t count, std::size_t &sent,
                              const Deadline &deadline) = 0;
    virtual ViStatus discardQueues(bool input, bool output) = 0;
    // Waits until what was sent has left. A socket's transmit queue is the
    // system's to send: nothing waits for it.
    virtual ViStatus drain(const Deadline &) { return VI_SUCCESS; }

    // What a transmit and a read note.
    void noteSent()
    {
        m_outputQueued = true;
        m_inputUntouched = false; // a reply may come
    }
    void noteRead() { m_inputUntouched = false; }

    ByteSource &m_source;
    ReceiveBuffer &m_received; // the port's, or a socket link's own

private:
    ViStatus flushBuffers(bool input, Output output, const Deadline &deadline);
    ViStatus query488(const char *command, std::string &reply, const Deadline &deadline);

    bool m_outputQueued = false; // sent since the transmit queue was last emptied
    // Neither read from nor sent on since the input was last discarded (the
    // port's open discards it).
    bool m_inputUntouched = true;
};

} // namespace visacomm::visa

#endif
