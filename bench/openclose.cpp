// SPDX-License-Identifier: MIT
#include "contenders.h"
#include "sections.h"
#include "statistics.h"

#include <visa.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <stdlib.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Pseudo-terminals nobody answers on, to hold sessions open on.
class IdleTerminals
{
public:
    // The masters must stay open as long as sessions are held on their other ends, since closing a
    // master hangs up its terminal. measureOpenClose therefore keeps this object through all its
    // rounds.
    ~IdleTerminals()
    {
        for (int fd : m_masters)
            ::close(fd);
    }
    // After a failure part of the terminals may exist; the destructor closes those.
    bool make(int count)
    {
        for (int i = 0; i < count; ++i) {
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (master < 0)
                return false;
            // Stored before the checks below, so a terminal that fails them is closed as well.
            m_masters.push_back(master);
            // Points to storage that the next ptsname call overwrites, so the name is copied into
            // m_devices within the same pass.
            const char *name = ::ptsname(master);
            if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || !name)
                return false;
            m_devices << QString::fromLocal8Bit(name);
        }
        return true;
    }
    const QStringList &devices() const { return m_devices; }

private:
    std::vector<int> m_masters;
    QStringList m_devices;
};

// A session of the VISA layer alone, through a resource manager kept
// open: what a C host or pyvisa pays per viOpen + viClose, without the
// settings the classes make at every open.
class LayerSessionContender final : public Contender
{
public:
    // Opened once per object, so that the timed cycles hold viOpen and viClose of the session
    // alone.
    LayerSessionContender() { viOpenDefaultRM(&m_manager); }
    ~LayerSessionContender() override
    {
        // The session goes before the manager it was opened through.
        close();
        viClose(m_manager);
    }
    const char *name() const override { return "VISA layer"; }
    bool open(const QString &devicePath) override
    {
        const QByteArray name = "ASRL" + devicePath.toLocal8Bit() + "::INSTR";
        // Just VI_SUCCESS passes; a completion code above it counts as not opened.
        return viOpen(m_manager, name.constData(), VI_NULL, 0, &m_session) == VI_SUCCESS;
    }
    void close() override
    {
        // The null check lets close be called again, as the destructor does after an explicit
        // close.
        if (m_session != VI_NULL)
            viClose(m_session);
        m_session = VI_NULL;
    }
    bool query(const QByteArray &, QByteArray &) override { return false; }

private:
    ViSession m_manager = VI_NULL;
    ViSession m_session = VI_NULL;
};

// The contenders, and the layer's own sessions last.
std::vector<std::unique_ptr<Contender>> openCloseContenders()
{
    // The place matters: measureOpenClose finds the layer's sessions at the last index.
    auto contenders = makeContenders();
    contenders.emplace_back(new LayerSessionContender);
    return contenders;
}

// The second number in statm is the resident size in pages: 2500 pages of 4096 bytes are 10240000
// bytes. When the file cannot be opened or parsed the result is 0.
long residentBytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Seconds per open + close, or a negative number when one failed.
double openCloseCycle(Contender &contender, const QString &device, int cycles)
{
    // The mean over the cycles, not a median: 20 cycles in 3 ms give 150 us.
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < cycles; ++i) {
        if (!contender.open(device))
            return -1;
        contender.close();
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / cycles;
}

struct Round
{
    // Seconds per cycle while no other session of this contender is held open.
    double alone = 0;
    // Seconds per cycle on the same device while the idle sessions are held open.
    double beside = 0;
    double bytesPerSession = 0;
};

// Measures one contender once, in an order that matters: alone first, then the memory as sessions
// are added, then the same cycle again beside them. The result is false when an open failed.
bool runRound(std::size_t index, const QString &device, const IdleTerminals &idle, int cycles, Round &round)
{
    auto mine = openCloseContenders();
    Contender &contender = *mine[index];
    // The result is not looked at; a device that does not open shows in the next line's figure.
    openCloseCycle(contender, device, 10); // warm-up
    round.alone = openCloseCycle(contender, device, cycles);

    std::vector<std::unique_ptr<Contender>> held;
    ::malloc_trim(0); // what an earlier round freed does not count for this one
    const long before = residentBytes();
    for (const QString &path : idle.devices()) {
        // Makes a full set for each terminal and keeps one contender of it; the others are
        // destroyed at the end of the pass, before memory is read again.
        auto set = openCloseContenders();
        held.push_back(std::move(set[index]));
        if (!held.back()->open(path))
            return false;
    }
    // The growth includes the contender object as well as its session. 2048000 bytes over 100
    // sessions make 20480 each, printed as 20.0 KiB. It needs at least one idle terminal to divide
    // by.
    round.bytesPerSession = double(residentBytes() - before) / double(held.size());
    // Has to come before the held sessions are closed, since they are what this figure is about.
    round.beside = openCloseCycle(contender, device, cycles);
    for (auto &session : held)
        session->close();
    // Catches the -1 of a failed cycle, which would otherwise enter the medians as a time.
    return round.alone > 0 && round.beside > 0;
}

} // namespace

