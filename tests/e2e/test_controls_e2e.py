"""What the built trimbal's controls tell a person and assistive technology, under Xvfb with its
real backend: faders, XY pads and toggles give their values through AT-SPI and announce their
changes, by hand and from the host; every control that takes the focus has a name; drags keep
the send throttle, measured at the target by the kernel's receive times; a recording shows in the
toolbar whichever panels are shown.

Usage: test_controls_e2e.py TRIMBAL_BINARY FIXTURES_FILE (run inside an X server, e.g. xvfb-run).
"""

import socket
import struct
import sys
import unittest

from desk_driver import AccessibleEvents, Receiver, Session, Trimbal, wait_until
from osc_datagrams import float32, osc_message

TRIMBAL = None
FIXTURES = None
LISTEN_PORT = 9000
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
THROTTLE_MS = 33
# What lies between a send and the kernel's stamp of its arrival on loopback may differ by a
# fraction of a millisecond from one datagram to the next.
STAMP_JITTER_MS = 0.5


class StampedReceiver(Receiver):
    """The OSC target, with each datagram's arrival time as the kernel took it."""

    def __init__(self):
        super().__init__()
        self.socket.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)

    def next_stamped(self, timeout=10):
        self.socket.settimeout(timeout)
        data, ancillary, _, _ = self.socket.recvmsg(65536, 256)
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                seconds, nanoseconds = struct.unpack("qq", payload[:16])
                return data, seconds + nanoseconds / 1e9
        raise AssertionError("a datagram without its receive time")

    def drain(self, quiet=0.5):
        """Everything that arrives until nothing has come for `quiet` seconds."""
        stamped = []
        try:
            while True:
                stamped.append(self.next_stamped(quiet))
        except socket.timeout:
            return stamped


def floats(datagram, count):
    return struct.unpack(">%df" % count, datagram[-4 * count:])


