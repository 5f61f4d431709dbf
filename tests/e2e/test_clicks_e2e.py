"""Every click lands: the built trimbal under Xvfb with its real backend, driven as a person does,
the pointer moved onto a control and then pressed, at once and with no pause in between. After
each kind of button (the target panel's, the desk's, the editor's, a dialog's Cancel) the first
click on each check box of the toolbar toggles it, and the button's own click took too.

Usage: test_clicks_e2e.py TRIMBAL_BINARY FIXTURES_FILE (run inside an X server, e.g. xvfb-run).
"""

import socket
import sys
import unittest

from desk_driver import (ACCESSIBLE, COMPONENT, SCREEN_COORDS, STATE_CHECKED, STATE_SHOWING,
                         Receiver, Session, Trimbal, send_delete_window, wait_until, xdotool)
from osc_datagrams import osc_string

TRIMBAL = None
FIXTURES = None
TOOLBAR = ("Estado", "Monitor", "Puerto / Device", "Destino OSC", "Log", "Inspector",
           "Follow host")
# Far enough from a click's place for the next one there not to make a double click.
BESIDE = 12


class Toolbar:
    """The toolbar's check boxes, found once: they stay for the window's life."""

    def __init__(self, app):
        self.app = app
        self.nodes = {name: app.wait_for(name, "check box") for name in TOOLBAR}

    def is_checked(self, name):
        words = self.app._object(self.nodes[name]).GetState(dbus_interface=ACCESSIBLE)
        return bool(int(words[0]) & (1 << STATE_CHECKED))

    def center(self, name):
        x, y, w, h = self.app._object(self.nodes[name]).GetExtents(SCREEN_COORDS,
                                                                   dbus_interface=COMPONENT)
        return int(x + w // 2), int(y + h // 2)


def showing(app, name, role=None):
    """The node named name that is on screen; several dialogs have a "Cancel"."""
    def find():
        for node in app._walk(app.app):
            def wanted(node):
                obj = app._object(node)
                return (str(app._property(node, "Name")) == name
                        and (role is None or obj.GetRoleName(dbus_interface=ACCESSIBLE) == role)
                        and int(obj.GetState(dbus_interface=ACCESSIBLE)[0]) & (1 << STATE_SHOWING))
            if app._answer(wanted, node):
                return node
        return None
    return wait_until(find, what="'%s' on screen" % name)


def center_of(app, node):
    x, y, w, h = app._object(node).GetExtents(SCREEN_COORDS, dbus_interface=COMPONENT)
    return int(x + w // 2), int(y + h // 2)


class ClicksEndToEnd(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.session.install_fixtures(FIXTURES)
        self.receiver = Receiver()
        self.addCleanup(self.receiver.close)
        self.app = Trimbal(self.session, TRIMBAL)
        self.addCleanup(self.app.kill)
        self.app.wait_for("Play 16")
        self.app.type_into(self.app.center("OSC target port", "spin box"), str(self.receiver.port))
        self.toolbar = Toolbar(self.app)

    def is_on_screen(self, node, name):
        def ask(node):
            words = self.app._object(node).GetState(dbus_interface=ACCESSIBLE)
            return (int(words[0]) & (1 << STATE_SHOWING)
                    and str(self.app._property(node, "Name")) == name)
        return self.app._answer(ask, node)

    def press(self, name, role="push button", found=None):
        """Moves the pointer onto the control on screen named name, then clicks. The control is
        kept in `found`, a case's own, as a walk of the window's tree takes long; the desk hands
        its controls over to other channels as it lays out, so one no longer there is looked for
        again."""
        found = {} if found is None else found
        node = found.get((name, role))
        if node is None or not self.is_on_screen(node, name):
            node = found[name, role] = showing(self.app, name, role)
        xdotool("mousemove", *center_of(self.app, node))
        xdotool("click", 1)

    def expect_sent(self, address, count):
        for _ in range(count):
            try:
                datagram = self.receiver.next()
            except socket.timeout:
                self.fail("the click sent nothing to %s" % address)
            self.assertTrue(datagram.startswith(osc_string(address)), datagram)

    def assert_toolbar_takes_first_click(self, after, button):
        """For each check box of the toolbar: button() is used, then the box is clicked once."""
        for name in TOOLBAR:
            button()
            before = self.toolbar.is_checked(name)
            point = self.toolbar.center(name)
            xdotool("mousemove", *point)
            xdotool("click", 1)
            wait_until(lambda: self.toolbar.is_checked(name) != before, timeout=5,
                       what="the first click on '%s' after %s to toggle it" % (name, after))
            xdotool("mousemove", point[0] - BESIDE, point[1])
            xdotool("click", 1)
            wait_until(lambda: self.toolbar.is_checked(name) == before, timeout=5,
                       what="'%s' back as it was" % name)

    # Each returns the button's use: a click on it and the check that the click took.

    def target_test(self):
        found = {}

        def use():
            self.press("Test", found=found)
            self.expect_sent("/deck1/play", 2)
        return use

    def desk_toggle(self):
        found = {}

        def use():
            self.press("Play 16", None, found)
            self.expect_sent("/deck1/play", 1)
        return use

    def desk_momentary(self):
        found = {}

        def use():
            self.press("Cue 17", None, found)
            self.expect_sent("/deck1/cue", 2)
        return use

    def record_button(self):
        found = {}
        names = ["Record", "Stop recording"]

        def use():
            self.press(names[0], found=found)
            button = found[names[0], "push button"]
            wait_until(lambda: self.is_on_screen(button, names[1]),
                       what="'%s' after the click" % names[1])
            found[names[1], "push button"] = button
            names.reverse()
        return use

    def open_session_cancel(self):
        found = {}

        def use():
            self.press("Open session…", found=found)
            # The file dialog's Cancel, and the click after it at once.
            self.press("Cancel", found=found)
        return use

    def fixture_count(self):
        return int(self.app._property(self.fixture_list, "ChildCount"))

    def editor_add(self):
        found = {}

        def use():
            count = self.fixture_count()
            self.press("Add fixture", found=found)
            wait_until(lambda: self.fixture_count() == count + 1, what="a fixture added")
        return use

    def unsaved_changes_cancel(self):
        found = {}

        def use():
            send_delete_window(self.app.window)
            self.press("Cancel", found=found)
        return use

    def editor_undo(self):
        found = {}

        def use():
            count = self.fixture_count()
            self.press("Undo", found=found)
            wait_until(lambda: self.fixture_count() == count - 1,
                       what="the added fixture taken back")
        return use

    def test_first_click_after_each_button_takes(self):
        cases = [
            ("Test", self.target_test()),
            ("a desk toggle", self.desk_toggle()),
            ("a desk momentary button", self.desk_momentary()),
            ("Record", self.record_button()),
            ("the session dialog's Cancel", self.open_session_cancel()),
        ]
        for after, button in cases:
            with self.subTest(after=after):
                self.assert_toolbar_takes_first_click(after, button)
        self.press("Edit", None)
        self.fixture_list = self.app.wait_for("Fixtures", "list")
        editor_cases = [
            ("the editor's Add", self.editor_add()),
            ("the unsaved changes' Cancel", self.unsaved_changes_cancel()),
            ("the editor's Undo", self.editor_undo()),
        ]
        for after, button in editor_cases:
            with self.subTest(after=after):
                self.assert_toolbar_takes_first_click(after, button)
        self.assertIsNone(self.app.process.poll(), "Cancel kept the window")
        self.assertEqual(self.app.close(), 0)


if __name__ == "__main__":
    TRIMBAL, FIXTURES = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
