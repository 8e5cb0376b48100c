// SPDX-License-Identifier: MIT
// The serial port on Windows: a COM port opened for overlapped I/O. Every
// wait is WaitForMultipleObjects on the transfer's event and the port's
// own wake-up event with the time left to the call's deadline, so neither
// the read mode of COMMTIMEOUTS (left at "no time-outs") nor anything else
// of the driver's sets the timing.
#include "serialport.h"

#include "failurereason.h"
#include "systemmessage_win32.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace visacomm::visa {

namespace {

ViStatus systemFailure(ViStatus status, const std::string &path, const char *call, DWORD error)
{
    char message[160];
    systemMessage(error, message, sizeof message);
    char text[200];
    if (call)
        std::snprintf(text, sizeof text, "%s: %s", call, message);
    else
        std::snprintf(text, sizeof text, "%s", message);
    return failurereason::fail(status, path.c_str(), text);
}

ViStatus openStatus(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
    case ERROR_DEV_NOT_EXIST: return VI_ERROR_RSRC_NFOUND;
    // A COM port that another program holds answers "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return VI_ERROR_RSRC_BUSY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_TOO_MANY_OPEN_FILES: return VI_ERROR_ALLOC;
    default: return VI_ERROR_SYSTEM_ERROR;
    }
}

// What a device without modem lines answers when asked for them (wine
// on a pseudo-terminal: ERROR_NOT_SUPPORTED).
bool noModemLines(DWORD error)
{
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED
        || error == ERROR_INVALID_PARAMETER;
}

// The size of input queue the DCB's flow-control limits are reckoned from
// when the driver does not say its own: the common UART driver's.
constexpr DWORD AssumedInputQueue = 4096;

// The serial drivers' IOCTL_SERIAL_GET_DTRRTS (ntddser.h, which needs the
// driver kit's types): which of DTR and RTS the driver holds asserted.
constexpr DWORD GetDtrRts = CTL_CODE(FILE_DEVICE_SERIAL_PORT, 30, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG DtrAsserted = 0x1;
constexpr ULONG RtsAsserted = 0x2;

// The errors ClearCommError reports that a read reports in turn.
constexpr DWORD LineErrors = CE_OVERRUN | CE_RXOVER | CE_RXPARITY | CE_FRAME;

// A line error as the read that finds it reports it, bytes lost first.
ViStatus lineErrorFailure(const std::string &path, DWORD errors)
{
    if (errors & CE_OVERRUN)
        return failurereason::fail(VI_ERROR_ASRL_OVERRUN, path.c_str(),
                                   "bytes were lost: the receiver was overrun (CE_OVERRUN)");
    if (errors & CE_RXOVER)
        return failurereason::fail(VI_ERROR_ASRL_OVERRUN, path.c_str(),
                                   "bytes were lost: the input queue overflowed (CE_RXOVER)");
    if (errors & CE_RXPARITY)
        return failurereason::fail(VI_ERROR_ASRL_PARITY, path.c_str(),
                                   "a byte came with a parity error (CE_RXPARITY)");
    return failurereason::fail(VI_ERROR_ASRL_FRAMING, path.c_str(),
                               "a byte came with a framing error (CE_FRAME)");
}

// How long the line takes for one character, rounded up to whole
// milliseconds: start bit, data bits, parity bit and stop bits.
DWORD characterMs(const LineSettings &settings)
{
    const unsigned long bits = 1u + settings.dataBits + (settings.parity != VI_ASRL_PAR_NONE ? 1u : 0u)
        + (settings.stopBits == VI_ASRL_STOP_ONE ? 1u : 2u);
    const unsigned long baud = settings.baud ? settings.baud : 1;
    return static_cast<DWORD>((bits * 1000 + baud - 1) / baud);
}

// A driver answers a control request at once; one that keeps it pending
// (an adapter being pulled) is given up on after this long.
constexpr DWORD ControlWaitMs = 1000;

// A request to the driver, made overlapped as the handle is, with an event
// of its own: it may run beside a transfer. 0, or the system's error
// (ERROR_TIMEOUT for a request the driver kept pending too long).
DWORD control(HANDLE handle, DWORD code, void *out, DWORD size)
{
    OVERLAPPED request{};
    request.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!request.hEvent)
        return GetLastError();
    DWORD got = 0;
    DWORD error = 0;
    if (!DeviceIoControl(handle, code, nullptr, 0, out, size, &got, &request)) {
        error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            const bool answered = WaitForSingleObject(request.hEvent, ControlWaitMs) == WAIT_OBJECT_0;
            if (!answered)
                CancelIoEx(handle, &request);
            // Once cancelled, the request ends before its event and buffer go.
            error = GetOverlappedResult(handle, &request, &got, TRUE) ? 0 : GetLastError();
            if (!answered)
                error = ERROR_TIMEOUT;
        }
    }
    CloseHandle(request.hEvent);
    return error;
}

