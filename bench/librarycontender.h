// SPDX-License-Identifier: MIT
#ifndef VISACOMM_BENCH_LIBRARYCONTENDER_H
#define VISACOMM_BENCH_LIBRARYCONTENDER_H

#include "contender.h"

#include <visaserialold.h>

// visacomm itself: readData for queries, read(data, 65536) for bulk.
class LibraryContender final : public Contender
{
public:
    const char *name() const override { return "visacomm"; }
    bool open(const QString &devicePath) override
    {
        // /dev/pts/3 becomes ASRL/dev/pts/3::INSTR, a resource name that carries the device's
        // path.
        return m_serial.open(QStringLiteral("ASRL") + devicePath + QStringLiteral("::INSTR"));
    }
    void close() override { m_serial.close(); }
    bool query(const QByteArray &cmd, QByteArray &reply) override
    {
        // A result of 0 counts as a failure as well, so an empty reply does not pass for an
        // answered query.
        return m_serial.readData(cmd, reply) > 0;
    }
    bool bulk(const QByteArray &cmd, qint64 total) override
    {
        if (!m_serial.write(cmd))
            return false;
        QByteArray data;
        // A read may bring less than 65536 bytes, so the loop adds up lengths until the total is
        // reached. A result of 0 or less ends it, or a stream that stopped short would keep it
        // going for ever.
        for (qint64 received = 0; received < total;) {
            const int n = m_serial.read(data, 65536);
            if (n <= 0)
                return false;
            received += n;
        }
        return true;
    }

private:
    VISASerialOld m_serial;
};

#endif
