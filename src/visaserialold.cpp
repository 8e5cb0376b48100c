// SPDX-License-Identifier: MIT
#include "visaserialold.h"

#include "keptbytes.h"
#include "visafailurelog.h"

#include <visa.h>

#include <algorithm>

namespace {

// Opens a serial instrument in two steps, resource manager and then instrument session, and
// applies the line settings before the object counts as open. The base class's open flag gates
// both ends: open() refuses when it is set, and close() reaches the base close only when it is.
// The setters merely store the baud rate and time-out, which open() reads.
constexpr ViUInt32 BufferSize = 1024;

// VISA's time-out is 32 bits wide; anything longer is as good as infinite.
ViUInt32 timeoutAttribute(unsigned long timeout)
{
    // The comparison comes before the narrowing: where long has 64 bits, 4294967296 becomes
    // VI_TMO_INFINITE, while a plain cast would make it 0.
    return static_cast<ViUInt32>(std::min<unsigned long long>(timeout, VI_TMO_INFINITE));
}

} // namespace

VISASerialOld::VISASerialOld(QObject *parent)
    : VISAComm(parent)
{
}

VISASerialOld::~VISASerialOld() = default;

void VISASerialOld::setBaudrate(int baudrate)
{
    m_baudrate = baudrate;
}

void VISASerialOld::setTimeout(unsigned long timeout)
{
    m_timeout = timeout;
}

bool VISASerialOld::open(const QString &resourceName)
{
    if (actived())
        return false;

    const ViStatus managerOpened = viOpenDefaultRM(&m_defaultRM);
    if (managerOpened < VI_SUCCESS) {
        logVisaFailure("viOpenDefaultRM", VI_NULL, managerOpened, &resourceName);
        m_defaultRM = VI_NULL;
        return false;
    }

    const ViStatus opened = viOpen(m_defaultRM, resourceName.toLatin1().data(), VI_NULL, 0, &m_instrument);
    if (opened < VI_SUCCESS) {
        logVisaFailure("viOpen", m_defaultRM, opened, &resourceName);
        viClose(m_defaultRM);
        m_defaultRM = VI_NULL;
        m_instrument = VI_NULL;
        return false;
    }

    // A setting the resource refuses leaves it at what VISA kept.
    const auto set = [this](ViAttr attribute, ViAttrState value) {
        const ViStatus status = viSetAttribute(m_instrument, attribute, value);
        if (status < VI_SUCCESS)
            logVisaFailure("viSetAttribute", m_instrument, status);
    };
    set(VI_ATTR_TMO_VALUE, timeoutAttribute(m_timeout));
    const ViStatus baud = viSetAttribute(m_instrument, VI_ATTR_ASRL_BAUD, static_cast<ViUInt32>(m_baudrate));
    if (baud == VI_ERROR_NSUP_ATTR) {
        // No serial line settings (a TCPIP socket, say): its line is set
        // where it ends. The class's reads end at the termination
        // character there too, as a serial port's do by default.
        qCInfo(
            lcVisaComm,
            "%s has no serial line settings (VI_ATTR_ASRL_BAUD is not supported): the baud rate %d and 8N1 "
            "are left to the far end; reads end at the termination character",
            qPrintable(resourceName), m_baudrate);
        set(VI_ATTR_TERMCHAR_EN, VI_TRUE);
    } else {
        if (baud < VI_SUCCESS)
            logVisaFailure("viSetAttribute", m_instrument, baud);
        set(VI_ATTR_ASRL_DATA_BITS, 8);
        set(VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE);
        set(VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE);
    }
    for (ViUInt16 mask : {VI_ASRL_IN_BUF, VI_ASRL_OUT_BUF, VI_READ_BUF, VI_WRITE_BUF}) {
        const ViStatus status = viSetBuf(m_instrument, mask, BufferSize);
        if (status < VI_SUCCESS)
            logVisaFailure("viSetBuf", m_instrument, status);
    }

    setActived(true);
    return true;
}

void VISASerialOld::close()
{
    if (!actived()) {
        // No session to close, but a new one must start clean all the same.
        keptbytes::forget(this);
        return;
    }
    VISAComm::close();
    setActived(false);
}
