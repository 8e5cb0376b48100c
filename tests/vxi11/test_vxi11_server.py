# SPDX-License-Identifier: MIT
"""pyvisa, unmodified, against the simulated instrument's VXI-11 server.

    test_vxi11_server.py SIMULATOR [--library PATH] [--capture FILE] [unittest arguments]

pyvisa's sessions run over Debian's pyvisa-py (@py), or with --library over
that VISA library (libvisacomm-visa.so.1): the same tests hold the server
against pyvisa-py's client and the layer's client against the server.

SIMULATOR is the path of visacomm-siminstrument. It runs inside a network
namespace of its own with rpcbind as the portmapper (run-in-namespace), so
TCPIP::127.0.0.1::INSTR reaches the simulator of this test and nothing
else. Each test starts a simulator of its own. With --capture, the whole
run is captured on lo, and tshark's VXI-11 dissector must then decode it
with no malformed packet and no expert error.
"""
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

import pyvisa
from pyvisa import constants
from pyvisa.errors import VisaIOError
from pyvisa_py.protocols import rpc, vxi11

SIMULATOR = None
BACKEND = "@py"
StatusCode = constants.StatusCode

MAX_RECV_SIZE = 4096
WAITLOCK = 0x1
END = 0x8
TERMCHRSET = 0x80
REASON_REQCNT, REASON_CHR, REASON_END = 1, 2, 4
MAV = 0x10

# Every simulator's ports, for the capture's decoding.
PORTS = []


def wait_until(condition, seconds=20.0):
    """Polls condition until true; its last value either way."""
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.01)
    return condition()


