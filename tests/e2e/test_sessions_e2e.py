"""A session recorded in the built trimbal, under Xvfb with its real backend and a scripted host,
then played into the host again with trimbal-replay --check: the same host matches, a host
changed in one channel is named.

Usage: test_sessions_e2e.py TRIMBAL_BINARY TRIMBAL_REPLAY_BINARY
(run inside an X server, e.g. xvfb-run).
"""

import glob
import hashlib
import json
import os
import subprocess
import sys
import unittest

from desk_driver import Session, Trimbal, wait_until
from osc_datagrams import channel_message, float32, osc_message

TRIMBAL = None
REPLAY = None
HOST_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "replay",
                           "scripted_host.py")
LISTEN_PORT = 9000

# A play button that sends ,f 1 and ,f 0 (a toggle without a type of its own), and the three
# channels the host answers on, as faders without an address.
DESK = {"fixtures": [
    {"id": "deck-1", "name": "Deck 1", "universe": 0, "startChannel": 16, "channelCount": 1,
     "capabilities": {"channels": {"16": {"label": "Play", "oscAddress": "/deck1/play",
                                          "controlType": "button", "mode": "toggle"}}}},
    {"id": "rgb", "name": "RGB", "universe": 0, "startChannel": 1, "channelCount": 3,
     "capabilities": {"channels": {}}},
]}


class ScriptedHost:
    """The DJ host: answers /deck1/play ,f with channels 1-3 of universe 0 and /deck1/playing."""

    def __init__(self, *levels):
        self.process = subprocess.Popen(
            [sys.executable, "-B", HOST_SCRIPT, str(LISTEN_PORT)]
            + ["%d=%d" % level for level in levels],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = self.process.stdout.readline().split()
        assert ready and ready[0] == "ready", ready
        self.port = int(ready[1])

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def run_replay(*arguments):
    return subprocess.run([REPLAY] + [str(a) for a in arguments], capture_output=True, text=True,
                          timeout=60)


class SessionsEndToEnd(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        desk_path = os.path.join(self.session.folder, "desk.json")
        with open(desk_path, "w", encoding="utf-8") as desk:
            json.dump(DESK, desk)
        self.session.install_fixtures(desk_path)
        self.installed_desk = os.path.join(self.session.config, "trimbal", "osc_fixtures.json")

    def host(self, *levels):
        host = ScriptedHost(*levels)
        self.addCleanup(host.stop)
        return host

    def record_in_the_window(self, host):
        """Presses Test (play on and off) and Play (on) while recording; the session's path."""
        app = Trimbal(self.session, TRIMBAL)
        self.addCleanup(app.kill)
        app.click("Puerto / Device", "check box")
        app.click("Recargar fixtures", "push button")
        app.wait_for("Play 16")
        app.type_into(app.center("OSC target port", "spin box"), str(host.port))
        app.click("Start", "push button")
        # The status panel, which would say "Listening", is hidden here and so not made.
        app.wait_for(lambda name: name.endswith(
            "OSC emulation started on UDP port %d." % LISTEN_PORT))

        app.click("Record", "push button")
        app.wait_for("Stop recording", "push button")
        app.click("Test", "push button")
        app.click("Play 16")
        # Three presses, each answered with three channels and /deck1/playing.
        app.wait_for(lambda name: name.startswith("15 packets  "), "label")
        app.click("Stop recording", "push button")
        app.wait_for("Record", "push button")
        self.assertEqual(app.close(), 0)

        sessions = glob.glob(os.path.join(self.session.config, "trimbal", "sessions",
                                          "session_*.jsonl"))
        self.assertEqual(len(sessions), 1, sessions)
        return sessions[0]

    def test_recorded_session_checks_the_host(self):
        host = self.host()
        path = self.record_in_the_window(host)

        with open(path, encoding="utf-8") as session:
            text = session.read()
        self.assertTrue(text.endswith("\n"))
        lines = [json.loads(line) for line in text.splitlines()]
        head, packets = lines[0], lines[1:]
        self.assertEqual(head["format"], "trimbal-session")
        self.assertEqual(head["version"], 1)
        self.assertEqual(head["target"], "127.0.0.1:%d" % host.port)
        self.assertEqual(head["listenPort"], LISTEN_PORT)
        self.assertRegex(head["started"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")
        with open(self.installed_desk, "rb") as desk:
            self.assertEqual(head["desk"], {"path": self.installed_desk,
                                            "sha256": hashlib.sha256(desk.read()).hexdigest()})
        sent = [bytes.fromhex(p["hex"]) for p in packets if p["dir"] == "tx"]
        press = [osc_message("/deck1/play", "f", float32(value)) for value in (1.0, 0.0, 1.0)]
        self.assertEqual(sent, press)
        self.assertTrue(all(p["peer"] == head["target"] for p in packets if p["dir"] == "tx"))
        received = [bytes.fromhex(p["hex"]) for p in packets if p["dir"] == "rx"]
        self.assertEqual(len(received), 12)
        self.assertIn(channel_message(0, 2, 128), received)
        times = [p["t_us"] for p in packets]
        self.assertEqual(times, sorted(times))
        self.assertEqual(packets[0]["text"], "/deck1/play ,f 1")

        same = run_replay(path, "--check")
        self.assertEqual(same.returncode, 0, same.stdout + same.stderr)
        self.assertIn("check: all 12 answers match", same.stdout)

        changed = self.host((2, 100))
        differs = run_replay(path, "--check", "--target", "127.0.0.1:%d" % changed.port)
        self.assertEqual(differs.returncode, 1, differs.stdout + differs.stderr)
        self.assertRegex(differs.stdout, r"/osc/channel universe 0 channel 2: expected 128, "
                                         r"got 100 \(last at \d+\.\d{3} s\)")
        self.assertNotIn("channel 1:", differs.stdout)
        self.assertNotIn("channel 3:", differs.stdout)


if __name__ == "__main__":
    TRIMBAL, REPLAY = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
