// SPDX-License-Identifier: MIT
#include "vxi11instrument.h"

#include "commands.h"
#include "vxi11.h"

#include <rpc/rpc.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// VXI-11's error codes.
constexpr long NoError = 0;
constexpr long DeviceNotAccessible = 3;
constexpr long InvalidLink = 4;
constexpr long ParameterError = 5;
constexpr long ChannelNotEstablished = 6;
constexpr long NotSupported = 8;
constexpr long DeviceLocked = 11;
constexpr long NoLockHeld = 12;
constexpr long IoTimeout = 15;
constexpr long Aborted = 23;

// WaitLock, EndFlag and TermCharSet are tested against the flags a client sends with a call.
constexpr long WaitLock = 0x1;
constexpr long EndFlag = 0x8;
constexpr long TermCharSet = 0x80;
// The Reason values are bits that read() puts into its answer and can combine: a read that stops
// at the termination character which is also the last byte of a reply reports 2 | 4 = 6.
constexpr long ReasonRequestCount = 1;
constexpr long ReasonCharacter = 2;
constexpr long ReasonEnd = 4;

// The bit is worked out when the status byte is read and is not kept in statusByte.
constexpr unsigned char MessageAvailable = 0x10;

// How much a device holds before a writer, or the command making a
// reply, waits for the other side to catch up.
constexpr std::size_t InputCeiling = std::size_t(2) << 20;
// Both ceilings are tested before data is added, not after, so a buffer can overshoot its ceiling
// by the piece that was let in. They bound growth; they are not exact sizes.
constexpr std::size_t OutputCeiling = std::size_t(1) << 20;
// Record-marking buffers: a 1 MB reply goes in few system calls.
constexpr unsigned StreamBuffer = 65536;

// The detour through void (*)() is the conversion that compilers accept without a warning about
// mismatched function types. The XDR library calls the routine back with an XDR stream and an
// object pointer, so pass nothing but XDR routines here.
template<typename Function>
xdrproc_t xdrProc(Function function)
{
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(function));
}

