"""The built trimbal with a desk of 10,000 fixtures, end to end under Xvfb: the desk loads, the
last strip is reached through the desk's scroll bar, and a click on its fader sends its message.

Usage: test_large_desk_e2e.py TRIMBAL_BINARY (run inside an X server, e.g. xvfb-run).
"""

import json
import os
import socket
import struct
import sys
import unittest

from desk_driver import Session, Trimbal, wait_until, xdotool
from osc_datagrams import float32, osc_message

TRIMBAL = None
FIXTURE_COUNT = 10000
LAST_FADER = "Last 1"
LAST_ADDRESS = "/last/volume"


def write_large_desk(path):
    """FIXTURE_COUNT fixtures of three channels; the last one's first fader sends a float to
    LAST_ADDRESS."""
    fixtures = [{"id": "f%d" % i, "name": "Fixture %d" % i, "manufacturer": "Bench",
                 "model": "RGB 3", "deviceType": "RGB", "universe": 0, "startChannel": 1,
                 "channelCount": 3, "capabilities": {"channels": {}}}
                for i in range(FIXTURE_COUNT)]
    fixtures[-1]["name"] = "Last fixture"
    fixtures[-1]["capabilities"]["channels"]["1"] = {
        "label": "Last", "oscAddress": LAST_ADDRESS, "argType": "f"}
    with open(path, "w") as out:
        json.dump({"fixtures": fixtures}, out)


class LargeDeskEndToEnd(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        desk = os.path.join(self.session.folder, "large-desk.json")
        write_large_desk(desk)
        self.session.install_fixtures(desk)

    def test_last_strip_of_a_large_desk_sends(self):
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(receiver.close)
        receiver.bind(("127.0.0.1", 0))
        receiver.settimeout(10)
        port = receiver.getsockname()[1]

        app = Trimbal(self.session, TRIMBAL)
        self.addCleanup(app.kill)
        app.type_into(app.center("OSC target port", "spin box"), str(port))
        # The saved desk opens at start; a reload here could reset the view after the scroll.
        app.wait_for("Fixture 0")
        self.assertIsNone(app.find(LAST_FADER), "the last strip is not built while out of view")

        # The desk's scroll bar runs down its right edge, inside its 8 px margin: a press at
        # its foot moves the view there, a drag past the foot to the very end.
        x, y, w, h = app.extents("Mesa OSC (fixtures)")
        bar_x, foot = x + w - 8 - 4, y + h - 8 - 4
        xdotool("mousemove", bar_x, foot, "click", 1)
        grip = wait_until(lambda: app.find(lambda name: name.startswith("Fixture 9")),
                          what="strips near the end of the desk")
        self.assertTrue(grip)
        app.drag((bar_x, foot - 2), (bar_x, foot + 200), steps=4)
        app.wait_for(LAST_FADER)

        # A click on the track moves the fader there and sends its value as it leaves.
        app.click(LAST_FADER)
        datagram = receiver.recv(65536)
        value = app.value(LAST_FADER)
        self.assertGreater(value, 0)
        self.assertEqual(datagram, osc_message(LAST_ADDRESS, "f", float32(value / 255)))
        self.assertEqual(struct.unpack(">f", datagram[-4:])[0], struct.unpack(
            ">f", float32(value / 255))[0])
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    TRIMBAL = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
