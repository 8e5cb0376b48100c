// SPDX-License-Identifier: MIT
// The wrappers the linker puts in front of the C library's calls, and the
// controller that decides which of them fail.
//
// No system header with prototypes of these calls is included: the
// wrappers take the arguments as plain pointers and hand them on, and the
// kernel's termios2 header (for the ioctl names) would clash with them.
#include "syscallinjector.h"

#include "lookupstandin.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

namespace syscallinjector {

namespace {

// What one thread has armed. fired runs parallel to faults, one flag at the same index, and calls
// holds the count under each name; arm replaces them together.
struct Armed
{
    bool active = false;
    std::vector<Fault> faults;
    std::vector<bool> fired;
    std::map<std::string, int> calls;
};

// Being per thread it needs no lock, and on a thread that never armed it active stays false.
thread_local Armed armed;
// Written by the setsockopt wrapper whether or not the injector is armed; arm sets it back to -1,
// disarm leaves it.
thread_local long receiveTimeoutMs = -1;

// Counts the call; the fault to inject into it, if any.
const Fault *hit(const std::string &call)
{
    if (!armed.active)
        return nullptr;
    // The count goes up before the comparison, and for failed calls too. With a fault on the
    // second "read", the first call makes it 1 and passes, the second makes it 2 and is hit, the
    // third passes again.
    const int occurrence = ++armed.calls[call];
    for (std::size_t i = 0; i < armed.faults.size(); ++i) {
        const Fault &fault = armed.faults[i];
        // The first match wins: of two faults with the same name and occurrence the later one is
        // never marked, and allFired stays false.
        if (fault.call == call && fault.occurrence == occurrence) {
            armed.fired[i] = true;
            // Points into armed.faults, so it holds until the next arm on this thread.
            return &fault;
        }
    }
    return nullptr;
}

std::string ioctlName(unsigned long request)
{
    // The names must match the strings the tests put in Fault::call, character by character. A
    // request not listed gets its number in decimal, so 5 becomes "ioctl(5)".
    switch (request) {
    case TIOCEXCL: return "ioctl(TIOCEXCL)";
    case TIOCNXCL: return "ioctl(TIOCNXCL)";
    case FIONREAD: return "ioctl(FIONREAD)";
    case TCGETS: return "ioctl(TCGETS)";
    case TCSETS: return "ioctl(TCSETS)";
    case TCGETS2: return "ioctl(TCGETS2)";
    case TCSETS2: return "ioctl(TCSETS2)";
    case TCFLSH: return "ioctl(TCFLSH)";
    case TIOCGSERIAL: return "ioctl(TIOCGSERIAL)";
    case TIOCSSERIAL: return "ioctl(TIOCSSERIAL)";
    default: return "ioctl(" + std::to_string(request) + ")";
    }
}

template<typename Result>
Result failWith(const Fault &fault, Result failure = Result(-1))
{
    errno = fault.error;
    return failure;
}

} // namespace

void arm(const std::vector<Fault> &faults)
{
    armed.faults = faults;
    armed.fired.assign(faults.size(), false);
    armed.calls.clear();
    armed.active = true;
    receiveTimeoutMs = -1;
}

std::map<std::string, int> disarm()
{
    // The fired flags and counts are kept, so allFired can still be asked after this.
    armed.active = false;
    return armed.calls;
}

bool allFired()
{
    // With no faults armed the loop finds nothing unfired and the answer is true.
    for (bool fired : armed.fired) {
        if (!fired)
            return false;
    }
    return true;
}

long lastReceiveTimeoutMs()
{
    return receiveTimeoutMs;
}

} // namespace syscallinjector

using syscallinjector::failWith;
using syscallinjector::Fault;
using syscallinjector::hit;
using syscallinjector::Way;

extern "C" {

// The linker binds these names to the C library's own functions, so a wrapper calling one does not
// reach itself. C linkage keeps parameter types out of the symbol, so neither compiler nor linker
// reports a declaration here that differs from the real one; each must be kept matching by hand.
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
int __real_close(int fd);
ssize_t __real_read(int fd, void *buffer, size_t count);
ssize_t __real_write(int fd, const void *bytes, size_t count);
int __real_poll(void *fds, unsigned long count, int timeout);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_flock(int fd, int operation);
int __real_fcntl(int fd, int command, ...);
int __real_isatty(int fd);
int __real_tcgetattr(int fd, void *settings);
int __real_tcsetattr(int fd, int when, const void *settings);
int __real_tcflush(int fd, int queue);
int __real_tcflow(int fd, int action);
int __real_stat(const char *path, void *info);
int __real_stat64(const char *path, void *info);
ssize_t __real_readlink(const char *path, char *target, size_t size);
int __real_eventfd(unsigned initial, int flags);
int __real_pipe(int *ends);
int __real_epoll_create1(int flags);
int __real_epoll_ctl(int set, int operation, int fd, void *event);
int __real_epoll_wait(int set, void *events, int max, int timeout);
int __real_socket(int domain, int type, int protocol);
int __real_connect(int fd, const void *address, unsigned length);
int __real_getsockopt(int fd, int level, int name, void *value, void *length);
int __real_setsockopt(int fd, int level, int name, const void *value, unsigned length);
ssize_t __real_send(int fd, const void *bytes, size_t count, int flags);
ssize_t __real_recv(int fd, void *buffer, size_t count, int flags);
int __real_getaddrinfo(const char *node, const char *service, const void *hints, void **found);
void __real_freeaddrinfo(void *list);
int __real_getnameinfo(const void *address, unsigned length, char *host, unsigned hostSize, char *service,
                       unsigned serviceSize, int flags);

// open takes a mode only when it may create a file.
static mode_t modeOf(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

// open and open64 count under the one name "open", so an occurrence spans both. The mode is 0 when
// none was read, which open ignores when it creates no file.
int __wrap_open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (const Fault *fault = hit("open"))
        return failWith(*fault, -1);
    return __real_open(path, flags, mode);
}

int __wrap_open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (const Fault *fault = hit("open"))
        return failWith(*fault, -1);
    return __real_open64(path, flags, mode);
}

