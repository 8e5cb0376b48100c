#ifndef VISACOMM_LAYER_INSTRUMENTSESSION_H
#define VISACOMM_LAYER_INSTRUMENTSESSION_H

#include "receivebuffer.h"
#include "serialport.h"

#include <visa.h>

#include <memory>
#include <mutex>
#include <string>

namespace visalayer {

// One open serial resource: its attributes, its receive buffer and its
// port. Safe to call from several threads; calls run one at a time, but
// close() does not wait for a call to run out: it wakes it.
// Aligned to a cache line, and made in one block with its reference count,
// so that calls on different sessions never write to a shared line.
class alignas(64) InstrumentSession
{
    struct Made
    {
        explicit Made() = default;
    };

public:
    // Puts the port at the standard's serial defaults.
    static ViStatus open(const std::string &resourceName, const std::string &devicePath,
                         std::shared_ptr<InstrumentSession> &session);

    ViStatus setAttribute(ViAttr attribute, ViAttrState value);
    ViStatus getAttribute(ViAttr attribute, void *value);
    ViStatus setBuffer(ViUInt16 mask, ViUInt32 size);
    ViStatus read(ViByte *buffer, ViUInt32 count, ViUInt32 &stored);
    ViStatus write(const ViByte *bytes, ViUInt32 count, ViUInt32 &sent);
    // Fails a call waiting on the port at once, then lets the port go
    // (descriptor, lock, exclusive mode) before returning. Every later call
    // fails with VI_ERROR_INV_OBJECT.
    void close();

    // Only for open(), through std::make_shared.
    InstrumentSession(Made, std::unique_ptr<SerialPort> port, const std::string &resourceName);

private:
    ViStatus setLine(const LineSettings &settings);
    Termination termination() const;

    std::mutex m_mutex;
    std::unique_ptr<SerialPort> m_port;
    std::string m_resourceName;
    LineSettings m_line;
    ViUInt32 m_timeout = 2000;
    ViUInt8 m_termChar = 0x0A;
    bool m_termCharEnabled = false;
    ViUInt16 m_endIn = VI_ASRL_END_TERMCHAR;
    ReceiveBuffer m_received;
};

} // namespace visalayer

#endif
