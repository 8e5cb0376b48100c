# SPDX-License-Identifier: MIT
"""pyvisa, unmodified, over libvisacomm-visa against the simulated instrument.

    test_pyvisa.py LIBRARY SIMULATOR [unittest arguments]

LIBRARY is the path of libvisacomm-visa.so.1, SIMULATOR the path of
visacomm-siminstrument, which prints its resource name and serves until
SIGTERM. Each test class starts a simulator of its own.
"""
import atexit
import io
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import pyvisa
from pyvisa import constants
from pyvisa.errors import VisaIOError

LIBRARY = None
SIMULATOR = None
StatusCode = constants.StatusCode


def start_simulator():
    process = subprocess.Popen([SIMULATOR], stdout=subprocess.PIPE, text=True)
    name = process.stdout.readline().strip()
    if not name.startswith("ASRL"):
        process.kill()
        process.wait()
        raise RuntimeError("the simulated instrument printed %r" % name)
    return process, name


def stop_simulator(process):
    process.terminate()
    process.wait(timeout=10)
    process.stdout.close()


def wait_until(condition, seconds=10.0):
    """Polls condition until true; its last value either way."""
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.01)
    return condition()


class InstrumentTest(unittest.TestCase):
    """A resource manager and a simulated instrument for each test."""

    def setUp(self):
        self.process, self.name = start_simulator()
        self.addCleanup(stop_simulator, self.process)
        self.rm = pyvisa.ResourceManager(LIBRARY)
        self.addCleanup(self.rm.close)

    def open(self, **settings):
        inst = self.rm.open_resource(self.name, **settings)
        self.addCleanup(inst.close)
        return inst

    def assertVisaError(self, status, call, *args):
        with self.assertRaises(VisaIOError) as caught:
            call(*args)
        self.assertEqual(caught.exception.error_code, status)


class Library(unittest.TestCase):
    def test_every_function_pyvisa_looks_up_exists(self):
        rm = pyvisa.ResourceManager(LIBRARY)
        self.addCleanup(rm.close)
        self.assertEqual(rm.visalib.lib._functions_failed, [])
        self.assertIn("viParseRsrcEx", rm.visalib.lib._functions)

    def test_resource_manager_says_who_made_it(self):
        rm = pyvisa.ResourceManager(LIBRARY)
        self.addCleanup(rm.close)
        lib, session = rm.visalib, rm.session
        cases = [
            (constants.VI_ATTR_RSRC_MANF_NAME, "visacomm"),
            (constants.VI_ATTR_RSRC_SPEC_VERSION, 0x00500800),
            (constants.VI_ATTR_RSRC_IMPL_VERSION, 0x00100000),
            (constants.VI_ATTR_RSRC_LOCK_STATE, constants.AccessModes.no_lock),
        ]
        for attribute, expected in cases:
            with self.subTest(attribute=hex(attribute)):
                value, status = lib.get_attribute(session, attribute)
                self.assertEqual(status, StatusCode.success)
                self.assertEqual(value, expected)

    def test_status_description_names_the_status(self):
        rm = pyvisa.ResourceManager(LIBRARY)
        self.addCleanup(rm.close)
        text, status = rm.visalib.status_description(rm.session, StatusCode.error_timeout)
        self.assertEqual(status, StatusCode.success)
        self.assertIn("VI_ERROR_TMO", text)


class NamedOnce(unittest.TestCase):
    """The library named once in ~/.pyvisarc, as a user sets it up."""

    def test_pyvisarc_and_pyvisa_info(self):
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        with open(os.path.join(home.name, ".pyvisarc"), "w") as rc:
            rc.write("[Paths]\nVISA library: %s\n" % LIBRARY)
        script = ("import pyvisa, pyvisa.util\n"
                  "print(pyvisa.ResourceManager().visalib.library_path)\n"
                  "print(pyvisa.util.get_debug_info(to_screen=False))\n")
        env = dict(os.environ, HOME=home.name)
        result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], LIBRARY)
        self.assertIn("Vendor: visacomm", result.stdout)
        self.assertNotIn("Could not get more info", result.stdout)