// The parts of a DCB that a driver may refuse, compared after a set.
bool sameLine(const DCB &a, const DCB &b)
{
    return a.BaudRate == b.BaudRate && a.ByteSize == b.ByteSize && a.Parity == b.Parity
        && a.StopBits == b.StopBits && a.fOutxCtsFlow == b.fOutxCtsFlow && a.fOutxDsrFlow == b.fOutxDsrFlow
        && a.fOutX == b.fOutX && a.fInX == b.fInX;
}

} // namespace

// One COM port, with the settings and output lines this process set on it;
// shared by every SerialPort that joined it.
struct SerialPort::Device
{
    Device(HANDLE port, const std::string &devicePath)
        : handle(port)
        , path(devicePath)
    {
    }
    ~Device() { CloseHandle(handle); }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // ClearCommError, keeping the line errors it reports (and so clears in
    // the driver) for the next read to report.
    bool status(COMSTAT &state)
    {
        DWORD errors = 0;
        if (!ClearCommError(handle, &errors, &state))
            return false;
        if (errors & LineErrors)
            lineErrors.fetch_or(errors & LineErrors);
        return true;
    }

    const HANDLE handle;
    const std::string path;
    // The DCB as last set and read back (lineKnown), for settings the
    // line already holds to cost no call.
    DCB line{};
    bool lineKnown = false;
    LineSettings settings;
    // DTR and RTS as last set, for the DCB, and read back where the driver
    // cannot say.
    bool dtr = true;
    bool rts = true;
    // Whether the driver moves RTS (DTR) itself, under RTS/CTS (DTR/DSR):
    // read beside a call, as modem lines are.
    std::atomic<bool> rtsHandshake{false};
    std::atomic<bool> dtrHandshake{false};
    // The driver's input queue, which the flow-control limits are set from.
    DWORD inputQueue = AssumedInputQueue;
    // Line errors a ClearCommError saw that no read has reported yet; any
    // call may see them, a read beside another included.
    std::atomic<DWORD> lineErrors{0};
    // Whether the driver reports EV_TXEMPTY, and whether anything was
    // written since the transmitter was last seen empty.
    bool transmitterEvents = false;
    bool written = false;
};

struct SerialPort::Transfers
{
    OVERLAPPED transfer{};
    ~Transfers()
    {
        if (transfer.hEvent)
            CloseHandle(transfer.hEvent);
    }
};

bool SerialPort::makeEvents(const std::string &path, void *&wake, std::unique_ptr<Transfers> &transfers)
{
    wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!wake) {
        systemFailure(VI_ERROR_ALLOC, path, "CreateEvent", GetLastError());
        return false;
    }
    transfers.reset(new Transfers);
    transfers->transfer.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!transfers->transfer.hEvent) {
        systemFailure(VI_ERROR_ALLOC, path, "CreateEvent", GetLastError());
        CloseHandle(wake);
        transfers.reset();
        return false;
    }
    return true;
}

SerialPort::SerialPort(std::shared_ptr<Device> device, void *wake)
    : m_handle(device->handle)
    , m_wake(wake)
    , m_device(std::move(device))
{
}

SerialPort::~SerialPort()
{
    CloseHandle(m_wake);
}

bool SerialPort::inherited() const
{
    return false;
}

ViStatus SerialPort::identify(const std::string &path, PortIdentity &identity)
{
    // \\.\COM<n>, as the resource name ASRL<n> gives it.
    static const char prefix[] = "\\\\.\\COM";
    constexpr std::size_t prefixLength = sizeof prefix - 1;
    unsigned long number = 0;
    bool digits = path.size() > prefixLength && path.compare(0, prefixLength, prefix) == 0;
    for (std::size_t i = prefixLength; digits && i < path.size(); ++i) {
        digits = path[i] >= '0' && path[i] <= '9' && number <= 0xFFFFFFFUL;
        number = number * 10 + static_cast<unsigned long>(path[i] - '0');
    }
    if (!digits || number == 0)
        return failurereason::fail(VI_ERROR_RSRC_NFOUND, path.c_str(), "not a COM port (ASRL<n> is COM<n>)");
    identity.device = number;
    return VI_SUCCESS;
}

