"""A host's OSC contract checked in CI, end to end: the real trimbal-replay against a real host
played by Pure Data (the README's example, examples/host-contract/), and the text form of
packets held against liblo's oscsend and oscdump.

Usage: test_host_contract_e2e.py TRIMBAL_REPLAY PD OSCSEND OSCDUMP EXAMPLE_FOLDER
"""

import json
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

TOOL = PD = OSCSEND = OSCDUMP = EXAMPLE = None
DEADLINE_S = 10


def free_port():
    """A UDP port that nothing listens on now (the tool listens on both families)."""
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as probe:
        probe.bind(("::", 0))
        return probe.getsockname()[1]


class LineReader:
    """A child's output read line by line with a deadline: straight from the pipe, since a
    buffered reader may hold lines that select() then no longer sees."""

    def __init__(self, pipe):
        self.pipe = pipe
        self.pending = b""

    def line_within(self, deadline):
        """The next line, or None when none comes before the deadline."""
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.pipe], [], [], left)[0]:
                return None
            chunk = os.read(self.pipe.fileno(), 65536)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def line_starting(self, prefix, deadline):
        """The first line that starts with `prefix`, and the lines before it."""
        seen = []
        while True:
            line = self.line_within(deadline)
            if line is None:
                raise AssertionError(f"no line starting with {prefix!r} came: {seen}")
            if line.startswith(prefix):
                return line
            seen.append(line)


class PureDataHost:
    """host.pd in Pure Data, listening on a port of its own and answering to `reply_port`."""

    def __init__(self, patch, reply_port):
        self.port = free_port()
        self.process = subprocess.Popen(
            [PD, "-nogui", "-nosound", "-nomidi", "-open", patch,
             "-send", f"host-port {self.port}", "-send", f"reply-port {reply_port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            LineReader(self.process.stderr).line_starting("listening: bang",
                                                          time.monotonic() + DEADLINE_S)
        except AssertionError:
            self.stop()
            raise
        self.target = f"127.0.0.1:{self.port}"

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stderr.close()


def run_tool(*arguments):
    return subprocess.run([TOOL] + [str(a) for a in arguments], capture_output=True, text=True,
                          timeout=60)


class PureDataAsTheHost(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.listen_port = free_port()
        self.scenario = os.path.join(EXAMPLE, "deck.jsonl")
        self.report = os.path.join(self.folder.name, "report.xml")

    def tearDown(self):
        self.folder.cleanup()

    def check_against(self, patch, *rules):
        host = PureDataHost(patch, self.listen_port)
        self.host_target = host.target
        try:
            return run_tool(self.scenario, "--check", *rules, "--junit", self.report,
                            "--target", host.target, "--listen", self.listen_port)
        finally:
            host.stop()

    def changed_patch(self):
        """host.pd answering /deck1/volume at 0.8 times the value instead of 0.9."""
        with open(os.path.join(EXAMPLE, "host.pd"), encoding="utf-8") as original:
            text = original.read()
        self.assertIn("obj 110 330 * 0.9;", text)
        path = os.path.join(self.folder.name, "changed.pd")
        with open(path, "w", encoding="utf-8") as changed:
            changed.write(text.replace("obj 110 330 * 0.9;", "obj 110 330 * 0.8;"))
        return path

    def test_the_contract_holds_with_the_clock_ignored_and_a_float_tolerance(self):
        result = self.check_against(os.path.join(EXAMPLE, "host.pd"),
                                    "--ignore", "/clock/*", "--float-tolerance", "0.0001")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout,
                         r"check: all 3 answers match; ignored: \d+ at ignored addresses")

        suites = ElementTree.parse(self.report).getroot()
        self.assertEqual(suites.get("failures"), "0")
        (suite,) = suites.findall("testsuite")
        self.assertEqual(suite.get("name"), self.scenario)
        self.assertEqual(sorted(c.get("name") for c in suite.findall("testcase")),
                         ["/deck1/playing", "/deck1/volume_fb"])
        self.assertEqual(suite.findall("testcase/failure"), [])
        properties = [(p.get("name"), p.get("value")) for p in suite.find("properties")]
        self.assertIn(("ignore", "/clock/*"), properties)
        self.assertIn(("float-tolerance", "0.0001"), properties)
        self.assertIn(("target", self.host_target), properties)

    def test_floats_as_the_host_rounds_them_differ_without_a_tolerance(self):
        result = self.check_against(os.path.join(EXAMPLE, "host.pd"), "--ignore", "/clock/*")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("/deck1/volume_fb: 1 of 2 answers differ, first: answer 1 expected 0.405, "
                      "got 0.40499997 (tolerance 0)", result.stdout)

    def test_a_changed_host_fails_naming_the_address(self):
        result = self.check_against(self.changed_patch(), "--ignore", "/clock/*",
                                    "--float-tolerance", "0.0001")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("/deck1/volume_fb: 2 of 2 answers differ, first: answer 1 expected 0.405, "
                      "got 0.35999998 (tolerance 0.0001)", result.stdout)
        self.assertNotIn("/deck1/playing", result.stdout)
        cases = {c.get("name"): c for c in ElementTree.parse(self.report).iter("testcase")}
        self.assertIsNone(cases["/deck1/playing"].find("failure"))
        failure = cases["/deck1/volume_fb"].find("failure")
        self.assertTrue(failure.get("message").startswith("/deck1/volume_fb: 2 of 2 answers"))

    def test_the_clock_fails_the_check_unless_ignored(self):
        result = self.check_against(os.path.join(EXAMPLE, "host.pd"),
                                    "--float-tolerance", "0.0001")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"/clock/beat: expected 0 answers, got \d+")
        cases = {c.get("name"): c for c in ElementTree.parse(self.report).iter("testcase")}
        self.assertIsNotNone(cases["/clock/beat"].find("failure"))
        self.assertIsNone(cases["/deck1/volume_fb"].find("failure"))


