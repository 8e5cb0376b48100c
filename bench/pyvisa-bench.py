# SPDX-License-Identifier: MIT
"""pyvisa over libvisacomm-visa beside pyvisa over pyvisa-py, in one run.

    pyvisa-bench.py LIBRARY SIMULATOR [--rounds N] [--queries N] [--large N]
                    [--only serial|socket|vxi11]

Each contender talks to a simulated instrument of its own (a process of
its own, on its own pseudo-terminal) with the same pyvisa calls; then the
same again over a raw socket, the simulated instrument on a loopback TCP
port (TCPIP::127.0.0.1::PORT::SOCKET), beside pyvisa-py's socket session. The
contenders take turns round by round, a different one going first each
round; each figure is the median over the rounds, each ratio the median
of the per-round ratios.

VXI-11 (TCPIP::127.0.0.1::INSTR, the simulated instrument registered with
the portmapper) runs only with --only vxi11, and only in a network
namespace with nothing but loopback, whose port 111 is its own: bench/run
starts it so, with rpcbind there.
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import time

import pyvisa

SHORT_QUERY = "*IDN?"            # a 36-byte reply
LARGE_QUERY = "DATA? 30000"      # a 30,000-byte reply


# As the C benchmark does: the client on one processor, every simulated
# instrument on another, so that where the scheduler puts whom from round
# to round does not fall between the contenders.
PROCESSORS = sorted(os.sched_getaffinity(0))
CLIENT_CPU, SIMULATOR_CPU = PROCESSORS[0], PROCESSORS[-1]


def start_simulator(path, arguments):
    process = subprocess.Popen([path] + arguments, stdout=subprocess.PIPE, text=True,
                               preexec_fn=lambda: os.sched_setaffinity(0, {SIMULATOR_CPU}))
    return process, process.stdout.readline().strip()


class Contender:
    def __init__(self, label, backend, simulator, arguments):
        self.label = label
        self.process, name = start_simulator(simulator, arguments)
        try:
            self.rm = pyvisa.ResourceManager(backend)
            self.inst = self.rm.open_resource(name, read_termination="\n", write_termination="\n",
                                              timeout=5000)
        except Exception:
            self.process.terminate()
            self.process.wait()
            raise
        reply = self.inst.query(SHORT_QUERY)
        if not reply.startswith("VISACOMM"):
            raise RuntimeError("%s: unexpected reply %r" % (label, reply))

    def time_queries(self, query, count, length):
        started = time.perf_counter()
        for _ in range(count):
            reply = self.inst.query(query)
            if len(reply) != length:
                raise RuntimeError("%s: a reply of %d characters" % (self.label, len(reply)))
        return (time.perf_counter() - started) / count

    def close(self):
        self.inst.close()
        self.rm.close()
        self.process.terminate()
        self.process.wait()


class RawSocket:
    """The least any Python code can do for a query over a socket: send,
    then recv until the line feed, no VISA at all. What pyvisa over any
    backend takes can only be more."""

    def __init__(self, simulator):
        self.label = "raw socket"
        self.process, name = start_simulator(simulator, ["--tcp"])
        host, port = name.split("::")[1:3]
        self.sock = socket.create_connection((host, int(port)))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def query(self, command):
        self.sock.sendall(command.encode() + b"\n")
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the simulated instrument closed the connection")
            reply += chunk
        return reply[:-1].decode()

    def time_queries(self, query, count, length):
        started = time.perf_counter()
        for _ in range(count):
            if len(self.query(query)) != length:
                raise RuntimeError("raw socket: a reply of the wrong length")
        return (time.perf_counter() - started) / count

    def close(self):
        self.sock.close()
        self.process.terminate()
        self.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("library")
    parser.add_argument("simulator")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--queries", type=int, default=200, help="short queries per round")
    parser.add_argument("--large", type=int, default=3, help="30 kB replies per round")
    parser.add_argument("--only", choices=("serial", "socket", "vxi11"))
    args = parser.parse_args()
    os.sched_setaffinity(0, {CLIENT_CPU})

    print("pyvisa %s over each backend: %d rounds of %d short queries and %d 30 kB replies"
          % (pyvisa.__version__, args.rounds, args.queries, args.large))
    # Over a socket only the short query has a target: half of pyvisa-py's;
    # over VXI-11, no slower than pyvisa-py.
    parts = (("serial", [], (0.9, 0.1)), ("socket", ["--tcp"], (0.5, None)),
             ("vxi11", ["--vxi11"], (1.0, 1.0)))
    for resource, arguments, targets in parts:
        if args.only != resource and (args.only or resource == "vxi11"):
            continue
        if resource == "vxi11" and not loopback_only():
            print("vxi11: skipped: it runs only in a network namespace of its own, with a portmapper there "
                  "(bench/run makes one)")
            continue
        compare(args, resource, arguments, targets)


def loopback_only():
    """Whether this process's network has nothing but loopback, as a
    namespace of its own has: never the machine's, whose port 111 is not
    the benchmark's."""
    return all(name == "lo" for _, name in socket.if_nameindex())