// Linux releases the descriptor even when close reports an error, so the
// descriptor always goes and only the result is changed.
int __wrap_close(int fd)
{
    // Counted first but failed last: failWith must set errno after the real close, which could set
    // its own.
    const Fault *fault = hit("close");
    const int result = __real_close(fd);
    return fault ? failWith(*fault, -1) : result;
}

ssize_t __wrap_read(int fd, void *buffer, size_t count)
{
    // Only read, write, send and recv look at the fault's way; the other wrappers ignore it.
    if (const Fault *fault = hit("read")) {
        if (fault->way == Way::Fail)
            return failWith<ssize_t>(*fault);
        // A short read still goes to the kernel, so it can block, fail or reach the end as usual.
        // A request for 0 bytes stays 0, since the caller's buffer may have no room for one.
        count = count > 0 ? 1 : 0;
    }
    return __real_read(fd, buffer, count);
}

ssize_t __wrap_write(int fd, const void *bytes, size_t count)
{
    if (const Fault *fault = hit("write")) {
        if (fault->way == Way::Fail)
            return failWith<ssize_t>(*fault);
        // A write of 20 bytes offers only the first and returns 1 when it goes out, leaving the
        // caller to write the other 19.
        count = count > 0 ? 1 : 0;
    }
    return __real_write(fd, bytes, count);
}

int __wrap_poll(void *fds, unsigned long count, int timeout)
{
    if (const Fault *fault = hit("poll"))
        return failWith(*fault, -1);
    return __real_poll(fds, count, timeout);
}

int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    if (const Fault *fault = hit(syscallinjector::ioctlName(request)))
        return failWith(*fault, -1);
    return __real_ioctl(fd, request, argument);
}

int __wrap_flock(int fd, int operation)
{
    if (const Fault *fault = hit("flock"))
        return failWith(*fault, -1);
    return __real_flock(fd, operation);
}

int __wrap_fcntl(int fd, int command, ...)
{
    va_list args;
    va_start(args, command);
    void *argument = va_arg(args, void *);
    va_end(args);
    // Unlike ioctl, which counts each request apart, all commands share one count, so adding an
    // fcntl call to the layer shifts which one a fault meets.
    if (const Fault *fault = hit("fcntl"))
        return failWith(*fault, -1);
    return __real_fcntl(fd, command, argument);
}

// isatty answers 0 with errno set when it cannot tell.
int __wrap_isatty(int fd)
{
    if (const Fault *fault = hit("isatty"))
        return failWith(*fault, 0);
    return __real_isatty(fd);
}

int __wrap_tcgetattr(int fd, void *settings)
{
    if (const Fault *fault = hit("tcgetattr"))
        return failWith(*fault, -1);
    return __real_tcgetattr(fd, settings);
}

int __wrap_tcsetattr(int fd, int when, const void *settings)
{
    if (const Fault *fault = hit("tcsetattr"))
        return failWith(*fault, -1);
    return __real_tcsetattr(fd, when, settings);
}

int __wrap_tcflush(int fd, int queue)
{
    if (const Fault *fault = hit("tcflush"))
        return failWith(*fault, -1);
    return __real_tcflush(fd, queue);
}

int __wrap_tcflow(int fd, int action)
{
    if (const Fault *fault = hit("tcflow"))
        return failWith(*fault, -1);
    return __real_tcflow(fd, action);
}

int __wrap_stat(const char *path, void *info)
{
    if (const Fault *fault = hit("stat"))
        return failWith(*fault, -1);
    return __real_stat(path, info);
}

int __wrap_stat64(const char *path, void *info)
{
    if (const Fault *fault = hit("stat"))
        return failWith(*fault, -1);
    return __real_stat64(path, info);
}

