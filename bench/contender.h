// SPDX-License-Identifier: MIT
#ifndef VISACOMM_BENCH_CONTENDER_H
#define VISACOMM_BENCH_CONTENDER_H

#include <QByteArray>
#include <QString>

// One way of talking to the instrument, measured against the others.
class Contender
{
public:
    virtual ~Contender() = default;
    virtual const char *name() const = 0;
    virtual bool open(const QString &devicePath) = 0;
    virtual void close() = 0;
    // Sends cmd and receives one reply line.
    virtual bool query(const QByteArray &cmd, QByteArray &reply) = 0;
    // Asks for `total` bytes with no line feed and receives them all;
    // false where the contender takes no part in bulk reads.
    virtual bool bulk(const QByteArray &cmd, qint64 total)
    {
        Q_UNUSED(cmd);
        Q_UNUSED(total);
        return false;
    }
};

#endif
