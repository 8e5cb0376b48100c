// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_INSTRUMENTLINK_H
#define VISACOMM_VISA_INSTRUMENTLINK_H

#include "cachealigned.h"
#include "deadline.h"

#include <visa.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace visacomm::visa {

// The session's termination and END settings, as its attributes say.
struct EndSettings
{
    ViUInt8 termChar = 0x0A;      // TERMCHAR
    bool termCharEnabled = false; // TERMCHAR_EN
    bool sendEnd = true;          // SEND_END_EN
    bool suppressEnd = false;     // SUPPRESS_END_EN
};

// How a flush leaves the transmit queue.
enum class Output { Keep, Send, Discard };

// One of a link's own attributes. takesTurn: setting it waits for the
// port's turn (it changes what the sessions of the port share), read-only
// or not.
struct LinkAttribute
{
    ViAttr attribute;
    bool takesTurn;
};

// The resource a link reaches, as the session's common attributes tell it.
struct LinkResource
{
    ViUInt16 interfaceType = VI_INTF_ASRL;
    ViUInt16 interfaceNumber = 0;
    std::string name;          // RSRC_NAME
    std::string className;     // RSRC_CLASS
    std::string interfaceName; // INTF_INST_NAME
    // SUPPRESS_END_EN as a new session starts: on where the link has no END
    // of its own, so that a read ends at the count, the character or the
    // time-out.
    bool endSuppressed = false;
};

// One session's way to its instrument, whatever kind it is (a serial
// port, a raw socket, ...): the operations on messages that the session
// turns into the vi* calls. The session calls it one call at a time,
// under its own hold and, where the locks guard the operation, in the
// port's turn; only interrupt() and inherited() may come from any thread.
// Every failure is a VISA status, its reason recorded (failurereason.h).
// Aligned to a cache line, as the session and the ports are: every call
// writes to it.
class alignas(64) Link
{
public:
    static void *operator new(std::size_t size) { return allocateCacheAligned(size); }
    static void *operator new(std::size_t size, std::align_val_t) { return allocateCacheAligned(size); }
    static void operator delete(void *memory) noexcept { freeCacheAligned(memory); }
    static void operator delete(void *memory, std::align_val_t) noexcept { freeCacheAligned(memory); }

    virtual ~Link() = default;
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    const LinkResource &resource() const { return *m_resource; }

    // Sends count bytes by the deadline; sent is how many went out. With
    // ends.sendEnd the last byte carries END, in the way the kind has one.
    virtual ViStatus write(const ViByte *bytes, ViUInt32 count, const EndSettings &ends, ViUInt32 &sent,
                           const Deadline &deadline) = 0;
    // Stores up to count bytes, waiting no later than the deadline:
    // VI_SUCCESS when END ended the read (never with ends.suppressEnd),
    // VI_SUCCESS_TERM_CHAR for the termination character where enabled,
    // VI_SUCCESS_MAX_CNT for the count, or an error; stored is the number
    // of bytes stored in every case.
    virtual ViStatus read(ViByte *buffer, ViUInt32 count, const EndSettings &ends, ViUInt32 &stored,
                          const Deadline &deadline) = 0;

    // ioProtocol is the session's VI_ATTR_IO_PROT, for a kind that has
    // these only as 488.2 strings.
    virtual ViStatus readStatusByte(ViUInt16 ioProtocol, ViUInt16 &statusByte, const Deadline &deadline);
    // Both directions emptied, and the instrument cleared as the kind can.
    virtual ViStatus clear(ViUInt16 ioProtocol, const Deadline &deadline);
    virtual ViStatus assertTrigger(ViUInt16 protocol, ViUInt16 ioProtocol, const Deadline &deadline);
    // viGpibControlREN's mode.
    virtual ViStatus remoteLocal(ViUInt16 mode, const Deadline &deadline);

    // Drops the input (and what the link keeps of it) and leaves the
    // transmit queue as output says.
    virtual ViStatus flush(bool input, Output output, const Deadline &deadline) = 0;
    // viSetBuf's part for the link: the buffers flushed as they are sized
    // (input, output), then the receive buffer sized to at least size
    // bytes. VI_WARN_NSUP_BUF where it cannot be had.
    virtual ViStatus setBuffer(bool input, bool output, ViUInt32 size, const Deadline &deadline) = 0;

    // When this session gains its (outermost) exclusive lock, and when it
    // lets it go: the layer's own locks already decided between the
    // sessions of this process. deadline is what is left of the lock's
    // time-out. A link let go lets such a lock go with it.
    virtual ViStatus lockAcquired(const Deadline &deadline);
    virtual void lockReleased() { }

    // The link's own attributes, in one table: whatever is not in it the
    // session has, or nothing does.
    const LinkAttribute *attribute(ViAttr attribute) const;
    // Only for attributes of the table. value as viGetAttribute's.
    virtual ViStatus getAttribute(ViAttr attribute, void *value) = 0;
    virtual ViStatus setAttribute(ViAttr attribute, ViAttrState value) = 0;

    // Wakes every wait of the link at once, and fails every later call,
    // with VI_ERROR_ABORT. Safe from any thread.
    virtual void interrupt() = 0;
    // Whether this is a copy in a child made by fork, where every call fails.
    virtual bool inherited() const = 0;
    // As the session closes, before the link goes: puts back what only
    // this session changed on what it shares.
    virtual void close() { }

protected:
    Link(LinkResource resource, const LinkAttribute *attributes, std::size_t attributeCount)
        : m_resource(std::make_unique<const LinkResource>(std::move(resource)))
        , m_attributes(attributes)
        , m_attributeCount(attributeCount)
    {
    }

private:
    // Apart, so that what every read and write of a kind uses sits on the
    // link's first cache line, beside the table.
    const std::unique_ptr<const LinkResource> m_resource;
    const LinkAttribute *const m_attributes;
    const std::size_t m_attributeCount;
};

} // namespace visacomm::visa

#endif
