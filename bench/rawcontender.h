// SPDX-License-Identifier: MIT
#ifndef VISACOMM_BENCH_RAWCONTENDER_H
#define VISACOMM_BENCH_RAWCONTENDER_H

#include "contender.h"

// The floor: write, then poll and read until the line feed, on a terminal
// in raw mode.
class RawContender final : public Contender
{
public:
    ~RawContender() override { close(); }
    const char *name() const override { return "raw termios"; }
    bool open(const QString &devicePath) override;
    void close() override;
    bool query(const QByteArray &cmd, QByteArray &reply) override;
    bool bulk(const QByteArray &cmd, qint64 total) override;

private:
    bool writeAll(const QByteArray &bytes);
    // Waits for bytes and reads up to max into buffer; -1 on failure.
    long readSome(char *buffer, unsigned long max);

    int m_fd = -1;
};

#endif
