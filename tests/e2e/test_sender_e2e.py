"""The built trimbal under Xvfb: packets written by hand on the target panel's sender line leave
byte for byte as written, a line that does not read as a packet is marked and sends nothing, the
lines sent come back with Up after a restart, the inspector sends a row again as it came, and the
window listens on a port of the user's own, naming the program that holds a port it cannot have.

Usage: test_sender_e2e.py TRIMBAL_BINARY (run inside an X server, e.g. xvfb-run).
"""

import glob
import json
import os
import queue
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

from desk_driver import Receiver, Session, Trimbal, wait_until, xdotool
from osc_datagrams import float32, osc_message, osc_string

TRIMBAL = None
LISTEN_PORT = 9123


def bundle(time_tag, *elements):
    return osc_string("#bundle") + struct.pack(">Q", time_tag) + b"".join(
        struct.pack(">i", len(element)) + element for element in elements)


def process_name():
    with open("/proc/self/comm") as comm:
        return comm.read().strip()


class OscDump:
    """liblo's oscdump listening on a free loopback port, its lines read as they come."""

    def __init__(self):
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.process = subprocess.Popen(["oscdump", "-L", str(self.port)],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self._wait_until_listening()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def _wait_until_listening(self):
        """oscdump says nothing when it is ready, so a probe is sent until it prints one."""
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            subprocess.run(["oscsend", "127.0.0.1", str(self.port), "/probe", "i", "1"],
                           check=True)
            try:
                if "/probe" in self.lines.get(timeout=0.2):
                    return
            except queue.Empty:
                pass
        raise AssertionError("oscdump did not start listening")

    def next(self):
        """The next message printed, without its time stamp and skipping late probes."""
        while True:
            line = self.lines.get(timeout=10)
            if "/probe" not in line:
                return line.split(" ", 1)[1]

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class Sender(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.receiver = Receiver()
        self.addCleanup(self.receiver.close)

    def start(self):
        app = Trimbal(self.session, TRIMBAL)
        self.addCleanup(app.kill)
        app.type_into(app.center("OSC target port", "spin box"), str(self.receiver.port))
        app.wait_for(lambda name: name.endswith("OSC target port set to %d" % self.receiver.port),
                     "label")
        return app

    def send_line(self, app, line):
        app.type_into(app.center("OSC message", "text"), line)

    def assert_nothing_more_received(self, app):
        """The next datagram at the target is the one sent now, so nothing came before it."""
        self.send_line(app, "/marker ,i 7")
        self.assertEqual(self.receiver.next(), osc_message("/marker", "i", struct.pack(">i", 7)))

    def choose_other_port(self, app, port):
        app.click("Puerto / Device", "check box")
        app.click(lambda name: name.startswith("UDP 900"), "combo box")
        app.click("Other port…")
        app.type_into(app.center("Listening port", "text"), str(port))
        app.click("Start", "push button")

    def test_typed_lines_leave_as_written_and_come_back_after_a_restart(self):
        app = self.start()
        app.click("Record", "push button")
        app.wait_for("Stop recording", "push button")
        self.send_line(app, "/deck1/eq/low ,f 0.3")
        self.assertEqual(self.receiver.next(),
                         osc_message("/deck1/eq/low", "f", float32(0.3)))
        self.send_line(app, "/deck1/play ,T")
        self.assertEqual(self.receiver.next(), osc_message("/deck1/play", "T"))
        self.send_line(app, "[bundle immediately] /deck1/cue ,i 1 ; /deck2/cue ,F")
        self.assertEqual(self.receiver.next(),
                         bundle(1, osc_message("/deck1/cue", "i", struct.pack(">i", 1)),
                                osc_message("/deck2/cue", "F")))
        app.wait_for(lambda name: "TX OSC [bundle immediately] /deck1/cue ,i 1 ; /deck2/cue ,F, "
                     "size=60 bytes" in name, "label")
        app.wait_for(lambda name: name.startswith("3 packets  "), "label")
        app.click("Stop recording", "push button")
        app.wait_for("Record", "push button")

        # Column 18, where "x" stands for the float; Enter sends nothing.
        self.send_line(app, "/deck1/eq/low ,f x")
        wait_until(lambda: app.description("OSC message", "text")
                   == "column 18: 'x' is not a number", what="the line marked")
        # The field keeps the focus, so its tooltip shows the reason.
        wait_until(lambda: "Not an OSC packet: column 18: 'x' is not a number"
                   in app.showing_names(), what="the tooltip with the reason")
        self.assert_nothing_more_received(app)
        self.assertEqual(app.close(), 0)

        [path] = glob.glob(os.path.join(self.session.config, "trimbal", "sessions", "*.jsonl"))
        with open(path, encoding="utf-8") as recorded:
            sent = [json.loads(line) for line in recorded.read().splitlines()[1:]]
        self.assertEqual([line["dir"] for line in sent], ["tx"] * 3)
        self.assertEqual(sent[0]["hex"], osc_message("/deck1/eq/low", "f", float32(0.3)).hex())
        self.assertEqual(sent[1]["text"], "/deck1/play ,T")

        again = self.start()
        point = again.center("OSC message", "text")
        xdotool("mousemove", *point, "click", 1, "key", "ctrl+a", "BackSpace", "Up")
        wait_until(lambda: again.text("OSC message", "text") == "/marker ,i 7",
                   what="the newest line recalled")
        xdotool("key", "Up", "Up")
        wait_until(lambda: again.text("OSC message", "text") == "/deck1/play ,T",
                   what="an older line recalled")
        xdotool("key", "Return")
        self.assertEqual(self.receiver.next(), osc_message("/deck1/play", "T"))
        self.assertEqual(again.close(), 0)

    @unittest.skipUnless(shutil.which("oscdump") and shutil.which("oscsend"),
                         "liblo's oscdump and oscsend are not installed")
    def test_oscdump_reads_the_typed_lines(self):
        dump = OscDump()
        self.addCleanup(dump.close)
        app = Trimbal(self.session, TRIMBAL)
        self.addCleanup(app.kill)
        app.type_into(app.center("OSC target port", "spin box"), str(dump.port))
        app.wait_for(lambda name: name.endswith("OSC target port set to %d" % dump.port), "label")
        for line, dumped in (("/deck1/eq/low ,f 0.3", "/deck1/eq/low f 0.300000"),
                             ('/deck1/title ,si "Some \\"Track\\"" 7',
                              '/deck1/title si "Some "Track"" 7'),
                             ("/deck1/play ,T", "/deck1/play T #T")):
            self.send_line(app, line)
            self.assertEqual(dump.next(), dumped)
        self.assertEqual(app.close(), 0)

    def test_listens_on_a_port_of_its_own_and_sends_a_row_again(self):
        app = self.start()
        app.click("Inspector", "check box")
        self.choose_other_port(app, LISTEN_PORT)
        app.wait_for(lambda name: name.endswith(
            "OSC emulation started on UDP port %d." % LISTEN_PORT), "label")

        host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(host.close)
        host.bind(("127.0.0.1", 0))
        title = osc_message("/deck1/title", "sf", osc_string("Some \"Track\"") + float32(0.1))
        host.sendto(title, ("127.0.0.1", LISTEN_PORT))
        app.wait_for("/deck1/title", "label")
        app.click("/deck1/title", "label")
        app.click("Send again", "push button")
        self.assertEqual(self.receiver.next(), title, "the same bytes as the host's")

        app.click("Edit in sender", "push button")
        wait_until(lambda: app.text("OSC message", "text")
                   == '/deck1/title ,sf "Some \\"Track\\"" 0.1', what="the row on the sender line")
        xdotool("key", "End", "BackSpace", "2", "Return")
        self.assertEqual(self.receiver.next(), osc_message(
            "/deck1/title", "sf", osc_string("Some \"Track\"") + float32(0.2)))
        self.assertEqual(app.close(), 0)

        # The port chosen is kept for the next start.
        again = self.start()
        self.assertTrue(again.is_checked("Puerto / Device"), "the panel shown as it was left")
        self.assertEqual(again.text("Listening port", "text"), str(LISTEN_PORT))
        again.click("Start", "push button")
        again.wait_for(lambda name: name.endswith(
            "OSC emulation started on UDP port %d." % LISTEN_PORT), "label")
        self.assertEqual(again.close(), 0)

    def test_a_port_held_by_another_program_names_it(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(holder.close)
        holder.bind(("0.0.0.0", 0))
        held = holder.getsockname()[1]
        app = self.start()
        self.choose_other_port(app, held)
        prefix = "UDP port %d is held by %s (pid %d); UDP port " % (held, process_name(),
                                                                   os.getpid())
        def problem():
            return [name for name in app.showing_names("label")
                    if name.startswith(prefix) and name.endswith(" is free")]
        [text] = wait_until(problem, what="the port's holder named")
        free = int(text[len(prefix):].split()[0])
        app.wait_for("Use %d" % free, "push button")
        app.wait_for(lambda name: name.endswith("[WARNING] " + prefix + "%d is free" % free),
                     "label")
        app.click("Use %d" % free, "push button")
        self.assertEqual(app.text("Listening port", "text"), str(free))
        app.click("Start", "push button")
        app.wait_for(lambda name: name.endswith("OSC emulation started on UDP port %d." % free),
                     "label")
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    TRIMBAL = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