class Listing(unittest.TestCase):
    """list_resources over the machine's own ports, which are listed, never
    opened. What the scan finds is tested on fake sysfs trees by the
    layer's own tests; here pyvisa's side of it."""

    def setUp(self):
        self.rm = pyvisa.ResourceManager(LIBRARY)
        self.addCleanup(self.rm.close)

    def test_every_listed_name_is_a_serial_resource(self):
        listed = self.rm.list_resources("?*::INSTR")
        self.assertEqual(self.rm.list_resources("aSrL?*InStR"), listed)
        self.assertEqual(self.rm.list_resources("GPIB?*|TCPIP?*"), ())
        for name in listed:
            with self.subTest(name=name):
                info = self.rm.resource_info(name, extended=True)
                self.assertEqual(info.interface_type, constants.InterfaceType.asrl)
                self.assertEqual(info.resource_class, "INSTR")

    def test_bad_expression(self):
        self.assertVisaError = InstrumentTest.assertVisaError.__get__(self)
        self.assertVisaError(StatusCode.error_invalid_expression, self.rm.list_resources, "*ASRL")


class Names(InstrumentTest):
    def test_resource_info(self):
        cases = [
            (self.name, 0, self.name),
            ("asrl3", 3, "ASRL3::INSTR"),
            ("ASRL12::instr", 12, "ASRL12::INSTR"),
        ]
        for name, board, expanded in cases:
            with self.subTest(name=name):
                info = self.rm.resource_info(name)
                self.assertEqual(info.interface_type, constants.InterfaceType.asrl)
                self.assertEqual(info.interface_board_number, board)
                self.assertEqual(info.resource_class, "INSTR")
                self.assertEqual(info.resource_name, expanded)
                self.assertIsNone(info.alias)

    def test_bad_names(self):
        cases = [
            ("ASRL/dev/visacomm-no-such-port::INSTR", StatusCode.error_resource_not_found),
            ("GPIB0::12::INSTR", StatusCode.error_resource_not_found),
            ("ASRL1::SOCKET", StatusCode.error_invalid_resource_name),
            ("not a name", StatusCode.error_invalid_resource_name),
        ]
        for name, status in cases:
            with self.subTest(name=name):
                self.assertVisaError(status, self.rm.open_resource, name)