class TextFormAgainstLiblo(unittest.TestCase):
    # Each: the text form, and what oscdump prints for the packet (its time stamp left out).
    MESSAGES = [
        ('/deck1/volume ,f 0.45', '/deck1/volume f 0.450000'),
        ('/deck1/play ,T', '/deck1/play T #T'),
        ('/deck1/title ,s "Caf\u00e9 \\"live\\""', '/deck1/title s "Caf\u00e9 "live""'),
        ('/deck1/pos ,hd -5 0.25', '/deck1/pos hd -5 0.250000'),
        ('/deck1/key ,ic 7 \'m\'', "/deck1/key ic 7 'm'"),
    ]

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def write_session(self, name, target, listen_port, lines):
        path = os.path.join(self.folder.name, name)
        with open(path, "w", encoding="utf-8") as session:
            session.write(json.dumps({"format": "trimbal-session", "version": 1,
                                      "target": target, "listenPort": listen_port}) + "\n")
            for line in lines:
                session.write(json.dumps(line) + "\n")
        return path

    def test_oscdump_reads_what_the_text_form_sends(self):
        port = free_port()
        dump = subprocess.Popen([OSCDUMP, "-L", str(port)], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        output = LineReader(dump.stdout)
        try:
            self.wait_until_listening(output, port)
            lines = [{"t_us": 1000 * n, "dir": "tx", "text": text}
                     for n, (text, _) in enumerate(self.MESSAGES)]
            path = self.write_session("sent.jsonl", f"127.0.0.1:{port}", free_port(), lines)
            result = run_tool(path, "--speed", "max")
            self.assertEqual(result.returncode, 0, result.stderr)
            deadline = time.monotonic() + DEADLINE_S
            printed = []
            while len(printed) < len(self.MESSAGES):
                line = output.line_within(deadline)
                self.assertTrue(line, f"oscdump printed only {printed}")
                if "/probe" not in line:
                    printed.append(line.split(" ", 1)[1])
            self.assertEqual(printed, [dumped for _, dumped in self.MESSAGES])
        finally:
            dump.terminate()
            dump.wait(timeout=10)
            dump.stdout.close()

    @staticmethod
    def wait_until_listening(output, port):
        """oscdump says nothing when it is ready, so a probe is sent until it prints one."""
        deadline = time.monotonic() + DEADLINE_S
        while time.monotonic() < deadline:
            subprocess.run([OSCSEND, "127.0.0.1", str(port), "/probe", "i", "1"], check=True)
            line = output.line_within(time.monotonic() + 0.1)
            if line and "/probe" in line:
                return
        raise AssertionError("oscdump did not start listening")

    def test_what_oscsend_sends_is_recorded_in_the_text_form(self):
        listen_port = free_port()
        # The second packet comes late, so that the tool is still listening when oscsend sends.
        lines = [{"t_us": 0, "dir": "tx", "text": "/ping ,T"},
                 {"t_us": 2_000_000, "dir": "tx", "text": "/ping ,T"}]
        path = self.write_session("listen.jsonl", f"127.0.0.1:{free_port()}", listen_port, lines)
        record = os.path.join(self.folder.name, "record.jsonl")
        tool = subprocess.Popen([TOOL, path, "--record", record], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        LineReader(tool.stderr).line_starting("sent 1 of 2 packets", time.monotonic() + DEADLINE_S)
        sends = [["/deck1/volume", "f", "0.45"], ["/deck1/title", "s", 'Caf\u00e9 "live"'],
                 ["/deck1/pos", "hdT", "-5", "0.25"], ["/deck1/key", "ic", "7", "m"]]
        for arguments in sends:
            subprocess.run([OSCSEND, "127.0.0.1", str(listen_port)] + arguments, check=True)
        tool.communicate(timeout=30)
        self.assertEqual(tool.returncode, 0)
        with open(record, encoding="utf-8") as recorded:
            received = [json.loads(line) for line in recorded.read().splitlines()[1:]]
        received = [line for line in received if line["dir"] == "rx"]
        self.assertEqual([line["text"] for line in received],
                         ['/deck1/volume ,f 0.45', '/deck1/title ,s "Caf\u00e9 \\"live\\""',
                          '/deck1/pos ,hdT -5 0.25', "/deck1/key ,ic 7 'm'"])
        # Each text, read back as a session line of its own, gives the bytes oscsend sent.
        lines = [{"t_us": 0, "dir": "rx", "hex": line["hex"], "text": line["text"]}
                 for line in received]
        lines += [{"t_us": 0, "dir": "rx", "hex": received[0]["hex"], "text": "/deck1/volume ,f 0.5"}]
        check = self.write_session("reread.jsonl", "127.0.0.1:9", free_port(), lines)
        result = run_tool(check, "--speed", "max")
        self.assertEqual(result.returncode, 0, result.stderr)
        warnings = [w for w in result.stderr.splitlines() if "warning" in w]
        self.assertEqual(len(warnings), 1, result.stderr)
        self.assertRegex(warnings[0], re.escape(f"{check}: warning: line 6: \"text\" "
                                                "/deck1/volume ,f 0.5 is not what \"hex\" holds"))


if __name__ == "__main__":
    TOOL, PD, OSCSEND, OSCDUMP, EXAMPLE = sys.argv[1:6]
    del sys.argv[1:6]
    unittest.main()
