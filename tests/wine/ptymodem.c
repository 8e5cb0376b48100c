/* SPDX-License-Identifier: MIT */
/* Test-only, preloaded into wine's processes by the windows leg: modem
 * lines for pseudo-terminals, which Linux refuses the modem ioctls on, so
 * that wine's DTR/RTS, GetCommModemStatus and WaitCommEvent work on the COM
 * port the leg maps to a simulated instrument. Each pseudo-terminal acts as
 * a line to a ready instrument through a null-modem cable: CTS follows RTS,
 * DSR and DCD follow DTR, RI stays low. Every other ioctl, and every other
 * device, goes to the C library as it is. 32-bit Debian wine calls
 * __ioctl_time64 rather than ioctl: both are answered. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

enum { MaxDescriptors = 4096 };
static int outputs[MaxDescriptors]; /* DTR and RTS as set; 0 = not yet set */

typedef int (*IoctlCall)(int, unsigned long, ...);

/* Unix98 pseudo-terminal slaves have majors 136 to 143. */
static int isPseudoTerminal(int fd)
{
    struct stat info;
    return fd >= 0 && fd < MaxDescriptors && fstat(fd, &info) == 0 && S_ISCHR(info.st_mode)
        && major(info.st_rdev) >= 136 && major(info.st_rdev) <= 143;
}

static int lines(int fd)
{
    if (!outputs[fd])
        outputs[fd] = TIOCM_DTR | TIOCM_RTS | 0x10000; /* bit 16: set */
    const int out = outputs[fd] & (TIOCM_DTR | TIOCM_RTS);
    return out | ((out & TIOCM_RTS) ? TIOCM_CTS : 0) | ((out & TIOCM_DTR) ? TIOCM_DSR | TIOCM_CAR : 0);
}

/* 1 when the request was one of the modem ones, answered into *result. */
static int modemRequest(int fd, unsigned long request, void *argument, int *result)
{
    if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC
        && request != TIOCGICOUNT)
        return 0;
    if (!isPseudoTerminal(fd))
        return 0;
    *result = 0;
    if (request == TIOCGICOUNT) {
        /* No line ever changed by itself: every counter stays 0. The
         * kernel's struct serial_icounter_struct is 20 ints. */
        memset(argument, 0, 20 * sizeof(int));
        return 1;
    }
    const int current = lines(fd);
    const int bits = request == TIOCMGET ? 0 : *(const int *)argument & (TIOCM_DTR | TIOCM_RTS);
    switch (request) {
    case TIOCMGET: *(int *)argument = current; break;
    case TIOCMSET: outputs[fd] = bits | 0x10000; break;
    case TIOCMBIS: outputs[fd] = (current & (TIOCM_DTR | TIOCM_RTS)) | bits | 0x10000; break;
    case TIOCMBIC: outputs[fd] = (current & (TIOCM_DTR | TIOCM_RTS) & ~bits) | 0x10000; break;
    }
    return 1;
}

static int forward(const char *name, int fd, unsigned long request, void *argument)
{
    static IoctlCall calls[2];
    const int which = strcmp(name, "ioctl") == 0 ? 0 : 1;
    if (!calls[which])
        calls[which] = (IoctlCall)dlsym(RTLD_NEXT, name);
    return calls[which](fd, request, argument);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    int result;
    if (modemRequest(fd, request, argument, &result))
        return result;
    return forward("ioctl", fd, request, argument);
}

int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    int result;
    if (modemRequest(fd, request, argument, &result))
        return result;
    return forward("__ioctl_time64", fd, request, argument);
}