class Sessions(InstrumentTest):
    def test_open_picks_the_serial_class(self):
        inst = self.open()
        self.assertIsInstance(inst, pyvisa.resources.SerialInstrument)
        cases = [
            ("interface_type", constants.InterfaceType.asrl),
            ("resource_class", "INSTR"),
            ("resource_name", self.name),
            ("resource_manufacturer_name", "visacomm"),
            ("spec_version", 0x00500800),
            ("lock_state", constants.AccessModes.no_lock),
            ("baud_rate", 9600),
            ("data_bits", 8),
            ("parity", constants.Parity.none),
            ("stop_bits", constants.StopBits.one),
            ("flow_control", constants.ControlFlow.none),
            ("end_input", constants.SerialTermination.termination_char),
            ("end_output", constants.SerialTermination.none),
            ("send_end", True),
            ("timeout", 2000),
            ("xon_char", "\x11"),
            ("xoff_char", "\x13"),
            ("break_length", 250),
            ("break_state", constants.LineState.unasserted),
        ]
        for name, expected in cases:
            with self.subTest(attribute=name):
                self.assertEqual(getattr(inst, name), expected)

    def test_modem_lines_are_unknown_on_a_pseudo_terminal(self):
        inst = self.open()
        for attribute in ("VI_ATTR_ASRL_CTS_STATE", "VI_ATTR_ASRL_DSR_STATE", "VI_ATTR_ASRL_DCD_STATE",
                          "VI_ATTR_ASRL_RI_STATE", "VI_ATTR_ASRL_DTR_STATE"):
            with self.subTest(attribute=attribute):
                value = inst.get_visa_attribute(getattr(constants, attribute))
                self.assertEqual(value, constants.VI_STATE_UNKNOWN)

    def test_refused_settings(self):
        inst = self.open()
        cases = [
            (constants.VI_ATTR_ASRL_AVAIL_NUM, 5, StatusCode.error_attribute_read_only),
            (constants.VI_ATTR_RSRC_CLASS, 0, StatusCode.error_attribute_read_only),
            (constants.VI_ATTR_ASRL_CTS_STATE, 1, StatusCode.error_attribute_read_only),
            (constants.VI_ATTR_ASRL_BREAK_LEN, 501, StatusCode.error_nonsupported_attribute_state),
            (constants.VI_ATTR_ASRL_BREAK_LEN, 0, StatusCode.error_nonsupported_attribute_state),
            (constants.VI_ATTR_ASRL_END_IN, constants.VI_ASRL_END_BREAK,
             StatusCode.error_nonsupported_attribute_state),
            (constants.VI_ATTR_IO_PROT, 7, StatusCode.error_nonsupported_attribute_state),
        ]
        for attribute, value, status in cases:
            with self.subTest(attribute=hex(attribute), value=value):
                self.assertVisaError(status, inst.set_visa_attribute, attribute, value)
        self.assertEqual(inst.query("*IDN?"), "VISACOMM,SIMULATED INSTRUMENT,0,1.0\n")

    def test_closed_then_open_again(self):
        first = self.rm.open_resource(self.name)
        first.close()
        with self.rm.open_resource(self.name, read_termination="\n") as second:
            self.assertEqual(second.query("*IDN?"), "VISACOMM,SIMULATED INSTRUMENT,0,1.0")
        with self.rm.open_resource(self.name, read_termination="\n") as third:
            self.assertEqual(third.query("ECHO again"), "again")

    def test_closing_the_manager_closes_its_sessions(self):
        # pyvisa keeps one ResourceManager per library: a second manager
        # session is opened through the library itself.
        lib = self.rm.visalib
        manager, _ = lib.open_default_resource_manager()
        session, _ = lib.open(manager, self.name)
        lib.close(manager)
        self.assertVisaError(StatusCode.error_invalid_object, lib.write, session, b"x")
        with self.open() as inst:
            self.assertEqual(inst.query("ECHO free"), "free\n")