// Changes ASCII letters only, whatever the locale. createLink() uses the result as the key of a
// device, so INST0 and inst0 reach the same one.
std::string lowered(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// True for one to three decimal digits with a value up to high. The length limit keeps the value
// at 999 or below, so the sum cannot overflow and a later std::stoul cannot throw. Leading zeros
// pass: "007" is 7.
bool wholeNumber(const std::string &text, unsigned high)
{
    if (text.empty() || text.size() > 3)
        return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= high;
}

// instN, or gpib0,pad[,sad] as a LAN-to-GPIB gateway names its devices.
bool knownDevice(const std::string &name)
{
    // A bare "inst" has no number, fails the size test and falls through to the gpib0 test, which
    // refuses it too.
    if (name.size() > 4 && name.compare(0, 4, "inst") == 0)
        return wholeNumber(name.substr(4), 999);
    if (name.compare(0, 6, "gpib0,") != 0)
        return false;
    // For "gpib0,9,2" this leaves "9,2", and the comma at 1 splits it into 9 and 2, each allowed
    // up to 30.
    const std::string addresses = name.substr(6);
    const std::size_t comma = addresses.find(',');
    if (comma == std::string::npos)
        return wholeNumber(addresses, 30);
    // A second comma would stay in the last part and fail there as a character that is no digit.
    return wholeNumber(addresses.substr(0, comma), 30) && wholeNumber(addresses.substr(comma + 1), 30);
}

// Resetting to -1 makes a second call harmless, which stop() relies on when the destructor runs it
// again.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// The state shared by the acceptor, a thread for each connection and a thread for each device. One
// mutex guards the links, the devices and their buffers, and one condition variable announces
// changes to them. Waiters with different conditions share that variable, so a change must be told
// with notify_all: notify_one could wake a thread whose condition is still false and leave the
// right one asleep.
struct SimulatedVxi11Instrument::Server
{
    struct Device;

    // A client's handle on a device. The device pointer does not own: devices stay in the map
    // until stop() has joined the threads, so it outlives the link. The connection is kept as its
    // descriptor, which serve() compares to find the links it has to drop.
    struct Link
    {
        long id = 0;
        Device *device = nullptr;
        int connection = -1;
        // Set between beginCall() and endCall(); abortCall() marks a link aborted only while this
        // is true.
        bool callRunning = false;
        bool aborted = false;
    };

    // One instrument behind a device name; every link to it shares it.
    struct Device final : CommandHandler
    {
        Device(Server &owner, std::string deviceName)
            : server(owner)
            , name(std::move(deviceName))
        {
        }
        ~Device() override = default;

        LineState lineState() const override { return LineState(); }

        // Guarded by server.mutex.
        std::string input;
        // What a read may take. A piece still in held is not part of it.
        std::string output;
        // Offsets in output where a reply ends (END goes with its last byte).
        std::deque<std::size_t> ends;
        // The last piece the running command sent, held back until it is
        // known whether more follows: the end of a reply is never read
        // before its END is there.
        std::string held;
        // The id of the link that has the device locked, 0 for none. Link ids start at 1, so 0
        // cannot be mistaken for one.
        long lockHolder = 0;
        // The value last set with STB; the message-available bit is added when it is read.
        unsigned char statusByte = 0;
        unsigned long triggers = 0;
        bool remote = false;
        // Set when input was thrown away because no line feed came in time. What then arrives up
        // to the next line feed is the tail of that line and is refused, not run as a command.
        bool overlong = false;
        // Grows with each device_clear, which cuts the running command short.
        unsigned long generation = 0;
        // The generation at the start of the running command. Once the two differ, that command
        // has been cancelled and whatever it still sends is refused.
        unsigned long commandGeneration = 0;
        // Whether the running command has sent any bytes; without them run() records no end of
        // reply.
        bool replied = false;

        Server &server;
        const std::string name;
        // Started by createLink() with the first link to the name and joined in stop().
        std::thread worker;

        void run();
        bool local(const std::string &line, std::unique_lock<std::mutex> &lock);
        // Call with server.mutex held, since the generations are plain integers. False means that
        // the running command should give up, because of a clear, a hang-up or the server
        // stopping.
        bool current() const { return !server.stopping && generation == commandGeneration; }

        bool send(const char *bytes, std::size_t size) override;
        using CommandHandler::send;
        bool receiveRaw(std::size_t count, std::string &bytes) override;
        bool pause(int milliseconds) override;
        void hangUp() override;
        bool stopping() const override { return server.stopping; }
    };

    struct Connection
    {
        Server *server = nullptr;
        int fd = -1;
        bool core = true;
        // Set by serve() as its last step, so that the acceptor can tell which threads it may join
        // without waiting for a client.
        std::atomic<bool> done{false};
        std::thread thread;
    };

    std::mutex mutex;
    std::condition_variable changed;
    // Also read by the commands between the chunks of a long reply.
    std::atomic<bool> stopping{false};
    std::map<std::string, std::unique_ptr<Device>> devices;
    std::map<long, Link> links;
    // Counts up and is not reset when a link goes, so the id of a dropped link is not handed to
    // another client.
    long lastLink = 0;
    std::list<std::unique_ptr<Connection>> connections;

    int coreListener = -1;
    int abortListener = -1;
    // A pipe to end blocking polls. stop() writes one byte that nobody reads, so the read end
    // stays readable and wakes the acceptor and every connection thread, not just the first to
    // look.
    int wake[2] = {-1, -1};
    unsigned short corePort = 0;
    unsigned short abortPort = 0;
    std::string address;
    bool registered = false;
    std::thread acceptor;

    bool listen(int &listener, unsigned short &port, std::string *error);
    void acceptConnections();
    void serve(Connection &connection);
    // The dispatchers return false when the reply could not be sent; serve() then ends the
    // connection. A call answered with an error code still returns true.
    bool dispatchCore(Connection &connection, XDR *xdrs, const rpc_msg &call);
    bool dispatchAbort(XDR *xdrs, const rpc_msg &call);

    // The link's device, once no other link's lock is in the way: waits for
    // that lock up to lock_timeout where the flags say so.
    long access(Link &link, long flags, unsigned long lockTimeout, std::unique_lock<std::mutex> &lock);
    Link *findLink(long id);
    void beginCall(Link &link);
    void endCall(Link &link);
    void dropLink(long id);

    Create_LinkResp createLink(Connection &connection, const Create_LinkParms &parms);
    Device_WriteResp write(const Device_WriteParms &parms);
    // The bytes read go into data, and the response merely points at them, so data must live until
    // the response has been encoded.
    Device_ReadResp read(const Device_ReadParms &parms, std::string &data);
    Device_ReadStbResp readStatusByte(const Device_GenericParms &parms);
    long generic(const Device_GenericParms &parms, int procedure);
    long lockDevice(const Device_LockParms &parms);
    long unlockDevice(long id);
    long abortCall(long id);
};

// --- the device: commands on a thread of its own

void SimulatedVxi11Instrument::Server::Device::run()
{
    // The mutex is held throughout the loop except while waiting and while a command runs. It has
    // to be released for handle() and refuseOverlong(), because send(), receiveRaw(), pause() and
    // hangUp() lock it themselves and std::mutex is not recursive.
    std::unique_lock<std::mutex> lock(server.mutex);
    for (;;) {
        std::size_t end = std::string::npos;
        // The condition does work as well: it stores the position of the line feed and drops a
        // line that has grown too long. It runs with the mutex held, so both are safe to do here.
        server.changed.wait(lock, [&] {
            if (server.stopping)
                return true;
            end = input.find('\n');
            if (end == std::string::npos && input.size() > MaxLineLength) {
                input.clear();
                overlong = true;
            }
            return end != std::string::npos;
        });
        if (server.stopping)
            return;
        std::string line = input.substr(0, end);
        // Takes the line and its line feed. Whatever follows stays in input, for receiveRaw() if
        // the command carries raw data, or as the next command.
        input.erase(0, end + 1);
        // A writer may be waiting for input to fall below its ceiling.
        server.changed.notify_all();
        // Lines may end in CR LF: "DEVICE?\r\n" is handled as "DEVICE?".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Must be copied before the mutex is released: a device_clear from then on raises
        // generation, and current() turns false for this command. Copied later, the clear would go
        // unnoticed.
        commandGeneration = generation;
        replied = false;
        if (overlong) {
            overlong = false;
            lock.unlock();
            refuseOverlong();
            lock.lock();
        } else if (line.empty()) {
            // An empty message (END on its own, or a blank line) asks nothing.
            continue;
        } else if (!local(line, lock)) {
            lock.unlock();
            handle(line);
            lock.lock();
        }
        // The last piece and the end of the reply are published under one hold of the mutex, so a
        // reader finds both or neither. With 5 unread bytes in output and a held "1\n", output
        // grows to 7 bytes and 7 is added to ends. After a clear nothing is added, since the reply
        // no longer belongs to anyone.
        if (current()) {
            output += held;
            if (replied)
                ends.push_back(output.size());
            server.changed.notify_all();
        }
        held.clear();
    }
}

// What only a VXI-11 device answers; false for the other commands.
bool SimulatedVxi11Instrument::Server::Device::local(const std::string &line,
                                                     std::unique_lock<std::mutex> &lock)
{
    // Splits at the first space: "STB 16" gives "STB" and "16". Without a space the whole line is
    // the command and the argument is empty. Commands match exactly, in upper case.
    const std::size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    std::string reply;
    if (command == "STB") {
        // Besides the range, this ensures that std::stoul gets digits only and cannot throw.
        if (!wholeNumber(argument, 255)) {
            reply = "-222,\"Data out of range\"\n";
        } else {
            statusByte = static_cast<unsigned char>(std::stoul(argument));
            return true;
        }
    } else if (command == "TRIGGERS?") {
        reply = std::to_string(triggers) + '\n';
    } else if (command == "REMOTE?") {
        reply = remote ? "1\n" : "0\n";
    } else if (command == "DEVICE?") {
        reply = name + '\n';
    } else {
        return false;
    }
    // The reply is put together while the mutex still guards the fields it quotes; then the mutex
    // is released because send() takes it. The caller expects it locked again on return.
    lock.unlock();
    send(reply);
    lock.lock();
    return true;
}

// Queues one piece of a reply, always one piece behind: the new piece goes to held and the one
// before it moves to output. After sending "AB" and "CD", output has "AB" and held has "CD"; when
// the command ends, run() adds "CD" and marks the end at 4. Waits while output is at its ceiling,
// which slows a long reply down to the speed of its reader. False means the command was cancelled.
bool SimulatedVxi11Instrument::Server::Device::send(const char *bytes, std::size_t size)
{
    std::unique_lock<std::mutex> lock(server.mutex);
    server.changed.wait(lock, [&] { return !current() || output.size() < OutputCeiling; });
    if (!current())
        return false;
    // An empty piece must not count as a reply, or run() would record an end for a command that
    // sent nothing.
    if (size == 0)
        return true;
    output += held;
    held.assign(bytes, size);
    replied = true;
    server.changed.notify_all();
    return true;
}

// Takes count bytes as they are, line feeds included, from what follows the command line. It has
// no timeout of its own: the wait ends when the bytes are there, or on a clear, a hang-up or a
// stop.
bool SimulatedVxi11Instrument::Server::Device::receiveRaw(std::size_t count, std::string &bytes)
{
    std::unique_lock<std::mutex> lock(server.mutex);
    server.changed.wait(lock, [&] { return !current() || input.size() >= count; });
    if (!current())
        return false;
    // The line feed that write() adds for END stays behind when the raw data ended the message.
    // run() then meets an empty line and skips it.
    bytes = input.substr(0, count);
    input.erase(0, count);
    server.changed.notify_all();
    return true;
}

bool SimulatedVxi11Instrument::Server::Device::pause(int milliseconds)
{
    std::unique_lock<std::mutex> lock(server.mutex);
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(milliseconds);
    // Waits on changed instead of sleeping, so that a clear or a stop ends the pause at once.
    // Other notifications only test the condition again and the wait goes on to the same deadline.
    server.changed.wait_until(lock, until, [&] { return !current(); });
    return current();
}

// The instrument drops every connection that has a link to it.
void SimulatedVxi11Instrument::Server::Device::hangUp()
{
    // Runs on the device's thread while a command is handled, with the mutex released. The sockets
    // are shut down, not closed: each belongs to its connection thread, whose read then fails and
    // which drops the links and closes the descriptor itself.
    std::lock_guard<std::mutex> lock(server.mutex);
    for (const auto &each : server.links) {
        if (each.second.device == this)
            ::shutdown(each.second.connection, SHUT_RDWR);
    }
    input.clear();
    output.clear();
    ends.clear();
    held.clear();
    // Makes current() false for the command that hung up, so its further output is refused and
    // run() records no end for it.
    ++generation;
    server.changed.notify_all();
}

// --- links, locks and calls

SimulatedVxi11Instrument::Server::Link *SimulatedVxi11Instrument::Server::findLink(long id)
{
    // Call with the mutex held. A std::map does not move its entries, so the pointer survives
    // other links coming and going, until this one is erased.
    const auto found = links.find(id);
    return found == links.end() ? nullptr : &found->second;
}

// Every call that may wait on a link is bracketed by beginCall() and endCall(). Between them an
// abort can reach it; clearing the mark on both sides keeps an abort from spilling over into the
// next call.
void SimulatedVxi11Instrument::Server::beginCall(Link &link)
{
    link.callRunning = true;
    link.aborted = false;
}

void SimulatedVxi11Instrument::Server::endCall(Link &link)
{
    link.callRunning = false;
    link.aborted = false;
}

// Call with the mutex held through lock; it is released while waiting and held again on return.
// The caller can therefore act on NoError at once, with no other link able to take the device in
// between.
long SimulatedVxi11Instrument::Server::access(Link &link, long flags, unsigned long lockTimeout,
                                              std::unique_lock<std::mutex> &lock)
{
    Device &device = *link.device;
    // A link's own lock is not in its way.
    const auto free = [&] { return device.lockHolder == 0 || device.lockHolder == link.id; };
    if (free())
        return NoError;
    // Without the wait flag a locked device is reported at once and lockTimeout is ignored.
    if (!(flags & WaitLock))
        return DeviceLocked;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(lockTimeout);
    // Woken by an unlock, by the holder's link being dropped, by an abort or by stop().
    changed.wait_until(lock, until, [&] { return stopping || link.aborted || free(); });
    // Checked first, so an abort wins even if the lock came free at the same moment.
    if (link.aborted)
        return Aborted;
    // The wait also ends by timeout or stop, so the condition is tested again: only a free device
    // on a running server counts as access.
    return free() && !stopping ? NoError : DeviceLocked;
}

// Call with the mutex held. A lock the link still has is released first; otherwise lockHolder
// would name a link that no longer exists and the device would stay locked for all others. The
// device itself stays, with its state.
void SimulatedVxi11Instrument::Server::dropLink(long id)
{
    Link *link = findLink(id);
    if (!link)
        return;
    if (link->device->lockHolder == id)
        link->device->lockHolder = 0;
    links.erase(id);
    changed.notify_all();
}

Create_LinkResp SimulatedVxi11Instrument::Server::createLink(Connection &connection,
                                                             const Create_LinkParms &parms)
{
    Create_LinkResp response{};
    // Filled in before the checks, so that error answers carry them too.
    response.abortPort = abortPort;
    response.maxRecvSize = MaxRecvSize;
    // A missing name is treated as an empty one, which knownDevice() refuses.
    const std::string name = lowered(parms.device ? parms.device : "");
    if (!knownDevice(name)) {
        response.error = DeviceNotAccessible;
        return response;
    }
    std::unique_lock<std::mutex> lock(mutex);
    // Makes an empty entry for a new name, which is why the name is checked first. The device and
    // its thread are created with the first link and shared by later ones. The new thread begins
    // by locking the mutex, so it waits until this call lets go of it.
    auto &device = devices[name];
    if (!device) {
        device = std::make_unique<Device>(*this, name);
        device->worker = std::thread(&Device::run, device.get());
    }
    // The link is entered before the device is locked, because access() compares link ids and an
    // abort must be able to find it. If the lock is not granted the entry has to go again.
    Link &link = links[++lastLink];
    link.id = lastLink;
    link.device = device.get();
    link.connection = connection.fd;
    if (parms.lockDevice) {
        beginCall(link);
        // These arguments carry no flags, so waiting is always asked for; a lock_timeout of 0
        // makes it a single try.
        const long error = access(link, WaitLock, parms.lock_timeout, lock);
        endCall(link);
        if (error != NoError) {
            // Erases the entry that link refers to, so link must not be used after this. The
            // answer keeps a lid of 0.
            dropLink(link.id);
            response.error = error;
            return response;
        }
        device->lockHolder = link.id;
    }
    response.lid = link.id;
    return response;
}

Device_WriteResp SimulatedVxi11Instrument::Server::write(const Device_WriteParms &parms)
{
    Device_WriteResp response{};
    std::unique_lock<std::mutex> lock(mutex);
    Link *link = findLink(parms.lid);
    if (!link) {
        response.error = InvalidLink;
        return response;
    }
    // Too much data is refused whole; nothing of it reaches the device.
    if (parms.data.data_len > MaxRecvSize) {
        response.error = ParameterError;
        return response;
    }
    beginCall(*link);
    response.error = access(*link, parms.flags, parms.lock_timeout, lock);
    Device &device = *link->device;
    // The time for the transfer starts after access() has returned, so waiting for another link's
    // lock does not use it up.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(parms.io_timeout);
    if (response.error == NoError && !changed.wait_until(lock, until, [&] {
            return stopping || link->aborted || device.input.size() < InputCeiling;
        }))
        response.error = IoTimeout;
    // An abort ends the wait in the same way as free space does, so it has to be told apart here.
    if (response.error == NoError && link->aborted)
        response.error = Aborted;
    if (response.error == NoError && !stopping) {
        device.input.append(parms.data.data_val, parms.data.data_len);
        // END closes the message as a line feed would.
        if ((parms.flags & EndFlag) && !device.input.empty() && device.input.back() != '\n')
            device.input += '\n';
        // Counts the client's bytes without the added line feed: "STB 16" with END puts 7 bytes
        // into input and answers 6.
        response.size = parms.data.data_len;
        changed.notify_all();
    }
    endCall(*link);
    return response;
}

Device_ReadResp SimulatedVxi11Instrument::Server::read(const Device_ReadParms &parms, std::string &data)
{
    Device_ReadResp response{};
    std::unique_lock<std::mutex> lock(mutex);
    Link *link = findLink(parms.lid);
    if (!link) {
        response.error = InvalidLink;
        return response;
    }
    beginCall(*link);
    response.error = access(*link, parms.flags, parms.lock_timeout, lock);
    Device &device = *link->device;
    std::size_t take = 0;
    // Decides whether a read can finish, and on the way sets take and response.reason for the code
    // after the wait. Bytes that meet none of the conditions are not handed out: the read goes on
    // waiting and they stay in output.
    const auto ready = [&] {
        if (stopping || link->aborted)
            return true;
        long reason = 0;
        take = std::min<std::size_t>(parms.requestSize, device.output.size());
        // A read stops at the end of the first reply, so two replies are not run together. With
        // output "12\n34\n", ends 3 and 6 and a request for 100 bytes, take goes from 6 to 3 with
        // END as the reason.
        if (!device.ends.empty() && device.ends.front() <= take) {
            take = device.ends.front();
            reason = ReasonEnd;
        }
        // The character counts only if it lies before the cut already found, and it is included in
        // the data. For the reply "1;2\n" and ';' the read takes 2 bytes with reason 2; for a line
        // feed it takes all 4 with reason 6, since the reply ends there as well.
        if (parms.flags & TermCharSet) {
            const std::size_t at = device.output.find(parms.termChar);
            if (at != std::string::npos && at < take) {
                take = at + 1;
                reason =
                    ReasonCharacter | (!device.ends.empty() && device.ends.front() == take ? ReasonEnd : 0);
            }
        }
        // Reported only when nothing else ended the read. A request for 0 bytes is met at once
        // this way, with no data.
        if (reason == 0 && take == parms.requestSize)
            reason = ReasonRequestCount;
        response.reason = reason;
        return reason != 0;
    };
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(parms.io_timeout);
    // A timeout takes nothing from output, so a later read can still have what had arrived.
    if (response.error == NoError && !changed.wait_until(lock, until, ready))
        response.error = IoTimeout;
    if (response.error == NoError && link->aborted)
        response.error = Aborted;
    if (response.error == NoError && stopping)
        response.error = ChannelNotEstablished;
    if (response.error == NoError) {
        data = device.output.substr(0, take);
        device.output.erase(0, take);
        // Ends are offsets from the start of output, so those just read go and the rest move down:
        // after 3 bytes of the example above, ends 3 and 6 become a single 3.
        while (!device.ends.empty() && device.ends.front() <= take)
            device.ends.pop_front();
        for (std::size_t &end : device.ends)
            end -= take;
        // A command waiting in send() may have room now.
        changed.notify_all();
    } else {
        response.reason = 0;
    }
    endCall(*link);
    // No copy is made: the response points into data, which belongs to answer() and lives until
    // the reply is encoded.
    response.data.data_len = static_cast<u_int>(data.size());
    response.data.data_val = data.empty() ? nullptr : &data[0];
    return response;
}

Device_ReadStbResp SimulatedVxi11Instrument::Server::readStatusByte(const Device_GenericParms &parms)
{
    Device_ReadStbResp response{};
    std::unique_lock<std::mutex> lock(mutex);
    Link *link = findLink(parms.lid);
    if (!link) {
        response.error = InvalidLink;
        return response;
    }
    beginCall(*link);
    response.error = access(*link, parms.flags, parms.lock_timeout, lock);
    if (response.error == NoError) {
        const Device &device = *link->device;
        // Tells of bytes in output only; a piece in held does not show yet. A status byte of 0x01
        // with a reply waiting reads as 0x11. Reading it changes nothing in the device.
        response.stb =
            static_cast<u_char>(device.statusByte | (device.output.empty() ? 0 : MessageAvailable));
    }
    endCall(*link);
    return response;
}

// The procedures that take the same arguments and answer with just an error code. They respect
// another link's lock like reads and writes, so a device_clear from a link without access does not
// cancel the holder's command.
long SimulatedVxi11Instrument::Server::generic(const Device_GenericParms &parms, int procedure)
{
    std::unique_lock<std::mutex> lock(mutex);
    Link *link = findLink(parms.lid);
    if (!link)
        return InvalidLink;
    beginCall(*link);
    const long error = access(*link, parms.flags, parms.lock_timeout, lock);
    Device &device = *link->device;
    if (error == NoError) {
        switch (procedure) {
        case device_trigger: ++device.triggers; break;
        case device_remote: device.remote = true; break;
        case device_local: device.remote = false; break;
        case device_clear:
            // Input and output go, and so does the command being answered.
            device.input.clear();
            device.output.clear();
            device.ends.clear();
            device.held.clear();
            // The tail of the overlong line is expected no longer; left set, this would get the
            // next good command refused.
            device.overlong = false;
            // Tells the running command that it has been cancelled. The notification after it
            // wakes the command if it waits in send(), receiveRaw() or pause(), and writers
            // waiting for room in input.
            ++device.generation;
            changed.notify_all();
            break;
        default: break;
        }
    }
    endCall(*link);
    return error;
}

long SimulatedVxi11Instrument::Server::lockDevice(const Device_LockParms &parms)
{
    std::unique_lock<std::mutex> lock(mutex);
    Link *link = findLink(parms.lid);
    if (!link)
        return InvalidLink;
    beginCall(*link);
    // A link that holds the lock already keeps it.
    const long error = access(*link, parms.flags, parms.lock_timeout, lock);
    // The mutex has been held since access() found the device free, so two waiting links cannot
    // both get the lock.
    if (error == NoError)
        link->device->lockHolder = link->id;
    endCall(*link);
    return error;
}

long SimulatedVxi11Instrument::Server::unlockDevice(long id)
{
    // Does not wait, so there is nothing to abort and no beginCall() is needed.
    std::lock_guard<std::mutex> lock(mutex);
    Link *link = findLink(id);
    if (!link)
        return InvalidLink;
    if (link->device->lockHolder != id)
        return NoLockHeld;
    link->device->lockHolder = 0;
    changed.notify_all();
    return NoError;
}

// A call the link has running answers Aborted; without one there is
// nothing to end.
long SimulatedVxi11Instrument::Server::abortCall(long id)
{
    // Comes in on another thread than the call it ends. That call waits on changed with the mutex
    // released, which is what lets this one in.
    std::lock_guard<std::mutex> lock(mutex);
    Link *link = findLink(id);
    if (!link)
        return InvalidLink;
    if (link->callRunning) {
        link->aborted = true;
        changed.notify_all();
    }
    return NoError;
}

// --- RPC over record-marked TCP

namespace {

// Handed to the record stream's callbacks by address, so it has to outlive the XDR made with it.
struct Stream
{
    int fd;
    int wake;
};

// Gives the record stream what has arrived, up to size bytes. The end of the stream is reported as
// -1, like an error, because either one ends the connection.
int readStream(void *handle, void *buffer, int size)
{
    const Stream &stream = *static_cast<Stream *>(handle);
    pollfd fds[2] = {{stream.fd, POLLIN, 0}, {stream.wake, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // The wake pipe is looked at before the socket, so a client that keeps sending cannot hold
        // up stop().
        if (ready < 0 || fds[1].revents)
            return -1;
        const ssize_t n = ::read(stream.fd, buffer, static_cast<std::size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? static_cast<int>(n) : -1;
    }
}

// Sends the whole buffer or fails, since the record stream takes any other count than size as a
// failure. send() may accept only a part, hence the loop.
int writeStream(void *handle, void *buffer, int size)
{
    const Stream &stream = *static_cast<Stream *>(handle);
    const char *bytes = static_cast<const char *>(buffer);
    std::size_t sent = 0;
    while (sent < static_cast<std::size_t>(size)) {
        // MSG_NOSIGNAL turns a far end that is gone into an error here; without it SIGPIPE could
        // end the process.
        const ssize_t n =
            ::send(stream.fd, bytes + sent, static_cast<std::size_t>(size) - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        sent += static_cast<std::size_t>(n);
    }
    return size;
}

// Answers a call that was accepted as RPC, with its results or with the reason it was not carried
// out. False means that the answer could not be encoded or sent.
bool reply(XDR *xdrs, const rpc_msg &call, accept_stat status, xdrproc_t results, void *where)
{
    rpc_msg message{};
    // The client matches replies to its calls by this id.
    message.rm_xid = call.rm_xid;
    message.rm_direction = REPLY;
    message.rm_reply.rp_stat = MSG_ACCEPTED;
    message.acpted_rply.ar_verf.oa_flavor = AUTH_NONE;
    message.acpted_rply.ar_stat = status;
    if (status == PROG_MISMATCH) {
        // The lowest and highest program version served, both 1.
        message.acpted_rply.ar_vers.low = 1;
        message.acpted_rply.ar_vers.high = 1;
    } else if (status == SUCCESS) {
        message.acpted_rply.ar_results.where = static_cast<caddr_t>(where);
        message.acpted_rply.ar_results.proc = results;
    } else {
        message.acpted_rply.ar_results.where = nullptr;
        message.acpted_rply.ar_results.proc = xdrProc(xdr_void);
    }
    // Turns the stream around for writing; serve() sets it back to decoding before the next call.
    // The TRUE below sends the record now instead of leaving it in the buffer.
    xdrs->x_op = XDR_ENCODE;
    return xdr_replymsg(xdrs, &message) && xdrrec_endofrecord(xdrs, TRUE);
}

// libtirpc's xdr_opaque reads the padding of every opaque and string into
// one static scratch buffer: harmless, but a race between the threads of
// the connections all the same. The structures that carry them are decoded
// here, each padding into a buffer of its call's own; their generated
// routines still free them.
bool_t decodeBytes(XDR *xdrs, char **bytes, u_int *length, u_int most)
{
    // The length comes from the client and is checked before anything is allocated for it. On
    // failure *bytes stays null, or holds memory that the caller's release routine frees.
    if (!xdr_u_int(xdrs, length) || *length > most)
        return FALSE;
    // One more for the string's terminating zero.
    *bytes = static_cast<char *>(std::malloc(*length + 1));
    if (!*bytes)
        return FALSE;
    (*bytes)[*length] = '\0';
    char padding[BYTES_PER_XDR_UNIT];
    // XDR fills data up to a multiple of 4 bytes: a length of 5 gives (4 - 1) % 4 = 3 bytes of
    // padding, and a length of 8 gives (4 - 0) % 4 = 0. The padding has to be read, or the next
    // field would start in the wrong place.
    const u_int padded = (BYTES_PER_XDR_UNIT - *length % BYTES_PER_XDR_UNIT) % BYTES_PER_XDR_UNIT;
    return (*length == 0 || XDR_GETBYTES(xdrs, *bytes, *length))
        && (padded == 0 || XDR_GETBYTES(xdrs, padding, padded));
}

// Bounds for what a call may carry: far above maxRecvSize, well below harm.
constexpr u_int MostBytes = 16u << 20;
constexpr u_int MostDeviceName = 256;
constexpr u_int MostHandle = 40;

// The fields are read in their order on the wire, so the order of the calls below matters. The
// length is not kept, because the name is terminated with a zero.
bool_t decodeCreateLink(XDR *xdrs, Create_LinkParms *parms)
{
    u_int length = 0;
    return xdr_long(xdrs, &parms->clientId) && xdr_bool(xdrs, &parms->lockDevice)
        && xdr_u_long(xdrs, &parms->lock_timeout)
        && decodeBytes(xdrs, &parms->device, &length, MostDeviceName);
}

// Note the order: here the flags follow the two timeouts, whereas in decodeDocmd() they come
// before them.
bool_t decodeWrite(XDR *xdrs, Device_WriteParms *parms)
{
    return xdr_Device_Link(xdrs, &parms->lid) && xdr_u_long(xdrs, &parms->io_timeout)
        && xdr_u_long(xdrs, &parms->lock_timeout) && xdr_Device_Flags(xdrs, &parms->flags)
        && decodeBytes(xdrs, &parms->data.data_val, &parms->data.data_len, MostBytes);
}

bool_t decodeEnableSrq(XDR *xdrs, Device_EnableSrqParms *parms)
{
    return xdr_Device_Link(xdrs, &parms->lid) && xdr_bool(xdrs, &parms->enable)
        && decodeBytes(xdrs, &parms->handle.handle_val, &parms->handle.handle_len, MostHandle);
}

bool_t decodeDocmd(XDR *xdrs, Device_DocmdParms *parms)
{
    return xdr_Device_Link(xdrs, &parms->lid) && xdr_Device_Flags(xdrs, &parms->flags)
        && xdr_u_long(xdrs, &parms->io_timeout) && xdr_u_long(xdrs, &parms->lock_timeout)
        && xdr_long(xdrs, &parms->cmd) && xdr_bool(xdrs, &parms->network_order)
        && xdr_long(xdrs, &parms->datasize)
        && decodeBytes(xdrs, &parms->data_in.data_in_val, &parms->data_in.data_in_len, MostBytes);
}

// Decodes the arguments, lets work make the result, and answers with it;
// release is the arguments' generated routine, which frees them.
template<typename Arguments, typename Result, typename Work>
bool answer(XDR *xdrs, const rpc_msg &call, bool_t (*decode)(XDR *, Arguments *),
            bool_t (*release)(XDR *, Arguments *), bool_t (*encode)(XDR *, Result *), Work work)
{
    // Zeroed, so that after decoding has failed half way the release routine finds null pointers
    // for what was not allocated.
    Arguments arguments{};
    if (!decode(xdrs, &arguments)) {
        xdr_free(xdrProc(release), reinterpret_cast<char *>(&arguments));
        return reply(xdrs, call, GARBAGE_ARGS, nullptr, nullptr);
    }
    // Storage for results that point at bytes instead of holding them; it must be declared here to
    // outlive the encoding in reply().
    std::string data;
    Result result = work(arguments, data);
    // The arguments are freed before the answer is encoded, so a result must not point into them.
    xdr_free(xdrProc(release), reinterpret_cast<char *>(&arguments));
    return reply(xdrs, call, SUCCESS, xdrProc(encode), &result);
}

// For arguments without opaque parts, whose generated routine decodes them.
template<typename Arguments, typename Result, typename Work>
bool answer(XDR *xdrs, const rpc_msg &call, bool_t (*decode)(XDR *, Arguments *),
            bool_t (*encode)(XDR *, Result *), Work work)
{
    // decode serves as release too: what an XDR routine does depends on the stream's operation,
    // and xdr_free() calls it with the one that frees.
    return answer(xdrs, call, decode, decode, encode, work);
}

Device_Error error(long code)
{
    Device_Error result{};
    result.error = code;
    return result;
}

} // namespace

bool SimulatedVxi11Instrument::Server::dispatchCore(Connection &connection, XDR *xdrs, const rpc_msg &call)
{
    const auto plain = [&](int procedure) {
        return answer(xdrs, call, xdr_Device_GenericParms, xdr_Device_Error,
                      [&](const Device_GenericParms &parms, std::string &) {
                          return error(generic(parms, procedure));
                      });
    };
    switch (call.rm_call.cb_proc) {
    case create_link:
        // The connection goes along, because the new link is tied to it and ends with it.
        return answer(
            xdrs, call, decodeCreateLink, xdr_Create_LinkParms, xdr_Create_LinkResp,
            [&](const Create_LinkParms &parms, std::string &) { return createLink(connection, parms); });
    case device_write:
        return answer(xdrs, call, decodeWrite, xdr_Device_WriteParms, xdr_Device_WriteResp,
                      [&](const Device_WriteParms &parms, std::string &) { return write(parms); });
    case device_read:
        return answer(xdrs, call, xdr_Device_ReadParms, xdr_Device_ReadResp,
                      [&](const Device_ReadParms &parms, std::string &data) { return read(parms, data); });
    case device_readstb:
        return answer(xdrs, call, xdr_Device_GenericParms, xdr_Device_ReadStbResp,
                      [&](const Device_GenericParms &parms, std::string &) { return readStatusByte(parms); });
    case device_trigger:
    case device_clear:
    case device_remote:
    case device_local: return plain(static_cast<int>(call.rm_call.cb_proc));
    case device_lock:
        return answer(xdrs, call, xdr_Device_LockParms, xdr_Device_Error,
                      [&](const Device_LockParms &parms, std::string &) { return error(lockDevice(parms)); });
    case device_unlock:
        return answer(xdrs, call, xdr_Device_Link, xdr_Device_Error,
                      [&](const Device_Link &lid, std::string &) { return error(unlockDevice(lid)); });
    case device_enable_srq:
        // Accepted, for the day the instrument raises service requests.
        return answer(xdrs, call, decodeEnableSrq, xdr_Device_EnableSrqParms, xdr_Device_Error,
                      [&](const Device_EnableSrqParms &parms, std::string &) {
                          std::lock_guard<std::mutex> lock(mutex);
                          return error(findLink(parms.lid) ? NoError : InvalidLink);
                      });
    case device_docmd:
        return answer(xdrs, call, decodeDocmd, xdr_Device_DocmdParms, xdr_Device_DocmdResp,
                      [&](const Device_DocmdParms &parms, std::string &) {
                          std::lock_guard<std::mutex> lock(mutex);
                          Device_DocmdResp response{};
                          response.error = findLink(parms.lid) ? NotSupported : InvalidLink;
                          return response;
                      });
    case destroy_link:
        return answer(xdrs, call, xdr_Device_Link, xdr_Device_Error,
                      [&](const Device_Link &lid, std::string &) {
                          std::lock_guard<std::mutex> lock(mutex);
                          const Link *link = findLink(lid);
                          // A link can be destroyed only on the connection that created it; on
                          // another one its id is answered as if it did not exist.
                          if (!link || link->connection != connection.fd)
                              return error(InvalidLink);
                          dropLink(lid);
                          return error(NoError);
                      });
    case create_intr_chan:
        return answer(xdrs, call, xdr_Device_RemoteFunc, xdr_Device_Error,
                      [&](const Device_RemoteFunc &, std::string &) { return error(NotSupported); });
    case destroy_intr_chan: {
        // No interrupt channel is ever made, so none can go.
        Device_Error result = error(ChannelNotEstablished);
        return reply(xdrs, call, SUCCESS, xdrProc(xdr_Device_Error), &result);
    }
    default: return reply(xdrs, call, PROC_UNAVAIL, nullptr, nullptr);
    }
}

// The abort channel knows one procedure. It is served on a connection and thread of its own, so it
// gets through while a core call is still waiting.
bool SimulatedVxi11Instrument::Server::dispatchAbort(XDR *xdrs, const rpc_msg &call)
{
    if (call.rm_call.cb_proc != device_abort)
        return reply(xdrs, call, PROC_UNAVAIL, nullptr, nullptr);
    return answer(xdrs, call, xdr_Device_Link, xdr_Device_Error,
                  [&](const Device_Link &lid, std::string &) { return error(abortCall(lid)); });
}

// Runs on the connection's own thread and answers its calls one after the other. The loop ends
// when the far end closes, the wake pipe fires, a call header cannot be decoded or a reply cannot
// be sent; after that the connection cleans up after itself.
void SimulatedVxi11Instrument::Server::serve(Connection &connection)
{
    Stream stream{connection.fd, wake[0]};
    XDR xdrs;
    xdrrec_create(&xdrs, StreamBuffer, StreamBuffer, &stream, readStream, writeStream);
    for (;;) {
        // The last reply left the stream encoding. Skipping to the next record also discards
        // arguments that were not decoded, such as those of an unknown procedure.
        xdrs.x_op = XDR_DECODE;
        if (!xdrrec_skiprecord(&xdrs))
            break;
        // With buffers supplied, xdr_callmsg() does not allocate any for the credential and the
        // verifier, so there is nothing to free on the ways out of the loop.
        char credential[MAX_AUTH_BYTES];
        char verifier[MAX_AUTH_BYTES];
        rpc_msg call{};
        call.rm_call.cb_cred.oa_base = credential;
        call.rm_call.cb_verf.oa_base = verifier;
        if (!xdr_callmsg(&xdrs, &call))
            break;
        // Each port serves one of the two programs; a call for the other one is answered as
        // unavailable.
        const unsigned long program = connection.core ? DEVICE_CORE : DEVICE_ASYNC;
        bool sent;
        if (call.rm_call.cb_rpcvers != 2) {
            rpc_msg denied{};
            denied.rm_xid = call.rm_xid;
            denied.rm_direction = REPLY;
            denied.rm_reply.rp_stat = MSG_DENIED;
            denied.rjcted_rply.rj_stat = RPC_MISMATCH;
            denied.rjcted_rply.rj_vers.low = 2;
            denied.rjcted_rply.rj_vers.high = 2;
            xdrs.x_op = XDR_ENCODE;
            sent = xdr_replymsg(&xdrs, &denied) && xdrrec_endofrecord(&xdrs, TRUE);
        } else if (call.rm_call.cb_prog != program) {
            sent = reply(&xdrs, call, PROG_UNAVAIL, nullptr, nullptr);
        } else if (call.rm_call.cb_vers != 1) {
            sent = reply(&xdrs, call, PROG_MISMATCH, nullptr, nullptr);
        } else {
            sent = connection.core ? dispatchCore(connection, &xdrs, call) : dispatchAbort(&xdrs, call);
        }
        if (!sent)
            break;
    }
    xdr_destroy(&xdrs);
    // Held until the descriptor is closed and done is set. stop() and hangUp() shut sockets down
    // under the same mutex, so they cannot hit a number that was closed here and given to another
    // file meanwhile.
    std::lock_guard<std::mutex> lock(mutex);
    // The links of a connection gone go with it, and so do their locks.
    for (auto each = links.begin(); each != links.end();) {
        // Taken beforehand, since dropLink() may erase the current entry.
        const auto next = std::next(each);
        // Descriptor numbers are reused, so the links have to go before the socket is closed;
        // otherwise they could be taken for those of a newer connection.
        if (each->second.connection == connection.fd)
            dropLink(each->first);
        each = next;
    }
    closeFd(connection.fd);
    connection.done = true;
}

// --- listening

bool SimulatedVxi11Instrument::Server::listen(int &listener, unsigned short &port, std::string *error)
{
    // Failing may leave the listener open in the caller's field; start() then calls stop(), which
    // closes it. errno is read here, so call this directly after the call that failed.
    const auto fail = [&](const char *what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    // Non-blocking, because a client can be gone again between poll() and accept4(). A blocking
    // accept would then hold the acceptor, which could not notice the wake pipe.
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return fail("socket");
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the system picks a free one at bind(); getsockname() below finds out
    // which.
    sockaddr_in in4{};
    in4.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &in4.sin_addr) != 1) {
        // inet_pton() returns 0 for text that is no IPv4 address and leaves errno alone, so a
        // reason is set for the message.
        errno = EINVAL;
        return fail("inet_pton");
    }
    if (::bind(listener, reinterpret_cast<sockaddr *>(&in4), sizeof in4) != 0)
        return fail("bind");
    if (::listen(listener, 128) != 0)
        return fail("listen");
    socklen_t length = sizeof in4;
    if (::getsockname(listener, reinterpret_cast<sockaddr *>(&in4), &length) != 0)
        return fail("getsockname");
    port = ntohs(in4.sin_port);
    return true;
}

void SimulatedVxi11Instrument::Server::acceptConnections()
{
    // The positions matter: 0 is the core listener and 1 the abort listener, and the loop below
    // turns the index into Connection::core.
    pollfd fds[3] = {{coreListener, POLLIN, 0}, {abortListener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 3, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[2].revents)
            return;
        for (int which = 0; which < 2; ++which) {
            if (!fds[which].revents)
                continue;
            const int fd = ::accept4(fds[which].fd, nullptr, nullptr, SOCK_CLOEXEC);
            // The client may have left already; that is no reason to stop listening.
            if (fd < 0)
                continue;
            const int one = 1;
            // Sends small replies at once instead of holding them back to be joined with later
            // data.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> lock(mutex);
            // Connections over let their threads go here.
            for (auto each = connections.begin(); each != connections.end();) {
                // Joining with the mutex held cannot deadlock: done is set while serve() holds the
                // mutex for the last time, so seeing it here means that the thread needs the mutex
                // no more.
                if ((*each)->done) {
                    (*each)->thread.join();
                    each = connections.erase(each);
                } else {
                    ++each;
                }
            }
            auto connection = std::make_unique<Connection>();
            connection->server = this;
            connection->fd = fd;
            connection->core = which == 0;
            // Taken before the pointer is moved into the list. The list owns the object through
            // the pointer, so its address stays the same and the thread can keep the reference.
            Connection &served = *connection;
            connections.push_back(std::move(connection));
            served.thread = std::thread(&Server::serve, this, std::ref(served));
        }
    }
}

namespace {

// rpcb_set with an address of our own: pmap_set would leak the one it
// makes.
bool registerCore(const std::string &address, unsigned short port)
{
    // Belongs to us until freenetconfigent() below.
    netconfig *tcp = getnetconfigent("tcp");
    if (!tcp)
        return false;
    sockaddr_in in4{};
    in4.sin_family = AF_INET;
    in4.sin_port = htons(port);
    // The result is not checked, since listen() has already parsed the same address.
    inet_pton(AF_INET, address.c_str(), &in4.sin_addr);
    netbuf where{sizeof in4, sizeof in4, &in4};
    const bool registered = rpcb_set(DEVICE_CORE, DEVICE_CORE_VERSION, tcp, &where);
    freenetconfigent(tcp);
    return registered;
}

} // namespace

SimulatedVxi11Instrument::SimulatedVxi11Instrument()
    : d(std::make_unique<Server>())
{
}

SimulatedVxi11Instrument::~SimulatedVxi11Instrument()
{
    stop();
}

// The order matters: the ports are open before the program is registered, so a client that finds
// it can connect, and the wake pipe exists before the acceptor, which copies its descriptor. Each
// failure goes through stop(), which copes with a start that got only part of the way.
bool SimulatedVxi11Instrument::start(std::string *error, const std::string &address, bool registerProgram)
{
    d->address = address;
    if (!d->listen(d->coreListener, d->corePort, error)
        || !d->listen(d->abortListener, d->abortPort, error)) {
        stop();
        return false;
    }
    if (pipe2(d->wake, O_CLOEXEC) != 0) {
        if (error)
            *error = std::string("pipe2: ") + std::strerror(errno);
        stop();
        return false;
    }
    if (registerProgram) {
        // A program left registered by an earlier run goes first.
        rpcb_unset(DEVICE_CORE, DEVICE_CORE_VERSION, nullptr);
        if (!registerCore(d->address, d->corePort)) {
            if (error)
                *error = "the portmapper did not register the core program (is rpcbind running?)";
            stop();
            return false;
        }
        // Set only after success, so that stop() removes the registration just when this
        // instrument made one.
        d->registered = true;
    }
    d->acceptor = std::thread(&Server::acceptConnections, d.get());
    return true;
}

// Takes things down in the reverse order of their dependence: the acceptor, then the connections,
// then the devices, and the descriptors when no thread uses them any more. Calling it twice is
// harmless, as threads already joined and descriptors set to -1 are passed over.
void SimulatedVxi11Instrument::stop()
{
    if (d->registered) {
        rpcb_unset(DEVICE_CORE, DEVICE_CORE_VERSION, nullptr);
        d->registered = false;
    }
    {
        // The flag is atomic, yet it is set with the mutex held: a thread that has just tested its
        // condition but does not sleep yet would otherwise miss the notification and wait on.
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
        d->changed.notify_all();
    }
    if (d->wake[1] >= 0) {
        const char wake = 1;
        (void)!::write(d->wake[1], &wake, 1);
    }
    // Joined first, so that no connection can be added after the list is taken below.
    if (d->acceptor.joinable())
        d->acceptor.join();
    // The list is moved out so that the joins run without the mutex, which each serve() needs to
    // drop its links and close its socket.
    std::list<std::unique_ptr<Server::Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        connections.swap(d->connections);
        // A reply stuck on a far end that reads nothing ends too.
        for (auto &connection : connections) {
            if (!connection->done)
                ::shutdown(connection->fd, SHUT_RDWR);
        }
    }
    for (auto &connection : connections)
        connection->thread.join();
    // With the connection threads gone nobody can add a device, so the map is read without the
    // mutex.
    for (auto &device : d->devices) {
        if (device.second->worker.joinable())
            device.second->worker.join();
    }
    // Only now that the workers have ended, since they run on the Device objects. The links that
    // pointed at these devices went with their connections.
    d->devices.clear();
    closeFd(d->coreListener);
    closeFd(d->abortListener);
    // Closed last, because the threads joined above were polling it.
    closeFd(d->wake[0]);
    closeFd(d->wake[1]);
}

unsigned short SimulatedVxi11Instrument::corePort() const
{
    // Chosen by the system in start() and 0 before that.
    return d->corePort;
}

unsigned short SimulatedVxi11Instrument::abortPort() const
{
    return d->abortPort;
}

std::string SimulatedVxi11Instrument::resourceName() const
{
    // The name has no place for the port: a client finds it by asking the portmapper, which knows
    // it only if start() was told to register the program.
    return "TCPIP::" + d->address + "::INSTR";
}