class Simulator:
    def __init__(self):
        # A pipe as its standard input: it ends when this process does.
        self.process = subprocess.Popen([SIMULATOR, "--vxi11"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True)
        self.name = self.process.stdout.readline().strip()
        ports = re.search(r"core channel on port (\d+), abort channel on port (\d+)",
                          self.process.stderr.readline())
        if self.name != "TCPIP::127.0.0.1::INSTR" or not ports:
            self.stop()
            raise RuntimeError("the simulated instrument printed %r" % self.name)
        self.core_port, self.abort_port = int(ports.group(1)), int(ports.group(2))
        PORTS.extend([self.core_port, self.abort_port])
        # What it says from here on (a sanitizer's report) is kept, and
        # never fills the pipe.
        self.said = []
        self.listener = threading.Thread(target=lambda: self.said.extend(self.process.stderr))
        self.listener.start()

    def stop(self):
        self.process.terminate()
        status = self.process.wait(timeout=30)
        if hasattr(self, "listener"):
            self.listener.join()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()
        if status != 0:
            raise AssertionError("the simulator ended with %d: %s" % (status, "".join(self.said)))


class Link:
    """A link of pyvisa-py's own RPC client, for what pyvisa does not call."""

    def __init__(self, test, device="inst0"):
        self.core = vxi11.CoreClient("127.0.0.1")
        test.addCleanup(self.core.close)
        self.error, self.lid, self.abort_port, self.max_recv_size = self.core.create_link(
            1, 0, 0, device)

    def write(self, data, flags=END, io_timeout=10000, lock_timeout=0):
        return self.core.device_write(self.lid, io_timeout, lock_timeout, flags, data)

    def read(self, size=65536, flags=0, term_char=0, io_timeout=10000, lock_timeout=0):
        return self.core.device_read(self.lid, size, io_timeout, lock_timeout, flags, term_char)

    def query(self, command):
        self.write(command.encode() + b"\n")
        error, reason, data = self.read()
        return error, bytes(data).decode()


class AbortClient(rpc.RawTCPClient):
    """The abort channel, on the port create_link gave."""

    def __init__(self, port):
        self.packer = vxi11.Vxi11Packer()
        self.unpacker = vxi11.Vxi11Unpacker("")
        super().__init__("127.0.0.1", vxi11.DEVICE_ASYNC_PROG, vxi11.DEVICE_ASYNC_VERS, port)

    def device_abort(self, lid):
        return self.make_call(vxi11.DEVICE_ABORT, lid, self.packer.pack_device_link,
                              self.unpacker.unpack_device_error)


class ServerTest(unittest.TestCase):
    def setUp(self):
        self.simulator = Simulator()
        self.addCleanup(self.simulator.stop)
        self.rm = pyvisa.ResourceManager(BACKEND)
        self.addCleanup(self.rm.close)

    def open(self, name="TCPIP::127.0.0.1::INSTR", **settings):
        inst = self.rm.open_resource(name, **settings)
        self.addCleanup(inst.close)
        return inst

    def assertVisaError(self, status, call, *args):
        with self.assertRaises(VisaIOError) as caught:
            call(*args)
        self.assertEqual(caught.exception.error_code, status)


class Portmapper(ServerTest):
    def test_rpcinfo_lists_the_core_program(self):
        listing = subprocess.run(["rpcinfo", "-p", "127.0.0.1"], capture_output=True, text=True, timeout=30)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        rows = [line.split() for line in listing.stdout.splitlines()]
        self.assertIn(["395183", "1", "tcp", str(self.simulator.core_port)], rows)
        # Only the core program: the abort channel is found through create_link.
        self.assertNotIn("395184", listing.stdout)


class Messages(ServerTest):
    def test_queries(self):
        inst = self.open(read_termination="\n", write_termination="\n")
        cases = [
            ("*IDN?", "VISACOMM,SIMULATED INSTRUMENT,0,1.0"),
            ("ECHO hello there", "hello there"),
            ("DEVICE?", "inst0"),
            ("NOSUCH", '-113,"Undefined header"'),
        ]
        for command, reply in cases:
            with self.subTest(command=command):
                self.assertEqual(inst.query(command), reply)

    def test_megabyte_reply(self):
        inst = self.open(write_termination="\n")
        inst.write("DATA? 1000000")
        data = inst.read_raw()
        self.assertEqual(len(data), 1000000)
        self.assertEqual(data[:3], b"ABC")
        self.assertEqual(data[25:27], b"ZA")
        self.assertEqual(data[-1:], b"\n")

    def test_long_write_comes_in_pieces(self):
        link = Link(self)
        self.assertEqual(link.error, 0)
        self.assertEqual(link.max_recv_size, MAX_RECV_SIZE)
        self.assertEqual(link.abort_port, self.simulator.abort_port)
        inst = self.open()
        payload = bytes(range(256)) * 80
        inst.write_raw(b"ECHORAW %d\n" % len(payload))
        # pyvisa-py cuts this into device_write calls of maxRecvSize.
        inst.write_raw(payload)
        self.assertEqual(inst.read_bytes(len(payload)), payload)
        # More than maxRecvSize in one call is refused (parameter error).
        self.assertEqual(link.write(b"x" * (MAX_RECV_SIZE + 1)), (5, 0))

    def test_a_long_line_arrives_whole(self):
        inst = self.open(read_termination="\n", write_termination="\n")
        text = "".join(chr(ord("a") + i % 26) for i in range(50000))
        self.assertEqual(inst.query("ECHO " + text), text)

    def test_read_ends_on_count_termination_character_or_end(self):
        link = Link(self)
        link.write(b"BURST one two three\n")
        # reason, data, for each read in turn
        cases = [
            ("count", dict(size=2), REASON_REQCNT, b"on"),
            ("termination character", dict(flags=TERMCHRSET, term_char=ord("\n")), REASON_CHR, b"e\n"),
            ("termination character inside the count", dict(size=3, flags=TERMCHRSET, term_char=ord("o")),
             REASON_CHR, b"two"),
            ("END, the character unset", dict(), REASON_END, b"\nthree\n"),
        ]
        for what, arguments, reason, data in cases:
            with self.subTest(what):
                error, got_reason, got = link.read(**arguments)
                self.assertEqual((error, got_reason, bytes(got)), (0, reason, data))

    def test_termination_through_pyvisa(self):
        inst = self.open(write_termination="\n")
        inst.write("BURST a b c")
        inst.read_termination = "\n"
        self.assertEqual([inst.read() for _ in range(3)], ["a", "b", "c"])
        inst.read_termination = None
        inst.write("BURST a b c")
        self.assertEqual(inst.read_raw(), b"a\nb\nc\n")

    def test_end_without_a_line_feed_ends_the_command(self):
        link = Link(self)
        self.assertEqual(link.write(b"*IDN?", flags=END), (0, 5))
        error, reason, data = link.read()
        self.assertEqual((error, reason, bytes(data)), (0, REASON_END, b"VISACOMM,SIMULATED INSTRUMENT,0,1.0\n"))


class SlowCommands(ServerTest):
    def test_read_times_out_on_a_slow_reply(self):
        inst = self.open(read_termination="\n", write_termination="\n", timeout=300)
        inst.write("DELAY 5000 late")
        self.assertVisaError(StatusCode.error_timeout, inst.read)
        # The reply still comes when it is made.
        inst.timeout = 20000
        self.assertEqual(inst.read(), "late")

    def test_device_read_answers_io_timeout(self):
        link = Link(self)
        link.write(b"DELAY 5000 late\n")
        error, reason, data = link.read(io_timeout=100)
        self.assertEqual((error, reason, bytes(data)), (15, 0, b""))

    def test_abort_ends_a_running_read(self):
        link = Link(self)
        abort = AbortClient(link.abort_port)
        self.addCleanup(abort.close)
        # Nothing runs: nothing to end, and the next call is not cut short.
        self.assertEqual(abort.device_abort(link.lid), 0)
        self.assertEqual(link.query("*IDN?")[0], 0)
        link.write(b"DELAY 60000 never read\n")
        result = []
        reader = threading.Thread(target=lambda: result.append(link.read(io_timeout=40000)))
        reader.start()
        # Aborted until the read is seen to end: an abort before it runs ends nothing.
        self.assertTrue(wait_until(lambda: abort.device_abort(link.lid) == 0 and not reader.is_alive(), 35))
        reader.join()
        error, reason, data = result[0]
        self.assertEqual((error, bytes(data)), (23, b""))
        self.assertEqual(abort.device_abort(9999), 4)

    def test_clear_ends_the_slow_command_and_empties_the_output(self):
        inst = self.open(read_termination="\n", write_termination="\n", timeout=20000)
        inst.write("DATA? 100000")
        self.assertTrue(wait_until(lambda: inst.read_stb() & MAV))
        inst.clear()
        self.assertEqual(inst.query("*IDN?"), "VISACOMM,SIMULATED INSTRUMENT,0,1.0")
        inst.write("DELAY 60000 never")
        inst.clear()
        self.assertEqual(inst.query("ECHO next"), "next")

    def test_a_slow_link_holds_up_no_other(self):
        slow = Link(self)
        abort = AbortClient(slow.abort_port)
        self.addCleanup(abort.close)
        fast = self.open("TCPIP::127.0.0.1::inst1::INSTR", read_termination="\n", write_termination="\n")
        slower = self.open(read_termination="\n", write_termination="\n")
        slow.write(b"DELAY 60000 slow\n")
        result = []
        reader = threading.Thread(target=lambda: result.append(slow.read(io_timeout=90000)))
        reader.start()
        # Another device, and another link to the same one, are answered meanwhile.
        self.assertEqual(fast.query("ECHO fast"), "fast")
        self.assertEqual(slower.read_stb(), 0)
        self.assertTrue(reader.is_alive())
        self.assertTrue(wait_until(lambda: abort.device_abort(slow.lid) == 0 and not reader.is_alive(), 60))
        reader.join()
        self.assertEqual(result[0][0], 23)


class Locks(ServerTest):
    def test_lock_between_sessions(self):
        first = self.open(read_termination="\n", write_termination="\n")
        second = self.open(read_termination="\n", write_termination="\n")
        first.lock_excl()
        # pyvisa-py says VI_ERROR_IO for any failed write; the call's own error is 11.
        self.assertEqual(Link(self).write(b"*IDN?\n"), (11, 0))
        refused = StatusCode.error_io if BACKEND == "@py" else StatusCode.error_resource_locked
        self.assertVisaError(refused, second.write, "*IDN?")
        self.assertVisaError(StatusCode.error_resource_locked, second.read_stb)
        self.assertVisaError(StatusCode.error_session_not_locked, second.unlock)
        self.assertEqual(first.query("ECHO mine"), "mine")
        first.unlock()
        self.assertEqual(second.query("ECHO free"), "free")
        self.assertVisaError(StatusCode.error_session_not_locked, first.unlock)

    def test_waitlock_waits_up_to_lock_timeout(self):
        holder, waiter = Link(self), Link(self)
        self.assertEqual(holder.core.device_lock(holder.lid, 0, 0), 0)
        # Locking again keeps the lock.
        self.assertEqual(holder.core.device_lock(holder.lid, 0, 0), 0)
        self.assertEqual(waiter.core.device_lock(waiter.lid, 0, 0), 11)
        self.assertEqual(waiter.core.device_lock(waiter.lid, WAITLOCK, 200), 11)
        self.assertEqual(waiter.write(b"*IDN?\n", flags=END | WAITLOCK, lock_timeout=200), (11, 0))
        result = []
        locker = threading.Thread(target=lambda: result.append(waiter.core.device_lock(waiter.lid, WAITLOCK, 3000)))
        locker.start()
        self.assertEqual(holder.core.device_unlock(holder.lid), 0)
        locker.join()
        self.assertEqual(result, [0])
        self.assertEqual(holder.core.device_lock(holder.lid, 0, 0), 11)

    def test_a_link_gone_lets_its_lock_go(self):
        holder, other = Link(self), Link(self)
        self.assertEqual(holder.core.device_lock(holder.lid, 0, 0), 0)
        self.assertEqual(holder.core.destroy_link(holder.lid), 0)
        self.assertEqual(other.core.device_lock(other.lid, 0, 0), 0)
        # The link is gone for every call.
        self.assertEqual(holder.core.device_read_stb(holder.lid, 0, 0, 1000)[0], 4)

    def test_create_link_with_lock_device(self):
        holder = Link(self)
        error, lid, abort_port, max_recv_size = holder.core.create_link(2, 1, 0, "inst0")
        self.assertEqual(error, 0)
        error, *_ = holder.core.create_link(3, 1, 100, "inst0")
        self.assertEqual(error, 11)


class Control(ServerTest):
    def test_status_byte(self):
        inst = self.open(read_termination="\n", write_termination="\n", timeout=20000)
        self.assertEqual(inst.read_stb(), 0)
        inst.write("STB 66")
        self.assertTrue(wait_until(lambda: inst.read_stb() == 66))
        inst.write("*IDN?")
        # MAV while the reply waits, gone once it is read.
        self.assertTrue(wait_until(lambda: inst.read_stb() == 66 | MAV))
        inst.read()
        self.assertEqual(inst.read_stb(), 66)

    def test_trigger(self):
        inst = self.open(read_termination="\n", write_termination="\n")
        inst.assert_trigger()
        inst.assert_trigger()
        self.assertEqual(inst.query("TRIGGERS?"), "2")

    def test_remote_and_local(self):
        link = Link(self)
        self.assertEqual(link.query("REMOTE?"), (0, "0\n"))
        self.assertEqual(link.core.device_remote(link.lid, 0, 0, 1000), 0)
        self.assertEqual(link.query("REMOTE?"), (0, "1\n"))
        self.assertEqual(link.core.device_local(link.lid, 0, 0, 1000), 0)
        self.assertEqual(link.query("REMOTE?"), (0, "0\n"))

    def test_unsupported_calls(self):
        link = Link(self)
        self.assertEqual(link.core.device_docmd(link.lid, 0, 1000, 0, 0x020000, 1, 1, b"")[0], 8)
        self.assertEqual(link.core.device_enable_srq(link.lid, 1, b"handle"), 0)


class Devices(ServerTest):
    def test_device_names(self):
        for name, device in [("TCPIP::127.0.0.1::inst0::INSTR", "inst0"),
                             ("TCPIP0::127.0.0.1::inst3::INSTR", "inst3"),
                             ("TCPIP::127.0.0.1::gpib0,5::INSTR", "gpib0,5"),
                             ("TCPIP::127.0.0.1::gpib0,5,3::INSTR", "gpib0,5,3")]:
            with self.subTest(name=name):
                inst = self.open(name, read_termination="\n", write_termination="\n")
                self.assertEqual(inst.query("DEVICE?"), device)

    def test_each_device_has_its_own_output(self):
        first = self.open("TCPIP::127.0.0.1::gpib0,1::INSTR", read_termination="\n", write_termination="\n")
        second = self.open("TCPIP::127.0.0.1::gpib0,2::INSTR", read_termination="\n", write_termination="\n")
        first.write("ECHO first")
        second.write("ECHO second")
        self.assertEqual((second.read(), first.read()), ("second", "first"))

    def test_unknown_device(self):
        link = Link(self)
        for device in ["nosuch", "inst", "instx", "gpib0", "gpib1,5", "gpib0,31", "gpib0,5,31", "gpib0,,1"]:
            with self.subTest(device=device):
                error, *_ = link.core.create_link(7, 0, 0, device)
                self.assertEqual(error, 3)
        with self.assertRaises(Exception) as caught:
            self.rm.open_resource("TCPIP::127.0.0.1::nosuch::INSTR")
        self.assertIn("3", str(caught.exception))

    def test_invalid_link(self):
        link = Link(self)
        self.assertEqual(link.core.device_read(9999, 10, 1000, 0, 0, 0)[0], 4)
        self.assertEqual(link.core.device_write(9999, 1000, 0, END, b"x")[0], 4)
        self.assertEqual(link.core.device_unlock(9999), 4)

    def test_several_clients_at_once(self):
        # Links to one device share its input and output, as on an
        # instrument with one parser: clients asking at once use a device
        # each (or take the lock).
        sessions = [self.open("TCPIP::127.0.0.1::inst%d::INSTR" % i, read_termination="\n",
                              write_termination="\n") for i in range(4)]
        failures = []

        def ask(index, inst):
            for i in range(50):
                reply = inst.query("ECHO %d-%d" % (index, i))
                if reply != "%d-%d" % (index, i):
                    failures.append(reply)

        threads = [threading.Thread(target=ask, args=(i, s)) for i, s in enumerate(sessions)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


def capture_start(path):
    """dumpcap on lo, once it says it captures."""
    log = open(path + ".log", "w+")
    process = subprocess.Popen(["dumpcap", "-i", "lo", "-w", path], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=log)
    process.log = log

    def said_so():
        log.seek(0)
        return "File:" in log.read() or process.poll() is not None

    if not wait_until(said_so, 60) or process.poll() is not None:
        capture_stop(process)
        raise RuntimeError("dumpcap did not start capturing")
    return process


def capture_stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGINT)
    process.wait(timeout=60)
    process.log.close()


def decode(path):
    """What tshark makes of the capture: a list of complaints, empty if none."""
    # The portmapper's replies tell the dissector the core ports; the abort
    # ports are told here, so that every RPC on them is decoded as such.
    arguments = ["tshark", "-r", path, "-o", "tcp.desegment_tcp_streams:TRUE",
                 "-o", "rpc.desegment_rpc_over_tcp:TRUE", "-o", "rpc.defragment_rpc_over_tcp:TRUE"]
    for port in sorted(set(PORTS)):
        arguments += ["-d", "tcp.port==%d,rpc" % port]

    def frames(display_filter, *fields):
        command = arguments + ["-Y", display_filter, "-T", "fields", "-e", "frame.number"]
        for field in fields:
            command += ["-e", field]
        result = subprocess.run(command, capture_output=True, text=True, timeout=300)
        if result.returncode != 0:
            raise RuntimeError("tshark failed: " + result.stderr)
        return [line for line in result.stdout.splitlines() if line]

    complaints = []
    for what, display_filter in [
            ("malformed packets", "_ws.malformed"),
            ("expert errors", "_ws.expert.severity >= 8388608"),
            ("payload on the simulators' ports not decoded as RPC",
             "tcp.len > 0 && !rpc && tcp.port in {%s}" % ",".join(str(p) for p in sorted(set(PORTS))))]:
        found = frames(display_filter)
        if found:
            complaints.append("%s: frames %s" % (what, ", ".join(f.split()[0] for f in found[:10])))
    procedures = set()
    for line in frames("vxi11_core || vxi11_async", "rpc.procedure"):
        for field in line.split()[1:]:
            procedures.update(field.split(","))
    programs = {line.split()[1] for line in frames("rpc.msgtyp == 0", "rpc.program") if len(line.split()) > 1}
    for program in ("100000", "395183", "395184"):
        if program not in programs:
            complaints.append("no call to program %s decoded" % program)
    # create_link, device_write, _read, _readstb, _trigger, _clear, _remote,
    # _local, _lock, _unlock, destroy_link; and the abort channel's device_abort.
    for procedure in ("10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "23", "1"):
        if procedure not in procedures:
            complaints.append("no VXI-11 procedure %s decoded" % procedure)
    return complaints


def main():
    global SIMULATOR, BACKEND
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SIMULATOR = sys.argv.pop(1)
    if len(sys.argv) >= 3 and sys.argv[1] == "--library":
        BACKEND = sys.argv[2]
        del sys.argv[1:3]
    capture = None
    if len(sys.argv) >= 3 and sys.argv[1] == "--capture":
        capture = sys.argv[2]
        del sys.argv[1:3]
    dumpcap = capture_start(capture) if capture else None
    try:
        program = unittest.main(exit=False, verbosity=2)
    finally:
        if dumpcap:
            capture_stop(dumpcap)
    ok = program.result.wasSuccessful()
    if capture:
        complaints = decode(capture)
        for complaint in complaints:
            print("tshark: " + complaint)
        print("tshark decoded %s: %s" % (os.path.basename(capture), "with complaints" if complaints else "clean"))
        ok = ok and not complaints
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
