"""The built trimbal, end to end, under Xvfb with its real backend: controls used with the
pointer and keyboard send the exact datagrams, and the layout choices survive a restart.

Usage: test_desk_e2e.py TRIMBAL_BINARY FIXTURES_FILE (run inside an X server, e.g. xvfb-run).
"""

import socket
import struct
import sys
import unittest

from desk_driver import Receiver, Session, Trimbal, screen_pixel, wait_until, xdotool
from osc_datagrams import channel_message, float32, osc_message

TRIMBAL = None
FIXTURES = None


class DeskEndToEnd(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.session.install_fixtures(FIXTURES)

    def start(self):
        app = Trimbal(self.session, TRIMBAL)
        self.addCleanup(app.kill)
        return app

    def test_controls_send_exact_datagrams(self):
        receiver = Receiver()
        self.addCleanup(receiver.close)
        app = self.start()
        app.click("Recargar fixtures", "push button")
        app.wait_for("Vol 11")
        app.type_into(app.center("OSC target port", "spin box"), str(receiver.port))
        # The port is set once the next send arrives; the Test button is the first send.
        app.click("Test", "push button")
        self.assertEqual(receiver.next(), osc_message("/deck1/play", "f", float32(1.0)))
        self.assertEqual(receiver.next(), osc_message("/deck1/play", "f", float32(0.0)))

        x, y, w, h = app.extents("Vol 11")
        app.drag((x + w // 2, y + h - 12), (x + w // 2, y - 60))
        volume_prefix = osc_message("/deck1/volume", "f")
        values = []
        while not values or values[-1] != 1.0:
            datagram = receiver.next()
            self.assertEqual(datagram[:-4], volume_prefix)
            values.append(struct.unpack(">f", datagram[-4:])[0])
        self.assertGreaterEqual(len(values), 2, "a drag streams values before the release")
        self.assertEqual(values, sorted(set(values)), "no value is sent twice")

        app.click("Play 16")
        self.assertEqual(receiver.next(), osc_message("/deck1/play", "T"),
                         "nothing follows the released fader's last value")
        app.click("Play 16")
        released = osc_message("/deck1/play", "F")
        self.assertEqual(receiver.next(), released)

        # With the log hidden, the footer repeats the newest log line: the send just made.
        app.click("Ocultar", "push button")
        tx_line = "] [INFO] TX OSC /deck1/play ,F, size=%d bytes, dst=127.0.0.1:%d, hex=%s" % (
            len(released), receiver.port, released.hex())
        self.assertTrue(app.is_showing(lambda name: name.endswith(tx_line), "label"))
        self.assertEqual(app.close(), 0)

    def test_received_channels_show(self):
        app = self.start()
        for toggle in ("Estado", "Monitor", "Puerto / Device"):
            app.click(toggle, "check box")
        app.click("Start", "push button")
        app.wait_for("Listening OSC on UDP 9000", "label")
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(sender.close)
        # Channels 1-3 make the swatch orange; row 5 of the monitor (channels 257-320) a ramp.
        pattern = {1: 255, 2: 128, 3: 0}
        pattern.update({channel: (channel - 257) * 4 for channel in range(257, 321)})
        for channel, value in pattern.items():
            sender.sendto(channel_message(0, channel, value), ("127.0.0.1", 9000))
        app.wait_for("R 255  G 128  B 0", "label")
        monitor = app.extents("Channel Monitor")
        xdotool("mousemove", 0, 0)

        def cell_centre(channel):
            x, y, w, h = monitor
            column, row = (channel - 1) % 64, (channel - 1) // 64
            pitch_x, pitch_y = (w + 1) / 64, (h + 1) / 8
            return int(x + column * pitch_x + pitch_x / 2 - 1), int(y + row * pitch_y + 4)

        def brightness(channel):
            red, green, blue = screen_pixel(*cell_centre(channel))
            self.assertEqual(red, green)
            self.assertEqual(green, blue)
            return red

        wait_until(lambda: brightness(320) == 252, what="the ramp on the monitor")
        for channel in (1, 2, 3, 256, 257, 258, 300, 319, 321, 512):
            self.assertEqual(brightness(channel), pattern.get(channel, 0), "channel %d" % channel)

        xdotool("mousemove", *cell_centre(300))
        app.wait_for("Channel 300: 172")

        app.click("Stop", "push button")
        app.wait_for("R 0  G 0  B 0", "label")
        xdotool("mousemove", 0, 0)
        wait_until(lambda: brightness(300) == 0, what="the monitor cleared")
        self.assertEqual(brightness(1), 0)
        self.assertEqual(app.close(), 0)

    def test_controls_follow_the_host_and_the_inspector_lists_the_traffic(self):
        receiver = Receiver()
        self.addCleanup(receiver.close)
        app = self.start()
        for toggle in ("Estado", "Puerto / Device", "Inspector"):
            app.click(toggle, "check box")
        self.assertTrue(app.is_checked("Follow host"), "following is on by default")
        app.click("Recargar fixtures", "push button")
        app.wait_for("Vol 11")
        self.assertEqual(app.value("Vol 11"), 0)
        app.type_into(app.center("OSC target port", "spin box"), str(receiver.port))
        app.click("Start", "push button")
        app.wait_for("Listening OSC on UDP 9000", "label")

        host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(host.close)
        host.bind(("127.0.0.1", 0))
        host_peer = "127.0.0.1:%d" % host.getsockname()[1]
        host.sendto(osc_message("/deck1/volume", "f", float32(0.5)), ("127.0.0.1", 9000))
        host.sendto(osc_message("/mixer/xfader", "f", float32(0.25)), ("127.0.0.1", 9000))
        wait_until(lambda: app.value("Vol 11") == 128, what="Vol 11 half-way")
        wait_until(lambda: "/mixer/xfader" in app.showing_names("label"),
                   what="the received packets in the inspector")
        self.assertIn(host_peer, app.showing_names("label"))

        # The first datagram at the target is the Test button's: following sent nothing.
        app.click("Test", "push button")
        pressed = receiver.next()
        self.assertEqual(pressed, osc_message("/deck1/play", "f", float32(1.0)))
        self.assertEqual(receiver.next(), osc_message("/deck1/play", "f", float32(0.0)))
        target_peer = "127.0.0.1:%d" % receiver.port
        wait_until(lambda: app.showing_names("label").count(target_peer) == 2,
                   what="both sends listed with their target")
        labels = app.showing_names("label")
        self.assertEqual(labels.count("TX"), 2)
        self.assertGreaterEqual(labels.count("/deck1/play"), 2)

        # An OSC pattern matches part by part: "*" does not reach past a "/".
        app.type_into(app.center("Filter", "text"), "/deck*/*")
        wait_until(lambda: "/mixer/xfader" not in app.showing_names("label"),
                   what="the filter hiding /mixer/xfader")
        labels = app.showing_names("label")
        self.assertIn("/deck1/volume", labels)
        self.assertEqual(labels.count("/deck1/play"), 2)
        self.assertEqual(app.value("Vol 11"), 128, "the fader stays where the host put it")
        self.assertEqual(app.close(), 0)

    def test_layout_survives_a_restart(self):
        app = self.start()
        self.assertFalse(app.is_checked("Estado"))
        self.assertTrue(app.is_checked("Destino OSC"))
        app.click("Estado", "check box")
        app.click("Destino OSC", "check box")
        x, y, w, h = app.extents("Log Messages")
        app.drag((x + w // 2, y - 4), (x + w // 2, y - 124), steps=6)
        wait_until(lambda: app.extents("Log Messages")[3] == h + 120, what="the split moved")
        self.assertEqual(app.close(), 0)

        again = self.start()
        self.assertTrue(again.is_checked("Estado"))
        self.assertFalse(again.is_checked("Puerto / Device"))
        self.assertFalse(again.is_checked("Destino OSC"))
        self.assertTrue(again.is_checked("Log"))
        self.assertTrue(again.is_showing("Ready"), "the status panel is shown again")
        self.assertEqual(again.extents("Log Messages")[3], h + 120)
        self.assertEqual(again.close(), 0)


if __name__ == "__main__":
    TRIMBAL, FIXTURES = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
