"""The built trimbal under Xvfb: the channel monitor and the status swatch show the universe
chosen in the "Monitor universe" field, and the choice is kept across a restart.

Usage: test_monitor_e2e.py TRIMBAL_BINARY FIXTURES_FILE (run inside an X server, e.g. xvfb-run).
"""

import socket
import sys
import unittest

from desk_driver import Session, Trimbal, screen_pixel, wait_until
from osc_datagrams import channel_message

TRIMBAL = None
FIXTURES = None


class MonitorUniverse(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.session.install_fixtures(FIXTURES)
        self.sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(self.sender.close)

    def start_listening(self):
        app = Trimbal(self.session, TRIMBAL)
        self.addCleanup(app.kill)
        for toggle in ("Estado", "Monitor", "Puerto / Device"):
            if not app.is_checked(toggle):
                app.click(toggle, "check box")
        app.click("Start", "push button")
        app.wait_for("Listening OSC on UDP 9000", "label")
        return app

    def send(self, universe, values):
        for channel, value in values.items():
            self.sender.sendto(channel_message(universe, channel, value), ("127.0.0.1", 9000))

    def first_cell(self, app):
        x, y, _, _ = app.extents("Channel Monitor")
        return screen_pixel(x + 2, y + 2)

    def test_monitor_and_swatch_show_the_chosen_universe(self):
        app = self.start_listening()
        self.send(0, {1: 10, 2: 20, 3: 30})
        app.wait_for("R 10  G 20  B 30", "label")
        self.assertEqual(app.value("Monitor universe"), 0)

        app.type_into(app.center("Monitor universe"), "3")
        wait_until(lambda: app.value("Monitor universe") == 3, what="universe 3 chosen")
        app.wait_for("Channel Monitor (universe 3, channels 1-512)", "label")
        app.wait_for("R 0  G 0  B 0", "label")
        self.send(3, {1: 200, 2: 100, 3: 50})
        app.wait_for("R 200  G 100  B 50", "label")
        wait_until(lambda: self.first_cell(app) == (200, 200, 200), what="cell 1 at 200")
        # Universe 0 goes on arriving, and is not what the monitor shows now.
        self.send(0, {1: 90})
        self.send(3, {2: 101})
        app.wait_for("R 200  G 101  B 50", "label")
        self.assertEqual(self.first_cell(app), (200, 200, 200))
        self.assertEqual(app.close(), 0)

        app = self.start_listening()
        self.assertEqual(app.value("Monitor universe"), 3, "the universe is kept across starts")
        app.wait_for("Channel Monitor (universe 3, channels 1-512)", "label")
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    TRIMBAL, FIXTURES = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