class ControlsEndToEnd(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.session.install_fixtures(FIXTURES)
        self.receiver = StampedReceiver()
        self.addCleanup(self.receiver.close)

    def start_with_desk(self, *toggles):
        app = Trimbal(self.session, TRIMBAL)
        self.addCleanup(app.kill)
        for toggle in toggles:
            app.click(toggle, "check box")
        app.click("Recargar fixtures", "push button")
        app.wait_for("Vol 11")
        app.type_into(app.center("OSC target port", "spin box"), str(self.receiver.port))
        # The port is taken once the field hands it on; Test's two sends show it has.
        app.click("Test", "push button")
        self.receiver.next_stamped()
        self.receiver.next_stamped()
        return app

    def listen(self, app):
        app.click("Start", "push button")
        app.wait_for(lambda name: name.endswith(
            "OSC emulation started on UDP port %d." % LISTEN_PORT))
        host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(host.close)
        return lambda datagram: host.sendto(datagram, ("127.0.0.1", LISTEN_PORT))

    def test_controls_report_their_values(self):
        app = self.start_with_desk("Puerto / Device")
        events = AccessibleEvents(self.session)
        self.addCleanup(events.close)
        send_from_host = self.listen(app)

        # A fader: its range, its position and, as it goes out, its value.
        self.assertEqual(app.value_range("Vol 11"), (0, 255, 0))
        self.assertEqual(app.description("Vol 11"), "0.000")
        self.assertEqual(app.value_range("Master 32"), (0, 255, 0))
        self.assertEqual(app.description("Master 32"), "0")
        volume = app.path_of("Vol 11")
        x, y, w, h = app.extents("Vol 11")
        app.drag((x + w // 2, y + h - 12), (x + w // 2, y + h // 2), steps=6)
        sent = [datagram for datagram, _ in self.receiver.drain()]
        self.assertTrue(sent, "the drag sent")
        last = floats(sent[-1], 1)[0]
        self.assertEqual(app.description("Vol 11"), "%.3f" % last)
        self.assertEqual(app.value("Vol 11"), round(last * 255))
        wait_until(lambda: events.seen(volume, "PropertyChange:accessible-value"),
                   what="a value change by hand")

        # The host moves it: the new value, and the change announced.
        events.clear()
        send_from_host(osc_message("/deck1/volume", "f", float32(0.25)))
        wait_until(lambda: app.value("Vol 11") == 64, what="Vol 11 at the host's value")
        self.assertEqual(app.description("Vol 11"), "0.251")
        wait_until(lambda: events.seen(volume, "PropertyChange:accessible-value"),
                   what="a value change from the host")

        # An XY pad: its point as sent, by hand and from the host.
        pad = app.path_of("Filter / Echo 41")
        self.assertEqual(app.description("Filter / Echo 41"), "x 0.500, y 0.500")
        x, y, w, h = app.extents("Filter / Echo 41")
        app.drag((x + w // 2, y + h // 2), (x + w // 4, y + h // 4), steps=4)
        sent = [datagram for datagram, _ in self.receiver.drain()]
        self.assertTrue(sent, "the pad sent")
        point = floats(sent[-1], 2)
        self.assertEqual(app.description("Filter / Echo 41"),
                         "x %.3f, y %.3f" % tuple(round(v, 3) for v in point))
        events.clear()
        send_from_host(osc_message("/fx1/xy", "ff", float32(0.125) + float32(0.75)))
        wait_until(lambda: app.description("Filter / Echo 41") == "x 0.125, y 0.750",
                   what="the pad at the host's point")
        wait_until(lambda: events.seen(pad, "PropertyChange:accessible-description"),
                   what="the pad's change announced")

        # A toggle: its checked state, by hand and from the host.
        play = app.path_of("Play 16")
        self.assertFalse(app.is_checked("Play 16"))
        app.click("Play 16")
        wait_until(lambda: app.is_checked("Play 16"), what="Play 16 checked")
        events.clear()
        send_from_host(osc_message("/deck1/play", "F"))
        wait_until(lambda: not app.is_checked("Play 16"), what="Play 16 unchecked by the host")
        wait_until(lambda: events.seen(play, "StateChanged:checked"),
                   what="the toggle's change announced")
        self.assertEqual(app.close(), 0)

    def test_every_focusable_control_is_named(self):
        app = self.start_with_desk("Estado", "Monitor", "Puerto / Device", "Inspector")
        self.assertEqual(app.extents("OSC target host", "text")[2] > 0, True)
        focusable = app.focusable_nodes()
        names = [name for name, _, _ in focusable]
        for wanted in ("OSC target host", "OSC target port", "Vol 11", "Play 16", "Filter"):
            self.assertIn(wanted, names)
        unnamed = [(role, path) for name, role, path in focusable if name == ""]
        self.assertEqual(unnamed, [], "focusable controls without a name")
        self.assertEqual(app.close(), 0)

    def assert_throttled(self, stamped, what):
        self.assertGreaterEqual(len(stamped), 3, what + " streamed")
        gaps = [(later - earlier) * 1000 for (_, earlier), (_, later)
                in zip(stamped, stamped[1:])]
        short = [round(gap, 1) for gap in gaps if gap < THROTTLE_MS - STAMP_JITTER_MS]
        self.assertEqual(short, [], "%s: gaps under %d ms among %s" % (
            what, THROTTLE_MS, [round(gap, 1) for gap in gaps]))

    # A quick drag, as a person flicks a control: the pointer moves every few milliseconds, and
    # the window draws a frame for nearly every move.
    def test_drags_keep_the_throttle(self):
        app = self.start_with_desk()
        x, y, w, h = app.extents("Filter / Echo 41")
        app.drag((x + 5, y + 5), (x + w - 5, y + h - 5), steps=24, pause=0.01)
        stamped = self.receiver.drain()
        self.assert_throttled(stamped, "the pad")
        self.assertEqual(floats(stamped[-1][0], 2), (1.0, 0.0), "the release's point last")

        x, y, w, h = app.extents("Vol 21")
        app.drag((x + w // 2, y + h - 12), (x + w // 2, y - 60), steps=24, pause=0.01)
        stamped = self.receiver.drain()
        self.assert_throttled(stamped, "the fader")
        self.assertEqual(floats(stamped[-1][0], 1), (1.0,), "the release's value last")
        self.assertEqual(app.close(), 0)

    def test_recording_shows_in_the_toolbar(self):
        app = self.start_with_desk()
        app.click("Record", "push button")
        app.wait_for("Stop recording", "push button")
        app.act("Destino OSC", "Toggle", "check box")
        wait_until(lambda: not app.is_showing("Stop recording", "push button"),
                   what="the target panel hidden")
        self.assertTrue(app.is_showing("Recording", "label"), "shown with the target hidden")
        first = app.description("Recording", "label")
        self.assertRegex(first, r"^\d+:\d\d\.\d$")
        wait_until(lambda: app.description("Recording", "label") != first,
                   what="the recording's time moving on")
        app.act("Destino OSC", "Toggle", "check box")
        wait_until(lambda: app.is_showing("Stop recording", "push button"),
                   what="the target panel back")
        app.click("Stop recording", "push button")
        app.wait_for("Record", "push button")
        wait_until(lambda: not app.is_showing("Recording", "label"), what="the indicator gone")
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    TRIMBAL, FIXTURES = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
