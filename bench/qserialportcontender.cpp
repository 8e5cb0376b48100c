// SPDX-License-Identifier: MIT
#include "qserialportcontender.h"

bool QSerialPortContender::open(const QString &devicePath)
{
    m_port.setPortName(devicePath);
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    // The settings follow the opening, so each setter reports whether the device took it; the
    // first refusal skips the rest.
    return m_port.setBaudRate(9600) && m_port.setDataBits(QSerialPort::Data8)
        && m_port.setParity(QSerialPort::NoParity) && m_port.setStopBits(QSerialPort::OneStop)
        && m_port.setFlowControl(QSerialPort::NoFlowControl);
}

bool QSerialPortContender::query(const QByteArray &cmd, QByteArray &reply)
{
    if (m_port.write(cmd) != cmd.size() || !m_port.waitForBytesWritten(2000))
        return false;
    reply.clear();
    while (!reply.endsWith('\n')) {
        // Buffered bytes are taken first: waitForReadyRead() waits for new data, and would time
        // out on a reply that had already arrived whole.
        if (!m_port.bytesAvailable() && !m_port.waitForReadyRead(2000))
            return false;
        reply += m_port.readAll();
    }
    return true;
}
