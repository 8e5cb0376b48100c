// SPDX-License-Identifier: MIT
#ifndef VISACOMM_H
#define VISACOMM_H

#include <visacomm_export.h>

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

// Base of every instrument connection: owns the resource-manager and the
// instrument session from a successful open() until close(), and moves the
// bytes. Subclasses decide how a resource is opened and configured.
//
// The destructor closes nothing: close() an open object before destroying it.
class VISACOMM_EXPORT VISAComm : public QObject
{
    Q_OBJECT

public:
    // VISA's 32-bit session handle, declared here so that hosts need no VISA
    // header; the sources check that it is the very type VISA uses. 64-bit
    // Windows keeps long at 32 bits, so there it is unsigned long too.
#if defined(_LP64) || defined(__LP64__)
    using ViSession = unsigned int;
#else
    using ViSession = unsigned long;
#endif

    explicit VISAComm(QObject *parent = nullptr);
    ~VISAComm() override;

    bool actived() const;
    void setActived(bool actived);

    virtual bool open(const QString &resourceName) = 0;
    // Closes the instrument session, then the resource-manager session, and
    // forgets both handles and any bytes that failed reads kept.
    virtual void close();
    // Sends data in one VISA write; true when VISA reports success.
    virtual bool write(const QByteArray &data);
    // Receives at most maxLen bytes into data: the byte count, 0 when VISA
    // completed with no bytes, or -1 on failure (a time-out included). data
    // is null unless the result is positive. The bytes VISA delivered with
    // a failure are kept, and the next read returns them first: it then
    // asks VISA only for the rest of maxLen, and not at all when they fill
    // it.
    virtual int read(QByteArray &data, unsigned long maxLen);
    // write(cmd), then read(reply, 255); -1 at once, reply untouched, when
    // the write fails.
    virtual int readData(const QByteArray &cmd, QByteArray &reply);
    // The bytes that failed reads kept for the next read, left in place;
    // null when there are none.
    QByteArray pendingData() const;

Q_SIGNALS:
    void read(const QByteArray &data);

protected:
    bool m_actived = false;
    ViSession m_instrument = 0;
    ViSession m_defaultRM = 0;
    QByteArray m_readBuffer;
};

#endif