ssize_t __wrap_readlink(const char *path, char *target, size_t size)
{
    if (const Fault *fault = hit("readlink"))
        return failWith<ssize_t>(*fault);
    return __real_readlink(path, target, size);
}

int __wrap_eventfd(unsigned initial, int flags)
{
    if (const Fault *fault = hit("eventfd"))
        return failWith(*fault, -1);
    return __real_eventfd(initial, flags);
}

int __wrap_pipe(int *ends)
{
    if (const Fault *fault = hit("pipe"))
        return failWith(*fault, -1);
    return __real_pipe(ends);
}

int __wrap_epoll_create1(int flags)
{
    if (const Fault *fault = hit("epoll_create1"))
        return failWith(*fault, -1);
    return __real_epoll_create1(flags);
}

int __wrap_epoll_ctl(int set, int operation, int fd, void *event)
{
    if (const Fault *fault = hit("epoll_ctl"))
        return failWith(*fault, -1);
    return __real_epoll_ctl(set, operation, fd, event);
}

int __wrap_epoll_wait(int set, void *events, int max, int timeout)
{
    if (const Fault *fault = hit("epoll_wait"))
        return failWith(*fault, -1);
    return __real_epoll_wait(set, events, max, timeout);
}

int __wrap_socket(int domain, int type, int protocol)
{
    if (const Fault *fault = hit("socket"))
        return failWith(*fault, -1);
    return __real_socket(domain, type, protocol);
}

// Interrupted, or still in progress, the connection goes on being made:
// the call is made, and only its result changed.
int __wrap_connect(int fd, const void *address, unsigned length)
{
    const Fault *fault = hit("connect");
    // With any other error no connection is begun: an injected ECONNREFUSED leaves the socket
    // untouched.
    if (fault && fault->error != EINTR && fault->error != EINPROGRESS)
        return failWith(*fault, -1);
    const int result = __real_connect(fd, address, length);
    // A real failure such as ECONNREFUSED is returned as it is, though the fault already counts as
    // fired. With EINTR injected and a real result of 0, the caller sees -1 with EINTR on a socket
    // that is connected.
    if (fault && (result == 0 || errno == EINPROGRESS))
        return failWith(*fault, -1);
    return result;
}

int __wrap_getsockopt(int fd, int level, int name, void *value, void *length)
{
    if (const Fault *fault = hit("getsockopt"))
        return failWith(*fault, -1);
    return __real_getsockopt(fd, level, name, value, length);
}

int __wrap_setsockopt(int fd, int level, int name, const void *value, unsigned length)
{
    if (const Fault *fault = hit("setsockopt"))
        return failWith(*fault, -1);
    const int result = __real_setsockopt(fd, level, name, value, length);
    // Recorded only once the kernel has accepted the value, and only when the length shows a whole
    // timeval to read.
    if (result == 0 && level == SOL_SOCKET && name == SO_RCVTIMEO && length == sizeof(timeval)) {
        const timeval *limit = static_cast<const timeval *>(value);
        // 2 s and 500000 us give 2500; a part below a millisecond is dropped, so 1500 us gives 1.
        syscallinjector::receiveTimeoutMs = long(limit->tv_sec) * 1000 + long(limit->tv_usec) / 1000;
    }
    return result;
}

ssize_t __wrap_send(int fd, const void *bytes, size_t count, int flags)
{
    if (const Fault *fault = hit("send")) {
        if (fault->way == Way::Fail)
            return failWith<ssize_t>(*fault);
        count = count > 0 ? 1 : 0;
    }
    return __real_send(fd, bytes, count, flags);
}

ssize_t __wrap_recv(int fd, void *buffer, size_t count, int flags)
{
    if (const Fault *fault = hit("recv")) {
        if (fault->way == Way::Fail)
            return failWith<ssize_t>(*fault);
        count = count > 0 ? 1 : 0;
    }
    return __real_recv(fd, buffer, count, flags);
}

// The name services answer with a code of their own, which the fault's
// error is.
int __wrap_getaddrinfo(const char *node, const char *service, const void *hints, void **found)
{
    if (const Fault *fault = hit("getaddrinfo"))
        return fault->error;
    if (lookupstandin::serves(node, hints))
        return lookupstandin::lookUp(hints, found);
    return __real_getaddrinfo(node, service, hints, found);
}

void __wrap_freeaddrinfo(void *list)
{
    // The address leaves the set before the memory is freed. After the free another thread's
    // lookup could get the same address, and erasing then would drop the new list from the count.
    lookupstandin::freeing(list);
    __real_freeaddrinfo(list);
}

int __wrap_getnameinfo(const void *address, unsigned length, char *host, unsigned hostSize, char *service,
                       unsigned serviceSize, int flags)
{
    // The error is again the result code itself, and both buffers are left unwritten.
    if (const Fault *fault = hit("getnameinfo"))
        return fault->error;
    return __real_getnameinfo(address, length, host, hostSize, service, serviceSize, flags);
}

} // extern "C"
