// SPDX-License-Identifier: MIT
#ifndef VISASERIALOLD_H
#define VISASERIALOLD_H

#include <visacomm.h>

// An instrument on a serial line (a VISA ASRL resource), opened with 8 data
// bits, no parity, one stop bit and 1024-byte buffers at the chosen baud
// rate and I/O time-out.
class VISACOMM_EXPORT VISASerialOld : public VISAComm
{
    Q_OBJECT

public:
    explicit VISASerialOld(QObject *parent = nullptr);
    ~VISASerialOld() override;

    // Both settings take effect at the next open().
    void setBaudrate(int baudrate);
    // Milliseconds; a value wider than VISA's 32 bits means no time-out.
    void setTimeout(unsigned long timeout);

    // False when already open or when VISA cannot open the resource.
    bool open(const QString &resourceName) override;
    // Does nothing unless open.
    void close() override;

private:
    int m_baudrate = 9600;
    unsigned long m_timeout = 2000;
};

#endif