int measureOpenClose(const RunOptions &options, const QString &device)
{
    IdleTerminals idle;
    if (!idle.make(options.idleSessions)) {
        std::fprintf(stderr, "could not make %d pseudo-terminals\n", options.idleSessions);
        return 1;
    }
    std::vector<std::string> names;
    for (auto &contender : openCloseContenders())
        names.push_back(contender->name());
    const std::size_t count = names.size();
    std::vector<std::size_t> order(count);
    for (std::size_t c = 0; c < count; ++c)
        order[c] = c;
    // Both indices follow from how the list is built: the layer's sessions are appended last, and
    // makeContenders puts the raw loop second.
    const std::size_t layer = count - 1;
    const std::size_t raw = 1;
    std::map<std::size_t, std::vector<double>> alone, beside, memory, aloneRatios, besideRatios, growth;
    std::vector<double> layerAloneRatios, layerBesideRatios;
    for (int r = 0; r < options.openRounds; ++r) {
        // A different contender starts each round, so that no one keeps the first place, with its
        // colder caches or quieter machine.
        std::rotate(order.begin(), order.begin() + 1, order.end());
        std::map<std::size_t, Round> thisRound;
        for (std::size_t c : order) {
            if (!runRound(c, device, idle, options.openCycles, thisRound[c])) {
                std::fprintf(stderr, "%s failed to open\n", names[c].c_str());
                return 1;
            }
            alone[c].push_back(thisRound[c].alone);
            beside[c].push_back(thisRound[c].beside);
            memory[c].push_back(thisRound[c].bytesPerSession);
            // 1 means that open sessions do not slow a further open: 150 us beside them against
            // 120 us alone give 1.25.
            growth[c].push_back(thisRound[c].beside / thisRound[c].alone);
        }
        // Leaves out visacomm, which would be divided by itself, and the layer, which is compared
        // with the raw loop below.
        for (std::size_t c = 1; c < layer; ++c) {
            aloneRatios[c].push_back(thisRound[0].alone / thisRound[c].alone);
            besideRatios[c].push_back(thisRound[0].beside / thisRound[c].beside);
        }
        // Set against the raw loop and not visacomm, to show what the layer alone adds to a bare
        // open and close of the port.
        layerAloneRatios.push_back(thisRound[layer].alone / thisRound[raw].alone);
        layerBesideRatios.push_back(thisRound[layer].beside / thisRound[raw].beside);
    }
    std::printf("\nopen + close per cycle, alone and beside %d open sessions of the same kind, and resident "
                "memory per open session (%d rounds x %d cycles):\n",
                options.idleSessions, options.openRounds, options.openCycles);
    std::printf("  %-12s %10s %12s %14s %14s\n", "", "alone", "beside", "beside/alone", "memory/session");
    for (std::size_t c = 0; c < count; ++c)
        std::printf("  %-12s %7.1f us %9.1f us %14.3f %11.1f KiB\n", names[c].c_str(), median(alone[c]) * 1e6,
                    median(beside[c]) * 1e6, median(growth[c]), median(memory[c]) / 1024);
    for (std::size_t c = 1; c < layer; ++c)
        std::printf("  visacomm/%-12s alone %.3f  beside %.3f  (medians of per-round ratios)\n",
                    names[c].c_str(), median(aloneRatios[c]), median(besideRatios[c]));
    std::printf("  VISA layer/%-10s alone %.3f  beside %.3f  (viOpen + viClose of the only session)\n",
                names[raw].c_str(), median(layerAloneRatios), median(layerBesideRatios));
    return 0;
}
