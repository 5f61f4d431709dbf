"""The built trimbal, end to end, under Xvfb with its real backend: controls used with the
pointer and keyboard send the exact datagrams, and the layout choices survive a restart.

Usage: test_desk_e2e.py TRIMBAL_BINARY FIXTURES_FILE (run inside an X server, e.g. xvfb-run).
"""

import socket
import struct
import sys
import unittest

from desk_driver import Session, Trimbal, wait_until

TRIMBAL = None
FIXTURES = None


def osc_string(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def osc_message(address, tags, payload=b""):
    return osc_string(address) + osc_string("," + tags) + payload


def float32(value):
    return struct.pack(">f", value)


class Receiver:
    """The OSC target: a UDP socket on loopback that keeps every datagram in arrival order."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(10)
        self.port = self.socket.getsockname()[1]

    def next(self):
        return self.socket.recv(65536)

    def close(self):
        self.socket.close()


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
        app.type_into(app.center("", "spin box"), str(receiver.port))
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
