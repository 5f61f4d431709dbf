"""The built trimbal under Xvfb, as a user starts it: the saved desk is on screen without a click,
and a window of the minimum size with every panel shown keeps the desk's height and lets each
panel be scrolled into view and used.

Usage: test_startup_e2e.py TRIMBAL_BINARY FIXTURES_FILE (run inside an X server, e.g. xvfb-run).
"""

import sys
import unittest

from desk_driver import WINDOW_TITLE, Session, Trimbal, xdotool

TRIMBAL = None
FIXTURES = None
WHEEL_UP = 4
WHEEL_DOWN = 5


class StartUp(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.session.install_fixtures(FIXTURES)

    def start(self):
        app = Trimbal(self.session, TRIMBAL)
        self.addCleanup(app.kill)
        return app

    def test_saved_desk_is_shown_at_start(self):
        app = self.start()
        app.wait_for("Vol 11")
        app.wait_for(lambda name: "] [INFO] Loaded 6 fixtures from " in name, "label")
        self.assertEqual(app.close(), 0)

    def test_every_panel_reachable_at_the_minimum_size(self):
        app = self.start()
        app.resize(900, 560)
        for toggle in ("Estado", "Monitor", "Puerto / Device", "Inspector"):
            app.click(toggle, "check box")
        window_x, window_y, window_w, window_h = app.extents(WINDOW_TITLE, "frame")
        desk_x, desk_y, desk_w, desk_h = app.extents("Mesa OSC (fixtures)")
        self.assertGreaterEqual(desk_h, 240)
        log_x, log_y, log_w, log_h = app.extents("Log Messages")
        self.assertGreaterEqual(log_h, 90)
        self.assertLessEqual(log_y + log_h, window_y + window_h)
        toolbar_bottom = sum(app.extents("Follow host", "check box")[1::2])
        self.assertLessEqual(sum(app.extents("Follow host", "check box")[::2]),
                             window_x + window_w, "the toolbar fits the window's width")

        def in_view(name, role):
            x, y, w, h = app.extents(name, role)
            return h > 0 and y >= toolbar_bottom and y + h <= desk_y

        # Each panel in turn, from the top down, is scrolled into view with the wheel over the
        # panels, as far as it takes: back up when a step of the wheel went past it.
        for name, role in (("Ready", "label"), ("Channel Monitor", None),
                           ("Start", "push button"), ("Test", "push button")):
            for _ in range(40):
                if in_view(name, role):
                    break
                above = app.extents(name, role)[1] < toolbar_bottom
                xdotool("mousemove", window_x + window_w // 2, (toolbar_bottom + desk_y) // 2,
                        "click", WHEEL_UP if above else WHEEL_DOWN)
            self.assertTrue(in_view(name, role), "%s scrolled into view" % name)

        app.click("Test", "push button")
        # The press and the release, listed by the inspector beside the desk.
        app.wait_for("2 packets", "label")
        self.assertEqual(app.extents("Mesa OSC (fixtures)")[3], desk_h,
                         "the desk kept its height")
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    TRIMBAL, FIXTURES = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