class SharedPort(InstrumentTest):
    """Sessions of one process share a port, by any name of its device;
    another process is kept out."""

    def test_two_resource_managers_on_one_port(self):
        lib = self.rm.visalib
        manager, _ = lib.open_default_resource_manager()
        session, _ = lib.open(manager, self.name)
        inst = self.open(read_termination="\n")
        lib.write(session, b"ECHO other\n")
        self.assertEqual(lib.read(session, 255)[0], b"other\n")
        self.assertEqual(inst.query("ECHO mine"), "mine")
        lib.close(manager)
        self.assertEqual(inst.query("ECHO still mine"), "still mine")

    def test_joining_by_another_name(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        link = os.path.join(folder.name, "instrument")
        os.symlink(self.name[len("ASRL"):-len("::INSTR")], link)
        first = self.open(read_termination="\n")
        second = self.rm.open_resource("ASRL%s::INSTR" % link, read_termination="\n")
        self.addCleanup(second.close)
        second.baud_rate = 19200
        self.assertEqual(first.baud_rate, 19200)  # the line is the port's
        second.timeout = 500
        self.assertEqual(first.timeout, 2000)  # the time-out the session's
        self.assertEqual(second.query("ECHO by link"), "by link")
        self.assertEqual(first.query("ECHO by name"), "by name")

    def test_joining_never_eats_a_pending_reply(self):
        first = self.open(read_termination="\n")
        first.write("ECHO pending")
        deadline = time.monotonic() + 30
        while first.bytes_in_buffer < len("pending\n") and time.monotonic() < deadline:
            time.sleep(0.001)
        second = self.rm.open_resource(self.name)
        second.close()
        self.assertEqual(first.read(), "pending")

    def test_exclusive_lock_keeps_the_other_session_out(self):
        first = self.open(read_termination="\n")
        second = self.open(read_termination="\n", timeout=200)
        first.lock_excl()
        self.assertEqual(second.lock_state, constants.AccessModes.exclusive_lock)
        started = time.monotonic()
        self.assertVisaError(StatusCode.error_resource_locked, second.write, "ECHO kept out")
        self.assertGreaterEqual(time.monotonic() - started, 0.19)
        # A lock not had within its time-out is a time-out; asked without a
        # wait, the lock is simply taken.
        self.assertVisaError(StatusCode.error_timeout, second.lock_excl, 200)
        self.assertVisaError(StatusCode.error_resource_locked, second.lock_excl, 0)
        self.assertEqual(first.query("ECHO holder"), "holder")
        first.unlock()
        self.assertEqual(second.query("ECHO let in"), "let in")

    def test_shared_lock_with_the_right_and_the_wrong_key(self):
        first = self.open(read_termination="\n")
        second = self.open(read_termination="\n", timeout=200)
        third = self.open(read_termination="\n", timeout=200)
        key = first.lock(requested_key="bench-key")
        self.assertEqual(second.lock(timeout=0, requested_key=key), b"bench-key")
        self.assertEqual(second.query("ECHO with the key"), "with the key")
        self.assertVisaError(StatusCode.error_timeout, third.lock, 200, "wrong-key")
        self.assertVisaError(StatusCode.error_resource_locked, third.query, "ECHO no key")
        first.unlock()
        second.unlock()
        self.assertEqual(third.query("ECHO free"), "free")

    def test_close_releases_the_lock_and_wakes_the_waiter(self):
        first = self.rm.open_resource(self.name, read_termination="\n")
        second = self.open(read_termination="\n", timeout=600000)
        first.lock_excl()
        results = []
        waiter = threading.Thread(target=lambda: results.append(second.lock_excl(600000)))
        waiter.start()
        first.close()
        waiter.join(60)
        self.assertFalse(waiter.is_alive())
        self.assertEqual(second.lock_state, constants.AccessModes.exclusive_lock)
        self.assertEqual(second.query("ECHO mine now"), "mine now")

    def test_another_process_is_refused(self):
        inst = self.open(read_termination="\n")
        code = (
            "import sys, pyvisa\n"
            "from pyvisa.errors import VisaIOError\n"
            "rm = pyvisa.ResourceManager(sys.argv[1])\n"
            "try:\n"
            "    rm.open_resource(sys.argv[2])\n"
            "except VisaIOError as error:\n"
            "    print(error.error_code)\n"
        )
        child = subprocess.run([sys.executable, "-c", code, LIBRARY, self.name],
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(child.stdout.strip(), str(int(StatusCode.error_resource_busy)), child.stderr)
        self.assertEqual(inst.query("ECHO still mine"), "still mine")


class Fork(InstrumentTest):
    """A child made by fork leaves its parent's session alone, whether it
    closes its copy or leaves that to pyvisa's exit handler."""

    def run_child(self, inst, work):
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                sys.stderr = io.StringIO()
                work(inst)
                atexit._run_exitfuncs()  # what a plain sys.exit(0) runs
                code = 0 if not sys.stderr.getvalue() else 2
            finally:
                os._exit(code)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            ended, status = os.waitpid(pid, os.WNOHANG)
            if ended == pid:
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.01)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        return None

    def test_child_leaves_the_session_alone(self):
        cases = [("closes its copy", lambda inst: inst.close()), ("just exits", lambda inst: None)]
        for case, work in cases:
            with self.subTest(child=case):
                inst = self.open(read_termination="\n")
                self.assertEqual(inst.query("ECHO before"), "before")
                self.assertEqual(self.run_child(inst, work), 0)
                self.assertEqual(inst.query("ECHO after"), "after")
                inst.close()


class Messages(InstrumentTest):
    def setUp(self):
        super().setUp()
        self.inst = self.open(read_termination="\n", write_termination="\n")

    def test_query_and_terminations(self):
        self.assertEqual(self.inst.query("*IDN?"), "VISACOMM,SIMULATED INSTRUMENT,0,1.0")
        self.inst.write("ECHO hello there")
        self.assertEqual(self.inst.read(), "hello there")
        self.inst.write_termination = ""
        self.inst.write_raw(b"ECHO raw\n")
        self.assertEqual(self.inst.read(), "raw")

    def test_end_output_sends_the_termination_character(self):
        self.inst.write_termination = ""
        self.inst.end_output = constants.SerialTermination.termination_char
        self.inst.write("ECHO ended by the library")
        self.assertEqual(self.inst.read(), "ended by the library")
        self.inst.send_end = False
        self.inst.write("ECHO not yet ")
        self.inst.write_raw(b"ended\n")
        self.assertEqual(self.inst.read(), "not yet ended")

    def test_read_bytes_and_a_large_raw_read(self):
        self.inst.write("DATA? 27")
        self.assertEqual(self.inst.read_bytes(27), b"ABCDEFGHIJKLMNOPQRSTUVWXYZ\n")
        self.inst.write("DATA? 30000")
        reply = self.inst.read_raw()
        self.assertEqual(len(reply), 30000)
        self.assertEqual(reply[:3], b"ABC")
        self.assertEqual(reply[-1:], b"\n")

    def test_binary_with_termination_off(self):
        self.inst.read_termination = None
        self.inst.end_input = constants.SerialTermination.none
        self.inst.write("BYTES?")
        self.assertEqual(self.inst.read_bytes(256), bytes(range(256)))

    def test_settings_reach_the_line(self):
        cases = [
            ("baud_rate", 115200, "115200,8,N,1"),
            ("baud_rate", 19200, "19200,8,N,1"),
            ("stop_bits", constants.StopBits.two, "19200,8,N,2"),
            ("stop_bits", constants.StopBits.one, "19200,8,N,1"),
        ]
        for name, value, line in cases:
            with self.subTest(setting=name, value=value):
                setattr(self.inst, name, value)
                self.assertEqual(getattr(self.inst, name), value)
                self.assertEqual(self.inst.query("LINE?"), line)

    def test_timeout_raises_about_on_time(self):
        self.inst.timeout = 300
        started = time.monotonic()
        self.assertVisaError(StatusCode.error_timeout, self.inst.query, "SILENT")
        elapsed = time.monotonic() - started
        self.assertGreaterEqual(elapsed, 0.29)
        self.assertLess(elapsed, 3.0)  # generous: other builds share the machine
        self.assertEqual(self.inst.query("ECHO after"), "after")

    def test_bytes_in_buffer_flush_and_clear(self):
        cases = [
            ("flush", lambda: self.inst.flush(constants.BufferOperation.discard_receive_buffer)),
            ("flush, older mask", lambda: self.inst.flush(constants.BufferOperation.discard_receive_buffer2)),
            # A serial session's formatted read buffer flushes the receive buffer behind it.
            ("flush of the read buffer", lambda: self.inst.flush(constants.BufferOperation.discard_read_buffer)),
            ("flush of the read buffer, no I/O",
             lambda: self.inst.flush(constants.BufferOperation.discard_read_buffer_no_io)),
            ("set_buffer", lambda: self.inst.visalib.set_buffer(self.inst.session, constants.VI_IO_IN_BUF, 4096)),
            ("clear", self.inst.clear),
        ]
        for name, empty in cases:
            with self.subTest(way=name):
                self.inst.write("BURST one two three")
                self.assertTrue(wait_until(lambda: self.inst.bytes_in_buffer == 14))
                self.assertEqual(self.inst.read(), "one")
                self.assertEqual(self.inst.bytes_in_buffer, 10)
                empty()
                self.assertEqual(self.inst.bytes_in_buffer, 0)
                # Nothing left over, and no *CLS sent: the next reply is the next line.
                self.assertEqual(self.inst.query("ECHO next"), "next")

    def test_one_buffer_flushed_and_discarded_at_once_is_refused(self):
        operation = constants.BufferOperation
        for mask in (operation.discard_receive_buffer | operation.discard_receive_buffer2,
                     operation.discard_read_buffer | operation.discard_read_buffer_no_io):
            with self.subTest(mask=int(mask)):
                self.assertVisaError(StatusCode.error_invalid_mask, self.inst.flush, mask)

    def test_transmission_suspended_and_allowed(self):
        self.assertTrue(self.inst.allow_transmit)
        self.inst.allow_transmit = False
        self.assertFalse(self.inst.allow_transmit)
        self.inst.timeout = 200
        self.assertVisaError(StatusCode.error_timeout, self.inst.write, "ECHO held")
        self.inst.allow_transmit = True
        self.assertEqual(self.inst.query("ECHO sent"), "sent")

    def test_attributes_every_session_has(self):
        inst = self.inst
        self.assertFalse(inst.allow_dma)
        inst.allow_dma = True
        self.assertTrue(inst.allow_dma)
        # pyvisa 1.11 passes 32 bits to viSetAttribute, so user data set through it fits in 32.
        cases = [  # attribute, initial value, one it takes, one it refuses (or None)
            (constants.VI_ATTR_USER_DATA, 0, 0xFEDCBA98, None),
            (constants.VI_ATTR_MAX_QUEUE_LENGTH, 50, 2**32 - 1, 0),
            (constants.VI_ATTR_TRIG_ID, constants.VI_TRIG_SW, constants.VI_TRIG_SW, constants.VI_TRIG_TTL0),
        ]
        for attribute, initial, value, refused in cases:
            with self.subTest(attribute=hex(attribute)):
                self.assertEqual(inst.get_visa_attribute(attribute), initial)
                inst.set_visa_attribute(attribute, value)
                self.assertEqual(inst.get_visa_attribute(attribute), value)
                if refused is not None:
                    self.assertVisaError(StatusCode.error_nonsupported_attribute_state,
                                         inst.set_visa_attribute, attribute, refused)
                    self.assertEqual(inst.get_visa_attribute(attribute), value)

    def test_status_byte_and_trigger_need_488_strings(self):
        self.assertVisaError(StatusCode.error_nonsupported_operation, self.inst.read_stb)
        self.assertVisaError(StatusCode.error_nonsupported_operation, self.inst.assert_trigger)

    def test_locks(self):
        inst = self.inst
        inst.lock_excl()
        self.assertEqual(inst.lock_state, constants.AccessModes.exclusive_lock)
        inst.unlock()
        self.assertEqual(inst.lock_state, constants.AccessModes.no_lock)
        self.assertEqual(inst.lock(requested_key="bench-7"), b"bench-7")
        self.assertEqual(inst.lock_state, constants.AccessModes.shared_lock)
        self.assertEqual(inst.lock(requested_key="bench-7"), b"bench-7")
        self.assertVisaError(StatusCode.error_invalid_access_key, inst.lock, 0, "another")
        inst.unlock()
        self.assertEqual(inst.lock_state, constants.AccessModes.shared_lock)
        inst.unlock()
        self.assertEqual(inst.lock_state, constants.AccessModes.no_lock)
        self.assertVisaError(StatusCode.error_session_not_locked, inst.unlock)
        generated = inst.lock()
        self.assertTrue(generated)
        inst.unlock()
        with inst.lock_context():
            self.assertEqual(inst.lock_state, constants.AccessModes.exclusive_lock)
            self.assertEqual(inst.query("ECHO locked"), "locked")
        self.assertEqual(inst.lock_state, constants.AccessModes.no_lock)

    def test_events_are_refused_clearly(self):
        self.assertVisaError(StatusCode.error_nonsupported_mechanism, self.inst.enable_event,
                             constants.EventType.service_request, constants.EventMechanism.queue)
        self.assertVisaError(StatusCode.error_not_enabled, self.inst.wait_on_event,
                             constants.EventType.service_request, 10)
        self.assertVisaError(StatusCode.error_invalid_event, self.inst.enable_event,
                             constants.EventType.gpib_talk, constants.EventMechanism.queue)


def pyvisa_py_present():
    try:
        import pyvisa_py  # noqa: F401
    except ImportError:
        return False
    return True


class Sockets(unittest.TestCase):
    """A raw socket: the simulated instrument on a loopback TCP port, opened
    over the library and, beside it, over pyvisa-py's own socket session."""

    def setUp(self):
        self.process = subprocess.Popen([SIMULATOR, "--tcp"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(stop_simulator, self.process)
        self.name = self.process.stdout.readline().strip()
        self.assertTrue(self.name.endswith("::SOCKET"), self.name)
        self.port = int(self.name.split("::")[2])

    def backends(self):
        yield "libvisacomm-visa", LIBRARY
        if pyvisa_py_present():
            yield "pyvisa-py", "@py"

    def open(self, backend, **settings):
        rm = pyvisa.ResourceManager(backend)
        self.addCleanup(rm.close)
        inst = rm.open_resource(self.name, **settings)
        self.addCleanup(inst.close)
        return rm, inst

    def test_query_as_tcpip_socket(self):
        for label, backend in self.backends():
            with self.subTest(backend=label):
                rm, inst = self.open(backend, read_termination="\n", write_termination="\n")
                self.assertIsInstance(inst, pyvisa.resources.TCPIPSocket)
                self.assertEqual(inst.interface_type, constants.InterfaceType.tcpip)
                self.assertEqual(inst.resource_class, "SOCKET")
                # pyvisa-py 0.5 gives the port as the text of the name.
                self.assertEqual(int(inst.get_visa_attribute(constants.VI_ATTR_TCPIP_PORT)), self.port)
                self.assertEqual(inst.query("*IDN?"), "VISACOMM,SIMULATED INSTRUMENT,0,1.0")
                self.assertEqual(inst.query("ECHO over " + label), "over " + label)
                # A read of a count ends at the count, the rest kept.
                inst.write("DATA? 20")
                self.assertEqual(inst.read_bytes(10), b"ABCDEFGHIJ")
                self.assertEqual(inst.read(), "KLMNOPQRS")

    def test_library_defaults_and_names(self):
        rm, inst = self.open(LIBRARY)
        self.assertFalse(inst.get_visa_attribute(constants.VI_ATTR_TERMCHAR_EN))
        self.assertTrue(inst.get_visa_attribute(constants.VI_ATTR_TCPIP_NODELAY))
        self.assertEqual(inst.get_visa_attribute(constants.VI_ATTR_TCPIP_ADDR), "127.0.0.1")
        self.assertEqual(inst.resource_name, "TCPIP0::127.0.0.1::%d::SOCKET" % self.port)
        info = rm.resource_info(self.name)
        self.assertEqual(info.interface_type, constants.InterfaceType.tcpip)
        self.assertEqual(info.resource_class, "SOCKET")
        with self.assertRaises(VisaIOError) as caught:
            inst.get_visa_attribute(constants.VI_ATTR_ASRL_BAUD)
        self.assertEqual(caught.exception.error_code, StatusCode.error_nonsupported_attribute)
        # Sockets are not found, only opened by name.
        self.assertNotIn(self.name, rm.list_resources("?*"))


if __name__ == "__main__":
    LIBRARY, SIMULATOR = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