ViStatus SerialPort::open(const std::string &path, const PortIdentity &, std::unique_ptr<SerialPort> &port)
{
    // What close needs to wake a waiting call comes first.
    void *wake = nullptr;
    std::unique_ptr<Transfers> transfers;
    if (!makeEvents(path, wake, transfers))
        return VI_ERROR_ALLOC;
    // No sharing: the port is this process's own, as COM ports are.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        CloseHandle(wake);
        const ViStatus status = openStatus(error);
        return systemFailure(status, path, status == VI_ERROR_RSRC_BUSY ? "held by another program" : nullptr,
                             error);
    }
    std::unique_ptr<SerialPort> opened;
    try {
        opened.reset(new SerialPort(std::make_shared<Device>(handle, path), wake));
    } catch (...) {
        CloseHandle(handle);
        CloseHandle(wake);
        throw;
    }
    opened->m_transfers = std::move(transfers);
    Device &device = *opened->m_device;
    // First the one call a driver takes with an error pending: a previous
    // program's DCB may have set fAbortOnError, under which every other
    // call fails until the error is acknowledged. It is also the test that
    // this is a serial port. What it reports is about input from before
    // this session, dropped below.
    COMSTAT state{};
    if (!device.status(state))
        return systemFailure(VI_ERROR_RSRC_NFOUND, path, "not a serial port", GetLastError());
    COMMPROP properties{};
    if (GetCommProperties(handle, &properties) && properties.dwCurrentRxQueue > 0)
        device.inputQueue = properties.dwCurrentRxQueue;
    // Then the whole DCB, the standard's defaults: nothing of the previous
    // program's (its abort on error, its flow-control limits) stays.
    if (const ViStatus status = opened->apply(LineSettings()); status < VI_SUCCESS)
        return status;
    // No time-outs in the driver: a transfer ends when it is done, or when
    // a wait of the call's own cancels it.
    COMMTIMEOUTS none{};
    if (!SetCommTimeouts(handle, &none))
        return opened->failure(VI_ERROR_IO, "SetCommTimeouts", static_cast<int>(GetLastError()));
    // drain() waits for EV_TXEMPTY where the driver has it.
    device.transmitterEvents = SetCommMask(handle, EV_TXEMPTY) != FALSE;
    // What waits from before this session is not this session's, nor are
    // the line errors it had.
    if (!PurgeComm(handle, PURGE_RXCLEAR))
        return opened->failure(VI_ERROR_IO, "PurgeComm", static_cast<int>(GetLastError()));
    device.lineErrors.store(0);
    port = std::move(opened);
    return VI_SUCCESS;
}

ViStatus SerialPort::join(const std::shared_ptr<Device> &device, std::unique_ptr<SerialPort> &port)
{
    // A port whose USB adapter was pulled keeps its COM number and fails
    // every call: one plugged in again under that number is opened afresh.
    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(device->handle, &line))
        return systemFailure(VI_ERROR_INV_OBJECT, device->path, "the open port no longer answers",
                             GetLastError());
    void *wake = nullptr;
    std::unique_ptr<Transfers> transfers;
    if (!makeEvents(device->path, wake, transfers))
        return VI_ERROR_ALLOC;
    try {
        port.reset(new SerialPort(device, wake));
    } catch (...) {
        CloseHandle(wake);
        throw;
    }
    port->m_transfers = std::move(transfers);
    return VI_SUCCESS;
}

const LineSettings &SerialPort::settings() const
{
    return m_device->settings;
}

ViStatus SerialPort::failure(ViStatus status, const char *call, int error) const
{
    return systemFailure(status, m_device->path, call, static_cast<DWORD>(error));
}

ViStatus SerialPort::closedFailure() const
{
    return failurereason::fail(VI_ERROR_ABORT, m_device->path.c_str(), "the session was closed");
}

ViStatus SerialPort::lineLostFailure() const
{
    return failurereason::fail(VI_ERROR_IO, m_device->path.c_str(), "the line was lost");
}