def compare(args, resource, arguments, targets):
    contenders = []
    try:
        contenders.append(Contender("visacomm-visa", args.library, args.simulator, arguments))
    except pyvisa.errors.VisaIOError as error:
        # Until the library serves this kind of resource: pyvisa-py alone.
        print("%s: visacomm-visa left out: %s" % (resource, error))
    try:
        contenders.append(Contender("pyvisa-py", "@py", args.simulator, arguments))
    except Exception:
        for c in contenders:
            c.close()
        raise
    ours = contenders[0] if len(contenders) == 2 else None
    theirs = contenders[-1]
    if "--tcp" in arguments:
        contenders.append(RawSocket(args.simulator))
    short = {c.label: [] for c in contenders}
    large = {c.label: [] for c in contenders}
    try:
        for round_number in range(args.rounds):
            order = contenders if round_number % 2 == 0 else contenders[::-1]
            for c in order:
                short[c.label].append(c.time_queries(SHORT_QUERY, args.queries, 35))
                large[c.label].append(c.time_queries(LARGE_QUERY, args.large, 29999))
    finally:
        for c in contenders:
            c.close()

    def ratio(figures, label):
        return statistics.median(o / t for o, t in zip(figures[label], figures[theirs.label]))

    if ours is None:
        print("%-22s %16s" % (resource + " work", theirs.label))
        print("%-22s %13.1f us" % ("query, 36-byte reply", statistics.median(short[theirs.label]) * 1e6))
        print("%-22s %13.1f ms" % ("query, 30 kB reply", statistics.median(large[theirs.label]) * 1e3))
        return
    print("%-22s %16s %16s %10s %8s" % (resource + " work", ours.label, theirs.label, "ratio", "target"))
    for label, figures, target, unit, scale in (
            ("query, 36-byte reply", short, targets[0], "us", 1e6),
            ("query, 30 kB reply", large, targets[1], "ms", 1e3)):
        o = statistics.median(figures[ours.label]) * scale
        t = statistics.median(figures[theirs.label]) * scale
        r = ratio(figures, ours.label)
        verdict = "" if target is None or r <= target else "  MISSED"
        print("%-22s %13.1f %s %13.1f %s %10.3f %7s%s" % (label, o, unit, t, unit, r,
                                                          "-" if target is None else "<= %.1f" % target,
                                                          verdict))
    if "--tcp" in arguments:
        raw = contenders[-1].label
        print("  the floor, a raw socket from Python (send, recv to the line feed): %.1f us, %.3f of "
              "pyvisa-py's" % (statistics.median(short[raw]) * 1e6, ratio(short, raw)))


if __name__ == "__main__":
    sys.exit(main())
