// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TESTS_PORTWAIT_H
#define VISACOMM_TESTS_PORTWAIT_H

#include <QFile>
#include <QString>

#include <sys/syscall.h>
#include <unistd.h>

// This process's thread tid, as the kernel names it.
inline long currentThreadId()
{
    return ::syscall(SYS_gettid);
}

// Whether the thread whose /proc/self/task/TID/syscall is open in syscall
// waits for its port right now (in poll, or epoll where the system has it;
// a socket also in recv), as the kernel tells. Kept open, the file needs no new descriptor to ask.
inline bool waitsForThePort(QFile &syscall)
{
    if (!syscall.seek(0))
        return false;
    const long number = syscall.readAll().split(' ').value(0).toLong();
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
#ifdef SYS_epoll_wait
    if (number == SYS_epoll_wait)
        return true;
#endif
#ifdef SYS_epoll_pwait
    if (number == SYS_epoll_pwait)
        return true;
#endif
#ifdef SYS_recvfrom
    // A socket's receive waits in recv itself.
    if (number == SYS_recvfrom)
        return true;
#endif
#ifdef SYS_socketcall
    if (number == SYS_socketcall)
        return true;
#endif
    return number == SYS_ppoll;
}

// The same for the thread tid of this process.
inline bool waitsForThePort(long tid)
{
    QFile syscall(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    return syscall.open(QIODevice::ReadOnly | QIODevice::Unbuffered) && waitsForThePort(syscall);
}

// Whether the thread tid of this process sleeps on a condition variable
// right now (a futex wait by bit set, as the C library's waits on one are;
// a mutex waits without): a call that waits for a lock or for another
// session's turn, never one that only meets a busy mutex.
inline bool waitsForAnotherSession(long tid)
{
    QFile syscall(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!syscall.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    const QList<QByteArray> fields = syscall.readAll().split(' ');
    const long number = fields.value(0).toLong();
    bool futex = number == SYS_futex;
#ifdef SYS_futex_time64
    futex = futex || number == SYS_futex_time64;
#endif
    constexpr long WaitByBitSet = 9; // FUTEX_WAIT_BITSET, without the private and clock flags
    return futex && (fields.value(2).toLong(nullptr, 16) & 0x7f) == WaitByBitSet;
}

#endif