ViStatus SerialPort::apply(const LineSettings &settings)
{
    if (settings.baud == 0 || settings.dataBits < 5 || settings.dataBits > 8
        || settings.parity > VI_ASRL_PAR_SPACE
        || (settings.flowControl & ~(VI_ASRL_FLOW_XON_XOFF | VI_ASRL_FLOW_RTS_CTS | VI_ASRL_FLOW_DTR_DSR)))
        return failurereason::fail(VI_ERROR_NSUP_ATTR_STATE, m_device->path.c_str(),
                                   "no such line setting on this system");
    const bool rtsCts = settings.flowControl & VI_ASRL_FLOW_RTS_CTS;
    const bool dtrDsr = settings.flowControl & VI_ASRL_FLOW_DTR_DSR;
    const bool xonXoff = settings.flowControl & VI_ASRL_FLOW_XON_XOFF;
    if (xonXoff && settings.xonChar == settings.xoffChar)
        return failurereason::fail(VI_ERROR_NSUP_ATTR_STATE, m_device->path.c_str(),
                                   "XON/XOFF flow control needs XON and XOFF to differ");
    // Every field set here, none kept from before (a previous program's).
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    switch (settings.stopBits) {
    case VI_ASRL_STOP_ONE: dcb.StopBits = ONESTOPBIT; break;
    case VI_ASRL_STOP_ONE5: dcb.StopBits = ONE5STOPBITS; break;
    case VI_ASRL_STOP_TWO: dcb.StopBits = TWOSTOPBITS; break;
    default:
        return failurereason::fail(VI_ERROR_NSUP_ATTR_STATE, m_device->path.c_str(),
                                   "no such line setting on this system");
    }
    dcb.BaudRate = settings.baud;
    dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
    // The standard's parity codes are the DCB's: none, odd, even, mark, space.
    dcb.Parity = static_cast<BYTE>(settings.parity);
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity != VI_ASRL_PAR_NONE;
    dcb.fOutxCtsFlow = rtsCts;
    dcb.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE
        : m_device->rts      ? RTS_CONTROL_ENABLE
                             : RTS_CONTROL_DISABLE;
    dcb.fOutxDsrFlow = dtrDsr;
    dcb.fDtrControl = dtrDsr ? DTR_CONTROL_HANDSHAKE
        : m_device->dtr      ? DTR_CONTROL_ENABLE
                             : DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = xonXoff;
    dcb.fInX = xonXoff;
    dcb.fTXContinueOnXoff = TRUE;
    // The sender is stopped (XOFF, or RTS or DTR dropped) with an eighth of
    // the input queue still free, and let go on once it is half empty.
    dcb.XonLim = static_cast<WORD>(std::min<DWORD>(m_device->inputQueue / 2, 0xFFFF));
    dcb.XoffLim = static_cast<WORD>(std::min<DWORD>(m_device->inputQueue / 8, 0xFFFF));
    // The driver refuses equal XON and XOFF characters even with XON/XOFF
    // off, where they mean nothing: the DCB then holds the usual pair, and
    // the settings the user's.
    const bool distinct = settings.xonChar != settings.xoffChar;
    dcb.XonChar = static_cast<char>(distinct ? settings.xonChar : 0x11);
    dcb.XoffChar = static_cast<char>(distinct ? settings.xoffChar : 0x13);
    // Raw: no byte is replaced or dropped, and a line error stops nothing.
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (m_device->lineKnown && std::memcmp(&dcb, &m_device->line, sizeof dcb) == 0) {
        m_device->settings = settings;
        return VI_SUCCESS;
    }
    m_device->lineKnown = false;
    if (!SetCommState(m_handle, &dcb)) {
        const DWORD error = GetLastError();
        return failure(error == ERROR_INVALID_PARAMETER ? VI_ERROR_NSUP_ATTR_STATE : VI_ERROR_IO,
                       "SetCommState", static_cast<int>(error));
    }
    DCB now{};
    now.DCBlength = sizeof now;
    if (!GetCommState(m_handle, &now))
        return failure(VI_ERROR_IO, "GetCommState", static_cast<int>(GetLastError()));
    if (!sameLine(now, dcb))
        return failurereason::fail(VI_ERROR_NSUP_ATTR_STATE, m_device->path.c_str(),
                                   now.BaudRate != dcb.BaudRate
                                       ? "the device did not take the baud rate"
                                       : "the device did not take the framing or flow control");
    m_device->line = dcb;
    m_device->lineKnown = true;
    m_device->settings = settings;
    m_device->rtsHandshake.store(rtsCts);
    m_device->dtrHandshake.store(dtrDsr);
    return VI_SUCCESS;
}

