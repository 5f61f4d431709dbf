"""trimbal-replay end to end: the real binary against scripted_host.py over UDP on loopback.

Usage: test_replay_e2e.py TRIMBAL_REPLAY
"""

import json
import re
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

TOOL = None
HOST_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scripted_host.py")


def osc_string(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def play(value):
    return osc_string("/deck1/play") + osc_string(",f") + struct.pack(">f", value)


def channel(universe, number, value):
    return osc_string("/osc/channel") + osc_string(",iii") + struct.pack(">iii", universe, number, value)


def free_port():
    """A UDP port that nothing listens on now (the tool listens on both families)."""
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as probe:
        probe.bind(("::", 0))
        return probe.getsockname()[1]


def header(target=None, listen_port=None):
    return {"format": "trimbal-session", "version": 1, "started": None, "target": target,
            "listenPort": listen_port, "desk": None}


def line(t_us, direction, packet, peer="127.0.0.1:1"):
    return {"t_us": t_us, "dir": direction, "peer": peer, "hex": packet.hex()}


def write_session(path, head, packets):
    with open(path, "w", encoding="utf-8") as session:
        for entry in [head] + packets:
            session.write(json.dumps(entry) + "\n")


def read_session(path):
    with open(path, encoding="utf-8") as session:
        text = session.read()
    assert text.endswith("\n"), "the record's last line is cut short"
    lines = [json.loads(entry) for entry in text.splitlines()]
    return lines[0], lines[1:]


class ScriptedHost:
    def __init__(self, reply_port, *levels):
        self.process = subprocess.Popen(
            [sys.executable, "-B", HOST_SCRIPT, str(reply_port)] + [f"{c}={v}" for c, v in levels],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = self.process.stdout.readline().split()
        assert ready[0] == "ready", ready
        self.port = int(ready[1])
        self.target = f"127.0.0.1:{self.port}"

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def run_tool(*arguments):
    return subprocess.run([TOOL] + [str(a) for a in arguments], capture_output=True, text=True,
                          timeout=60)


# Three presses 150 ms apart; the host answers each with three levels and /deck1/playing.
PRESSES = [line(50_000, "tx", play(1.0)), line(200_000, "tx", play(0.0)),
           line(350_000, "tx", play(1.0))]


class ReplayAgainstHost(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.listen_port = free_port()
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            host.stop()
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def host(self, *levels):
        host = ScriptedHost(self.listen_port, *levels)
        self.hosts.append(host)
        return host

    def record_run(self):
        """Records the presses against the host through the tool itself."""
        write_session(self.path("presses.jsonl"), header(), PRESSES)
        host = self.host()
        result = run_tool(self.path("presses.jsonl"), "--target", host.target, "--listen",
                          self.listen_port, "--record", self.path("run.jsonl"))
        self.assertEqual(result.returncode, 0, result.stderr)
        return host

    def test_record_holds_what_was_sent_and_answered(self):
        host = self.record_run()
        head, packets = read_session(self.path("run.jsonl"))
        self.assertEqual(head["format"], "trimbal-session")
        self.assertEqual(head["target"], host.target)
        self.assertEqual(head["listenPort"], self.listen_port)
        self.assertEqual([p["dir"] for p in packets].count("tx"), 3)
        self.assertEqual([p["dir"] for p in packets].count("rx"), 12)
        times = [p["t_us"] for p in packets]
        self.assertEqual(times, sorted(times))
        self.assertEqual(packets[0]["text"], "/deck1/play ,f 1")
        self.assertIn("/osc/channel ,iii 0 2 128", [p["text"] for p in packets])

    def test_replay_matches_the_same_host(self):
        self.record_run()
        result = run_tool(self.path("run.jsonl"), "--check")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("check: all 12 answers match", result.stdout)

    def test_replay_as_fast_as_possible_matches(self):
        self.record_run()
        result = run_tool(self.path("run.jsonl"), "--check", "--speed", "max")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_changed_channel_is_named(self):
        self.record_run()
        changed = self.host((2, 0))
        result = run_tool(self.path("run.jsonl"), "--check", "--target", changed.target)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"/osc/channel universe 0 channel 2: expected 128, got 0 "
                                        r"\(last at \d+\.\d{3} s\)")
        self.assertNotIn("channel 1:", result.stdout)
        self.assertNotIn("channel 3:", result.stdout)

    def test_hand_written_session_uses_its_header(self):
        host = self.host()
        answers = [line(50_000, "rx", channel(0, 1, 255)), line(50_000, "rx", channel(0, 2, 128)),
                   line(50_000, "rx", channel(0, 3, 64)),
                   line(50_000, "rx", osc_string("/deck1/playing") + osc_string(",i") + struct.pack(">i", 1))]
        write_session(self.path("hand.jsonl"), header(host.target, self.listen_port),
                      [PRESSES[0]] + answers)
        result = run_tool(self.path("hand.jsonl"), "--check")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("check: all 4 answers match", result.stdout)

    def test_answers_outside_the_tolerance(self):
        host = self.host()
        late = [line(350_000, "rx", channel(0, 2, 128))]
        write_session(self.path("late.jsonl"), header(host.target, self.listen_port),
                      [PRESSES[0]] + late)
        result = run_tool(self.path("late.jsonl"), "--check", "--tolerance-ms", "100")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        # The host answers at once, at about 0.05 s; how soon exactly depends on the machine.
        self.assertRegex(result.stdout, r"/osc/channel universe 0 channel 2 answer 1: expected at "
                                        r"0\.350 s, got at 0\.\d{3} s \(\d+\.\d ms early, "
                                        r"tolerance 100 ms\)")
        self.assertIn("/osc/channel universe 0 channel 1: expected nothing, got 255", result.stdout)

    def test_signal_ends_the_run_with_what_it_has(self):
        host = self.host()
        waiting = [PRESSES[0], line(60_000_000, "tx", play(0.0))]
        write_session(self.path("long.jsonl"), header(host.target, self.listen_port), waiting)
        process = subprocess.Popen(
            [TOOL, self.path("long.jsonl"), "--check", "--record", self.path("partial.jsonl")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(process.stderr.readline().startswith("sent 1 of 2 packets"))
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=20)
        self.assertEqual(process.returncode, 130, stdout + stderr)
        self.assertIn("stopped by signal 2 after 1 packets", stderr)
        self.assertIn("check: ", stdout)
        _, packets = read_session(self.path("partial.jsonl"))
        self.assertEqual(packets[0]["text"], "/deck1/play ,f 1")
        self.assertEqual([p["dir"] for p in packets].count("tx"), 1)


def text_line(t_us, direction, text):
    return {"t_us": t_us, "dir": direction, "text": text}


class HostContract(unittest.TestCase):
    """Sessions written by hand in the text form, several at once, into a JUnit report."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.listen_port = free_port()
        self.host = ScriptedHost(self.listen_port)

    def tearDown(self):
        self.host.stop()
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write(self, name, packets, target=None, check=None):
        head = header(target or self.host.target, self.listen_port)
        if check is not None:
            head["check"] = check
        write_session(self.path(name), head, packets)
        return self.path(name)

    def test_written_by_hand_into_one_report(self):
        press = text_line(50_000, "tx", "/deck1/play ,f 1")
        good = self.write("good.jsonl", [press, text_line(50_000, "rx", "/deck1/playing ,i 1"),
                                          text_line(50_000, "rx", "/osc/channel ,iii 0 2 128")],
                          check={"ignore": ["/osc/channel"]})
        bad = self.write("bad.jsonl", [press, text_line(50_000, "rx", "/deck1/playing ,i 0"),
                                        text_line(50_000, "rx", "/osc/channel ,iii 0 2 100")])
        report = self.path("report.xml")
        result = run_tool(good, bad, "--check", "--junit", report)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f"== {good}\ncheck: all 1 answers match; ignored: 3 at ignored addresses",
                      result.stdout)
        self.assertIn("/deck1/playing: 1 of 1 answers differ, first: answer 1 expected 0, got 1",
                      result.stdout)

        suites = ElementTree.parse(report).getroot()
        self.assertEqual(suites.tag, "testsuites")
        self.assertEqual([s.get("name") for s in suites], [good, bad])
        first, second = suites
        properties = {p.get("name"): p.get("value") for p in first.find("properties")}
        self.assertEqual(properties["target"], self.host.target)
        self.assertEqual(properties["ignore"], "/osc/channel")
        self.assertEqual([c.get("name") for c in first.findall("testcase")], ["/deck1/playing"])
        self.assertIsNone(first.find("testcase/failure"))
        cases = {c.get("name"): c for c in second.findall("testcase")}
        self.assertIn("/osc/channel universe 0 channel 1", cases)
        self.assertEqual(cases["/osc/channel universe 0 channel 3"].find("failure").get("message"),
                         "/osc/channel universe 0 channel 3: expected nothing, got 64 "
                         + re.search(r"\(last at \d\.\d{3} s\)",
                                     cases["/osc/channel universe 0 channel 3"].find("failure")
                                     .get("message")).group(0))
        failure = cases["/osc/channel universe 0 channel 2"].find("failure")
        self.assertRegex(failure.get("message"),
                         r"/osc/channel universe 0 channel 2: expected 100, got 128")
        self.assertEqual(second.get("failures"), "4")
        self.assertEqual(cases["/deck1/playing"].get("classname"), "bad")

    def test_nobody_listening_is_said_once(self):
        nobody = free_port()
        presses = [text_line(t, "tx", "/deck1/play ,f 1") for t in (0, 100_000, 200_000)]
        path = self.write("nobody.jsonl", [text_line(0, "rx", "/deck1/playing ,i 1")] + presses,
                          target=f"127.0.0.1:{nobody}")
        result = run_tool(path, "--check")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(result.stderr.count(f"Nobody is listening on 127.0.0.1:{nobody}"), 1,
                         result.stderr)
        self.assertIn("check: 1 differences (1 answers expected, 0 received); no answer came "
                      "back at all", result.stdout)

    def test_a_tiny_speed_waits(self):
        path = self.write("slow.jsonl", [text_line(0, "tx", "/deck1/play ,f 1"),
                                         text_line(1000, "tx", "/deck1/play ,f 0")])
        report = self.path("slow.xml")
        process = subprocess.Popen([TOOL, path, "--speed", "1e-20", "--check", "--junit", report],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(process.stderr.readline().startswith("sent 1 of 2 packets"))
        process.send_signal(signal.SIGTERM)
        stdout, stderr = process.communicate(timeout=20)
        self.assertEqual(process.returncode, 143, stdout + stderr)
        self.assertIn("stopped by signal 15 after 1 packets", stderr)
        error = ElementTree.parse(report).getroot().find("testsuite/testcase/error")
        self.assertEqual(error.get("message"), "stopped by signal 15 after 1 packets")

    def test_packet_too_large_for_udp(self):
        path = self.write("large.jsonl", [text_line(0, "tx", "/a ,b <" + "00" * 65_500 + ">")])
        result = run_tool(path)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(f"{path}: line 2: the packet of 65512 bytes is larger than UDP allows "
                      "(65507)", result.stderr)

    def test_text_that_does_not_read_names_line_and_column(self):
        path = self.write("typo.jsonl", [text_line(0, "tx", "/deck1/play ,f one")])
        result = run_tool(path)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(f"{path}: line 2: \"text\": column 16: 'one' is not a number",
                      result.stderr)


class BadInput(unittest.TestCase):
    CASES = [
        ("not JSON", ['{"format":"trimbal-session","version":1}', "{oops"], "line 2: not JSON"),
        ("wrong version", ['{"format":"trimbal-session","version":7}'], "line 1: version 7 is not supported"),
        ("hex not hex", ['{"format":"trimbal-session","version":1}',
                         '{"t_us":0,"dir":"tx","hex":"2f"}', '{"t_us":1,"dir":"tx","hex":"2g"}'],
         "line 3: \"hex\" is not hex: character 2 is 'g'"),
        ("cut short in the middle", ['{"format":"trimbal-session","version":1}',
                                     '{"t_us":0,"dir":"tx","he', '{"t_us":1,"dir":"tx","hex":"2f"}'],
         "line 2: not JSON"),
    ]

    def test_bad_session_files(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, lines, message in self.CASES:
                with self.subTest(name):
                    path = os.path.join(folder, "bad.jsonl")
                    with open(path, "w", encoding="utf-8") as session:
                        session.write("\n".join(lines) + "\n")
                    result = run_tool(path, "--target", "127.0.0.1:9", "--listen", free_port())
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(f"{path}: {message}", result.stderr)

    def test_bad_arguments(self):
        for arguments in (["--speed", "fast", "s.jsonl"], [], ["a", "b", "--tolerance-ms", "x"],
                          ["s", "--listen", "0"], ["s", "--fast"], ["s", "--listen"]):
            with self.subTest(arguments):
                result = run_tool(*arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("see --help", result.stderr)

    def test_session_without_target_needs_one(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "s.jsonl")
            write_session(path, header(None, free_port()), PRESSES)
            result = run_tool(path)
            self.assertEqual(result.returncode, 2)
            self.assertIn("the session names no target: give --target HOST:PORT", result.stderr)

    def test_record_file_that_cannot_be_written(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "s.jsonl")
            write_session(path, header("127.0.0.1:9", free_port()), PRESSES)
            result = run_tool(path, "--record", folder)
            self.assertEqual(result.returncode, 2)
            self.assertIn(f"trimbal-replay: cannot write {folder}: ", result.stderr)

    def test_help(self):
        result = run_tool("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("Usage: trimbal-replay SESSION", result.stdout)

    def test_missing_file(self):
        result = run_tool("/nonexistent/session.jsonl")
        self.assertEqual(result.returncode, 2)
        self.assertIn("/nonexistent/session.jsonl: cannot open", result.stderr)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
