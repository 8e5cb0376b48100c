// SPDX-License-Identifier: MIT
#include "sharedport.h"

#include "failurereason.h"

#include <map>

namespace visacomm::visa {

namespace {

// The ports this process has open, by device.
struct Registry
{
    std::mutex mutex;
    std::map<dev_t, std::weak_ptr<SharedPort>> ports;
};

Registry &registry()
{
    // Never destroyed, like the session table: a late close during exit
    // still finds it.
    static Registry *ports = new Registry;
    return *ports;
}

} // namespace

SharedPort::SharedPort(const PortIdentity &identity, std::shared_ptr<SerialPort::Device> device)
    : m_identity(identity)
    , m_device(std::move(device))
{
}

SharedPort::~SharedPort()
{
    Registry &ports = registry();
    std::lock_guard<std::mutex> lock(ports.mutex);
    // A port opened again meanwhile is filed anew: that entry stays.
    const auto entry = ports.ports.find(m_identity.device);
    if (entry != ports.ports.end() && entry->second.expired())
        ports.ports.erase(entry);
}

ViStatus SharedPort::attach(const std::string &path, const LineSettings &defaults,
                            std::unique_ptr<SerialPort> &port, std::shared_ptr<SharedPort> &shared,
                            bool &first)
{
    PortIdentity identity;
    ViStatus status = SerialPort::identify(path, identity);
    if (status < VI_SUCCESS)
        return status;
    Registry &ports = registry();
    // Held through a first open, so that a session joining meanwhile finds
    // the port at its defaults, and two first opens never race.
    std::lock_guard<std::mutex> lock(ports.mutex);
    const auto entry = ports.ports.find(identity.device);
    if (entry != ports.ports.end()) {
        if (std::shared_ptr<SharedPort> open = entry->second.lock()) {
            if (std::shared_ptr<SerialPort::Device> device = open->m_device.lock()) {
                status = SerialPort::join(device, port);
                // A port a parent process opened is opened afresh, which
                // finds it held.
                if (status != VI_ERROR_INV_OBJECT) {
                    if (status >= VI_SUCCESS) {
                        shared = std::move(open);
                        first = false;
                    }
                    return status;
                }
            }
        }
    }
    std::unique_ptr<SerialPort> opened;
    status = SerialPort::open(path, identity, opened);
    if (status < VI_SUCCESS)
        return status;
    status = opened->apply(defaults);
    if (status < VI_SUCCESS)
        return status;
    auto made = std::make_shared<SharedPort>(identity, opened->device());
    ports.ports[identity.device] = made;
    port = std::move(opened);
    shared = std::move(made);
    first = true;
    return VI_SUCCESS;
}

ViStatus SharedPort::beginCall(const std::atomic<bool> &closing, const Deadline &deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto free = [&] { return !m_busy || closing.load(); };
    if (deadline.infinite())
        m_changed.wait(lock, free);
    else
        m_changed.wait_until(lock, deadline.at(), free);
    if (closing.load())
        return failurereason::fail(VI_ERROR_ABORT, nullptr, "the session was closed");
    if (m_busy)
        return failurereason::fail(VI_ERROR_TMO, nullptr, "another session's call held the port");
    m_busy = true;
    return VI_SUCCESS;
}

void SharedPort::endCall()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy = false;
    }
    m_changed.notify_one();
}

void SharedPort::wakeWaiters()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_changed.notify_all();
}

} // namespace visacomm::visa
