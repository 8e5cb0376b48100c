// SPDX-License-Identifier: MIT
#ifndef VISACOMM_SIMINSTRUMENT_VXI11INSTRUMENT_H
#define VISACOMM_SIMINSTRUMENT_VXI11INSTRUMENT_H

#include <memory>
#include <string>

// The simulated instrument as a LAN instrument speaks VXI-11: the core
// program on a TCP port registered with the portmapper, the abort channel
// on a port of its own that create_link hands out. Its devices are inst0
// (and any instN) and gpib0,N[,M] as behind a LAN-to-GPIB gateway; each
// answers the commands of commands.h, plus
//
//   STB <n>      sets the status byte device_readstb reports (MAV, 0x10,
//                is added while a reply waits to be read)
//   TRIGGERS?    how many device_trigger calls the device had
//   REMOTE?      1 after device_remote, 0 after device_local (or none)
//   DEVICE?      the device's name, as create_link gave it
//
// Commands run on a thread of each device's own, so that device_read waits
// (up to io_timeout) for a reply still being made, and device_abort on the
// abort channel ends it. Every connection is served on a thread of its own.
class SimulatedVxi11Instrument
{
public:
    // Writes longer than this come in several device_write calls.
    static constexpr unsigned MaxRecvSize = 4096;

    SimulatedVxi11Instrument();
    ~SimulatedVxi11Instrument();
    SimulatedVxi11Instrument(const SimulatedVxi11Instrument &) = delete;
    SimulatedVxi11Instrument &operator=(const SimulatedVxi11Instrument &) = delete;

    // Listens on address (an IPv4 one) at free ports and registers the core
    // program with the portmapper there, unless told not to; false with a
    // reason in error.
    bool start(std::string *error = nullptr, const std::string &address = "127.0.0.1",
               bool registerProgram = true);
    // Ends every call and connection, and unregisters the program.
    void stop();

    unsigned short corePort() const;
    unsigned short abortPort() const;
    // TCPIP::<address>::INSTR
    std::string resourceName() const;

private:
    struct Server;
    std::unique_ptr<Server> d;
};

#endif