void SerialPort::interrupt()
{
    m_interrupted.store(true);
    SetEvent(m_wake);
}

// Waits for the transfer in operation, at most until the deadline or the
// wake-up, which cancel it (VI_ERROR_TMO, VI_ERROR_ABORT); what it moved
// is in transferred either way. A transfer that failed otherwise is
// VI_ERROR_IO with the system's reason.
ViStatus SerialPort::waitFor(void *operation, const Deadline &deadline, unsigned long &transferred)
{
    auto *const transfer = static_cast<OVERLAPPED *>(operation);
    const HANDLE events[2] = {m_wake, transfer->hEvent};
    DWORD moved = 0;
    for (;;) {
        const DWORD woken =
            WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(deadline.pollTimeoutMs()));
        if (woken == WAIT_OBJECT_0 + 1) {
            const BOOL done = GetOverlappedResult(m_handle, transfer, &moved, FALSE);
            transferred = moved;
            return done ? VI_SUCCESS
                        : failure(VI_ERROR_IO, "GetOverlappedResult", static_cast<int>(GetLastError()));
        }
        if (woken == WAIT_TIMEOUT && !deadline.expired())
            continue;
        // The wake-up, the deadline, or a wait that failed: the transfer is
        // cancelled. A driver ends a cancelled transfer with what it moved.
        const DWORD waitError = woken == WAIT_FAILED ? GetLastError() : 0;
        CancelIoEx(m_handle, transfer);
        const BOOL done = GetOverlappedResult(m_handle, transfer, &moved, TRUE);
        const DWORD error = done ? 0 : GetLastError();
        transferred = moved;
        if (woken == WAIT_FAILED)
            return failure(VI_ERROR_SYSTEM_ERROR, "WaitForMultipleObjects", static_cast<int>(waitError));
        // Done before the cancel took: as if in time.
        if (done && moved > 0)
            return VI_SUCCESS;
        if (!done && error != ERROR_OPERATION_ABORTED)
            return failure(VI_ERROR_IO, "GetOverlappedResult", static_cast<int>(error));
        return woken == WAIT_OBJECT_0 ? closedFailure() : VI_ERROR_TMO;
    }
}

ViStatus SerialPort::receive(ViByte *buffer, std::size_t max, std::size_t &got, const Deadline &deadline)
{
    got = 0;
    if (m_interrupted.load())
        return closedFailure();
    if (max == 0)
        return VI_SUCCESS;
    // What is there is read at once; with nothing there, one byte is waited
    // for (the driver has no time-outs, so a read ends only with its count).
    COMSTAT state{};
    if (!m_device->status(state))
        return failure(VI_ERROR_IO, "ClearCommError", static_cast<int>(GetLastError()));
    // A line error is this read's to report; the bytes stay for the next.
    if (const DWORD errors = m_device->lineErrors.exchange(0))
        return lineErrorFailure(m_device->path, errors);
    const DWORD wanted = state.cbInQue
        ? static_cast<DWORD>(std::min<std::size_t>(state.cbInQue, std::min<std::size_t>(max, 1u << 30)))
        : 1;
    OVERLAPPED &transfer = m_transfers->transfer;
    const HANDLE event = transfer.hEvent;
    transfer = OVERLAPPED{};
    transfer.hEvent = event;
    DWORD read = 0;
    ViStatus status = VI_SUCCESS;
    if (!ReadFile(m_handle, buffer, wanted, &read, &transfer)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING)
            return failure(VI_ERROR_IO, "ReadFile", static_cast<int>(error));
        unsigned long moved = 0;
        status = waitFor(&transfer, deadline, moved);
        read = moved;
        // What a cancelled read moved is this read's: the deadline or the
        // close ends the next call.
        if (read > 0 && (status == VI_ERROR_TMO || status == VI_ERROR_ABORT))
            status = VI_SUCCESS;
    } else if (!GetOverlappedResult(m_handle, &transfer, &read, FALSE)) {
        return failure(VI_ERROR_IO, "ReadFile", static_cast<int>(GetLastError()));
    }
    if (status < VI_SUCCESS)
        return status;
    // A read the driver ended with nothing, without time-outs set: the
    // device has gone.
    if (read == 0)
        return lineLostFailure();
    got = read;
    return VI_SUCCESS;
}

