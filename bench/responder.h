// SPDX-License-Identifier: MIT
#ifndef VISACOMM_BENCH_RESPONDER_H
#define VISACOMM_BENCH_RESPONDER_H

#include <QProcess>
#include <QStringList>

#include <vector>

// Simulated instruments answering from a process of their own: this same
// executable, started with --respond. The process pins itself before it
// starts the threads that answer, so every one of them stays on the
// processors it was given.
class Responder
{
public:
    ~Responder() { stop(); }
    // With sockets, one instrument on a loopback TCP port, which answers
    // every connection on a thread of its own.
    bool start(int instruments, const std::vector<int> &cpus, bool sockets = false);
    // One VXI-11 instrument, registered with the portmapper; false where
    // none answers.
    bool startVxi11(const std::vector<int> &cpus);
    void stop();
    // The device path of each instrument, or the socket's resource name.
    const QStringList &devices() const { return m_devices; }

private:
    bool start(const QStringList &arguments, int lines);

    QProcess m_process;
    QStringList m_devices;
};

// The child's side: answers until its standard input closes.
int respond(int instruments, const std::vector<int> &cpus, bool sockets, bool vxi11 = false);

#endif
