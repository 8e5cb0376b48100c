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

#endif