ViStatus SerialPort::send(const ViByte *bytes, std::size_t count, std::size_t &sent, const Deadline &deadline)
{
    sent = 0;
    if (m_interrupted.load())
        return closedFailure();
    // An EV_TXEMPTY from here on is this write's or a later one's: one an
    // earlier write left in the driver's event history is cleared.
    if (m_device->transmitterEvents && m_device->written && !SetCommMask(m_handle, EV_TXEMPTY))
        return failure(VI_ERROR_IO, "SetCommMask", static_cast<int>(GetLastError()));
    m_device->written = true;
    OVERLAPPED &transfer = m_transfers->transfer;
    const HANDLE event = transfer.hEvent;
    while (sent < count) {
        transfer = OVERLAPPED{};
        transfer.hEvent = event;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - sent, 1u << 30));
        DWORD written = 0;
        ViStatus status = VI_SUCCESS;
        if (!WriteFile(m_handle, bytes + sent, chunk, &written, &transfer)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING)
                return failure(VI_ERROR_IO, "WriteFile", static_cast<int>(error));
            unsigned long moved = 0;
            status = waitFor(&transfer, deadline, moved);
            written = moved;
        } else if (!GetOverlappedResult(m_handle, &transfer, &written, FALSE)) {
            return failure(VI_ERROR_IO, "WriteFile", static_cast<int>(GetLastError()));
        }
        sent += written;
        if (status < VI_SUCCESS)
            return status;
        if (written == 0)
            return lineLostFailure();
    }
    return VI_SUCCESS;
}

ViStatus SerialPort::pending(ViUInt32 &count) const
{
    COMSTAT state{};
    if (!m_device->status(state))
        return failure(VI_ERROR_IO, "ClearCommError", static_cast<int>(GetLastError()));
    count = state.cbInQue;
    return VI_SUCCESS;
}

ViStatus SerialPort::discard(bool input, bool output)
{
    if (!input && !output)
        return VI_SUCCESS;
    const DWORD queues = (input ? PURGE_RXCLEAR : 0) | (output ? PURGE_TXCLEAR : 0);
    if (!PurgeComm(m_handle, queues))
        return failure(VI_ERROR_IO, "PurgeComm", static_cast<int>(GetLastError()));
    return VI_SUCCESS;
}

ViStatus SerialPort::drain(const Deadline &deadline)
{
    if (m_interrupted.load())
        return closedFailure();
    if (!m_device->written)
        return VI_SUCCESS;
    // The driver's queue empties when its last byte is handed to the UART
    // (or the USB adapter), which still has to send it: EV_TXEMPTY says
    // when the transmitter has. A driver without it is watched by its
    // queue's length (FlushFileBuffers takes no deadline).
    const ViStatus status =
        m_device->transmitterEvents ? awaitTransmitterEmpty(deadline) : awaitQueueEmpty(deadline);
    if (status < VI_SUCCESS)
        return status;
    // The last character may still be in the shift register: its time more.
    if (WaitForSingleObject(m_wake, characterMs(m_device->settings)) == WAIT_OBJECT_0)
        return closedFailure();
    m_device->written = false;
    return VI_SUCCESS;
}

ViStatus SerialPort::awaitTransmitterEmpty(const Deadline &deadline)
{
    OVERLAPPED &transfer = m_transfers->transfer;
    const HANDLE event = transfer.hEvent;
    for (;;) {
        transfer = OVERLAPPED{};
        transfer.hEvent = event;
        DWORD events = 0;
        if (!WaitCommEvent(m_handle, &events, &transfer)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING)
                return failure(VI_ERROR_IO, "WaitCommEvent", static_cast<int>(error));
            unsigned long ignored = 0;
            const ViStatus status = waitFor(&transfer, deadline, ignored);
            if (status == VI_ERROR_TMO)
                return failurereason::fail(VI_ERROR_TMO, m_device->path.c_str(),
                                           "the transmitter did not empty");
            if (status < VI_SUCCESS)
                return status;
        }
        // No event at all when the mask changed meanwhile: wait again.
        if (events & EV_TXEMPTY)
            return VI_SUCCESS;
        if (deadline.expired())
            return failurereason::fail(VI_ERROR_TMO, m_device->path.c_str(), "the transmitter did not empty");
    }
}

