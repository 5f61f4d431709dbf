"""The built trimbal's labels, LEDs and meters under Xvfb, fed by a scripted host over UDP: each
shows what the host sends through AT-SPI, also after its strip was scrolled out of view and back
on a desk large enough to scroll, also while the desk does not follow the host, and nothing
reaches the target.

Usage: test_shown_values_e2e.py TRIMBAL_BINARY (run inside an X server, e.g. xvfb-run).
"""

import json
import os
import socket
import struct
import sys
import unittest

from desk_driver import Receiver, Session, Trimbal, wait_until, xdotool
from osc_datagrams import float32, osc_message, osc_string

TRIMBAL = None
LISTEN_PORT = 9000
FIXTURE_COUNT = 400
LABEL, LED, METER, FADER = "Title 1", "Playing 2", "VU 3", "Vol 4"


def write_desk(path):
    """A deck with a label, an LED, a meter and a fader at the top, then FIXTURE_COUNT - 1
    fixtures of three faders, so that the desk scrolls."""
    deck = {"id": "deck", "name": "Deck", "universe": 0, "startChannel": 1, "channelCount": 4,
            "capabilities": {"channels": {
                "1": {"label": "Title", "controlType": "label", "oscAddress": "/deck1/title"},
                "2": {"label": "Playing", "controlType": "led", "oscAddress": "/deck1/playing"},
                "3": {"label": "VU", "controlType": "meter", "oscAddress": "/deck1/vu"},
                "4": {"label": "Vol", "oscAddress": "/deck1/volume", "argType": "f"}}}}
    others = [{"id": "f%d" % i, "name": "Fixture %d" % i, "universe": i, "startChannel": 1,
               "channelCount": 3, "capabilities": {"channels": {}}}
              for i in range(1, FIXTURE_COUNT)]
    others[-1]["name"] = "Last fixture"
    with open(path, "w") as out:
        json.dump({"fixtures": [deck] + others}, out)


class ShownValuesEndToEnd(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        desk = os.path.join(self.session.folder, "shown-desk.json")
        write_desk(desk)
        self.session.install_fixtures(desk)
        self.receiver = Receiver()
        self.addCleanup(self.receiver.close)
        self.host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(self.host.close)

    def send_from_host(self, *datagrams):
        for datagram in datagrams:
            self.host.sendto(datagram, ("127.0.0.1", LISTEN_PORT))

    def assert_shown(self, app, title, playing, level, level_text):
        wait_until(lambda: app.description(LABEL) == title, what="the label at " + title)
        wait_until(lambda: app.is_checked(LED) == playing, what="the LED's state")
        self.assertEqual(app.description(LED), "on" if playing else "off")
        wait_until(lambda: app.description(METER) == level_text, what="the meter at " + level_text)
        self.assertAlmostEqual(app.value(METER), level, places=6)
        self.assertEqual(app.value_range(METER)[:2], (0, 1))

    def scroll_to(self, app, end):
        """Down to the desk's end, or back to its start: a press at that end of its scroll
        bar, then a drag past it."""
        x, y, w, h = app.extents("Scroll desk")
        bar_x = x + w // 2
        edge = y + h - 3 if end else y + 3
        xdotool("mousemove", bar_x, edge, "click", 1)
        app.drag((bar_x, edge), (bar_x, edge + (200 if end else -200)), steps=4)

    def test_controls_that_show_follow_the_host(self):
        app = Trimbal(self.session, TRIMBAL)
        self.addCleanup(app.kill)
        app.click("Puerto / Device", "check box")
        app.type_into(app.center("OSC target port", "spin box"), str(self.receiver.port))
        app.wait_for(LABEL)
        self.assertEqual(app.description(LABEL), "")
        self.assertFalse(app.is_checked(LED))
        self.assertEqual(app.value(METER), 0)
        app.click("Start", "push button")
        app.wait_for(lambda name: name.endswith(
            "OSC emulation started on UDP port %d." % LISTEN_PORT))

        # What the host sends, as it sends it: a text, True, a float shown as sent.
        self.send_from_host(osc_message("/deck1/title", "s", osc_string("Title 1: Some Track")),
                            osc_message("/deck1/playing", "T"),
                            osc_message("/deck1/vu", "f", float32(0.3)))
        self.assert_shown(app, "Title 1: Some Track", True, 0.3, "0.3")

        # Scrolled out: the controls are gone from view, and the host's values still reach them.
        self.scroll_to(app, end=True)
        app.wait_for("Last fixture")
        wait_until(lambda: app.find(LABEL) is None, what="the deck's controls out of view")
        self.send_from_host(osc_message("/deck1/title", "s", osc_string("Title 2: Other")),
                            osc_message("/deck1/playing", "F"),
                            osc_message("/deck1/vu", "i", struct.pack(">i", 96)))
        self.scroll_to(app, end=False)
        app.wait_for(LABEL)
        self.assert_shown(app, "Title 2: Other", False, 96 / 127, "96")

        # Not following the host, the fader stays and the controls that show still follow.
        app.click("Follow host", "check box")
        wait_until(lambda: not app.is_checked("Follow host"), what="Follow host off")
        fader_before = app.value(FADER)
        self.send_from_host(osc_message("/deck1/title", "s", osc_string("Title 3")),
                            osc_message("/deck1/playing", "i", struct.pack(">i", 1)),
                            osc_message("/deck1/vu", "d", struct.pack(">d", 0.75)),
                            osc_message("/deck1/volume", "f", float32(1.0)))
        self.assert_shown(app, "Title 3", True, 0.75, "0.75")
        self.assertEqual(app.value(FADER), fader_before, "the fader ignores the host")

        # Showing sends nothing: the target heard nothing at all.
        self.receiver.socket.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            self.receiver.next()
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    TRIMBAL = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
