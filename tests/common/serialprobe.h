// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TESTS_SERIALPROBE_H
#define VISACOMM_TESTS_SERIALPROBE_H

#include <visaserialold.h>

// A VISASerialOld that shows the protected state the checks need.
class SerialProbe : public VISASerialOld
{
public:
    using VISASerialOld::VISASerialOld;
    ViSession instrument() const { return m_instrument; }
    ViSession resourceManager() const { return m_defaultRM; }
    const QByteArray &readBuffer() const { return m_readBuffer; }
    void setInstrument(ViSession session) { m_instrument = session; }
};

#endif