ViStatus SerialPort::awaitQueueEmpty(const Deadline &deadline)
{
    for (;;) {
        COMSTAT state{};
        if (!m_device->status(state))
            return failure(VI_ERROR_IO, "ClearCommError", static_cast<int>(GetLastError()));
        if (state.cbOutQue == 0)
            return VI_SUCCESS;
        if (m_interrupted.load())
            return closedFailure();
        if (deadline.expired())
            return failurereason::fail(VI_ERROR_TMO, m_device->path.c_str(),
                                       "the transmit queue did not empty");
        Sleep(1);
    }
}

ViStatus SerialPort::allowTransmit(bool allowed)
{
    if (!EscapeCommFunction(m_handle, allowed ? SETXON : SETXOFF))
        return failure(VI_ERROR_IO, "EscapeCommFunction", static_cast<int>(GetLastError()));
    return VI_SUCCESS;
}

ViStatus SerialPort::modemLine(ModemLine line, bool &asserted) const
{
    const bool output = line == ModemLine::Dtr || line == ModemLine::Rts;
    if (output) {
        ULONG lines = 0;
        const DWORD error = control(m_handle, GetDtrRts, &lines, sizeof lines);
        if (error == 0) {
            asserted = lines & (line == ModemLine::Dtr ? DtrAsserted : RtsAsserted);
            return VI_SUCCESS;
        }
        if (!noModemLines(error))
            return failure(VI_ERROR_IO, "DeviceIoControl", static_cast<int>(error));
        // A driver that cannot say (wine's): the line as this process set
        // it, asked for the modem status all the same, which a device
        // without modem lines has none of.
    }
    DWORD bits = 0;
    if (!GetCommModemStatus(m_handle, &bits)) {
        const DWORD error = GetLastError();
        return failure(noModemLines(error) ? VI_ERROR_NSUP_OPER : VI_ERROR_IO, "GetCommModemStatus",
                       static_cast<int>(error));
    }
    if (output && (line == ModemLine::Dtr ? m_device->dtrHandshake : m_device->rtsHandshake).load())
        return failurereason::fail(VI_ERROR_NSUP_OPER, m_device->path.c_str(),
                                   "the driver does not say how its handshake holds the line");
    switch (line) {
    case ModemLine::Dtr: asserted = m_device->dtr; break;
    case ModemLine::Rts: asserted = m_device->rts; break;
    case ModemLine::Cts: asserted = bits & MS_CTS_ON; break;
    case ModemLine::Dsr: asserted = bits & MS_DSR_ON; break;
    case ModemLine::Dcd: asserted = bits & MS_RLSD_ON; break;
    case ModemLine::Ri: asserted = bits & MS_RING_ON; break;
    }
    return VI_SUCCESS;
}

ViStatus SerialPort::setModemLine(ModemLine line, bool asserted)
{
    DWORD function = 0;
    switch (line) {
    case ModemLine::Dtr: function = asserted ? SETDTR : CLRDTR; break;
    case ModemLine::Rts: function = asserted ? SETRTS : CLRRTS; break;
    default:
        return failurereason::fail(VI_ERROR_NSUP_OPER, m_device->path.c_str(), "an input line is not set");
    }
    // Under its handshake the driver moves the line, and refuses to be
    // told: the set is ignored, as the standard has it for RTS under
    // RTS/CTS and DTR under DTR/DSR.
    if ((line == ModemLine::Dtr ? m_device->dtrHandshake : m_device->rtsHandshake).load())
        return VI_SUCCESS;
    if (!EscapeCommFunction(m_handle, function)) {
        const DWORD error = GetLastError();
        return failure(noModemLines(error) ? VI_ERROR_NSUP_OPER : VI_ERROR_IO, "EscapeCommFunction",
                       static_cast<int>(error));
    }
    (line == ModemLine::Dtr ? m_device->dtr : m_device->rts) = asserted;
    m_device->lineKnown = false; // the DCB the line holds says otherwise now
    return VI_SUCCESS;
}

ViStatus SerialPort::setBreak(bool on)
{
    if (!(on ? SetCommBreak(m_handle) : ClearCommBreak(m_handle)))
        return failure(VI_ERROR_IO, on ? "SetCommBreak" : "ClearCommBreak", static_cast<int>(GetLastError()));
    return VI_SUCCESS;
}

} // namespace visacomm::visa
