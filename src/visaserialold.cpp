#include "visaserialold.h"

#include <visa.h>

#include <algorithm>

namespace {

constexpr ViUInt32 BufferSize = 1024;

// VISA's time-out is 32 bits wide; anything longer is as good as infinite.
ViUInt32 timeoutAttribute(unsigned long timeout)
{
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

    if (viOpenDefaultRM(&m_defaultRM) < VI_SUCCESS) {
        m_defaultRM = VI_NULL;
        return false;
    }

    if (viOpen(m_defaultRM, resourceName.toLatin1().data(), VI_NULL, 0, &m_instrument) < VI_SUCCESS) {
        viClose(m_defaultRM);
        m_defaultRM = VI_NULL;
        m_instrument = VI_NULL;
        return false;
    }

    // A setting the resource refuses leaves it at what VISA kept.
    viSetAttribute(m_instrument, VI_ATTR_TMO_VALUE, timeoutAttribute(m_timeout));
    viSetAttribute(m_instrument, VI_ATTR_ASRL_BAUD, static_cast<ViUInt32>(m_baudrate));
    viSetAttribute(m_instrument, VI_ATTR_ASRL_DATA_BITS, 8);
    viSetAttribute(m_instrument, VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE);
    viSetAttribute(m_instrument, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE);
    for (ViUInt16 mask : {VI_ASRL_IN_BUF, VI_ASRL_OUT_BUF, VI_READ_BUF, VI_WRITE_BUF})
        viSetBuf(m_instrument, mask, BufferSize);

    setActived(true);
    return true;
}

void VISASerialOld::close()
{
    if (!actived())
        return;
    VISAComm::close();
    setActived(false);
}
