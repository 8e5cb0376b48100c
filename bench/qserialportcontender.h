// SPDX-License-Identifier: MIT
#ifndef VISACOMM_BENCH_QSERIALPORTCONTENDER_H
#define VISACOMM_BENCH_QSERIALPORTCONTENDER_H

#include "contender.h"

#include <QSerialPort>

// What a Qt user would pick instead: QSerialPort with its blocking calls.
class QSerialPortContender final : public Contender
{
public:
    const char *name() const override { return "QSerialPort"; }
    bool open(const QString &devicePath) override;
    void close() override { m_port.close(); }
    bool query(const QByteArray &cmd, QByteArray &reply) override;

private:
    QSerialPort m_port;
};

#endif
