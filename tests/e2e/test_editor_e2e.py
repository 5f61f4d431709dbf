"""The desk editor end to end, under Xvfb with the real backend and driven only through accessible
names: a desk built from nothing, kept in its file across a restart and sent from; undo of a
deleted fixture; an address that cannot be sent is marked and not saved without a question;
closing with unsaved edits and choosing Save writes them before the program ends; the empty desk
opens the example desk.

Usage: test_editor_e2e.py TRIMBAL_BINARY (run inside an X server, e.g. xvfb-run).
"""

import glob
import json
import os
import struct
import sys
import unittest

from desk_driver import (ACCESSIBLE, COMPONENT, SCREEN_COORDS, STATE_SHOWING, WINDOW_TITLE,
                         Receiver, Session, Trimbal, send_delete_window, wait_until, xdotool)
from osc_datagrams import osc_message

TRIMBAL = None
MODIFIED_TITLE = WINDOW_TITLE + " — modified"


def showing(app, name, role=None):
    """The node named name that is on screen: the empty desk's and the editor's "Add fixture"
    share a name, and only one of them is shown at a time."""
    def find():
        for node in app._walk(app.app):
            if str(app._property(node, "Name")) != name:
                continue
            obj = app._object(node)
            if role is not None and obj.GetRoleName(dbus_interface=ACCESSIBLE) != role:
                continue
            if int(obj.GetState(dbus_interface=ACCESSIBLE)[0]) & (1 << STATE_SHOWING):
                return node
        return None
    return wait_until(find, what="'%s' on screen" % name)


def click_showing(app, name, role=None):
    x, y, w, h = app._object(showing(app, name, role)).GetExtents(SCREEN_COORDS,
                                                                  dbus_interface=COMPONENT)
    xdotool("mousemove", int(x + w // 2), int(y + h // 2), "click", 1)


def fill(app, field, text):
    """Types text into the text field named field, and ends the edit with Return."""
    app.type_into(app.center(field, "text"), text)


def description(app, name, role=None):
    return str(app._property(app.wait_for(name, role), "Description"))


class EditorEndToEnd(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.saved_desk = os.path.join(self.session.config, "trimbal", "osc_fixtures.json")

    def start(self):
        app = Trimbal(self.session, TRIMBAL)
        self.addCleanup(app.kill)
        return app

    def saved_fixtures(self):
        with open(self.saved_desk) as saved:
            return json.load(saved)["fixtures"]

    def build_two_fixtures(self, app):
        click_showing(app, "Add fixture", "push button")
        fill(app, "Fixture name", "Mixer")
        app.wait_for("Fixture 1 Mixer")
        fill(app, "Channel 1 label", "Vol")
        fill(app, "Channel 1 OSC address", "/mix/volume")
        click_showing(app, "Add fixture", "push button")
        # The new fixture follows on the next free channels, and its form replaces the first's.
        app.wait_for("Channel 4 label", "text")
        fill(app, "Fixture name", "Effects")
        app.wait_for("Fixture 2 Effects")
        fill(app, "Channel 4 label", "Wet")
        fill(app, "Channel 4 OSC address", "/fx/wet")
        app.wait_for(MODIFIED_TITLE, "frame")

    def test_desk_built_in_the_editor_is_kept_and_sends(self):
        app = self.start()
        self.build_two_fixtures(app)

        # An address that cannot be sent: marked with its reason, and a save asks first.
        fill(app, "Channel 5 OSC address", "/fx/dry level")
        wait_until(lambda: description(app, "Channel 5 OSC address", "text") == "holds a blank",
                   what="the address marked")
        app.click("Guardar fixtures", "push button")
        app.wait_for(lambda name: name.startswith("These OSC addresses cannot be sent"))
        click_showing(app, "Cancel", "push button")
        wait_until(lambda: not app.find("Save anyway"), what="the question closed")
        self.assertFalse(os.path.exists(self.saved_desk), "nothing saved behind the user's back")

        fill(app, "Channel 5 OSC address", "/fx/dry")
        wait_until(lambda: description(app, "Channel 5 OSC address", "text") == "",
                   what="the mark gone")
        app.click("Guardar fixtures", "push button")
        app.wait_for(WINDOW_TITLE, "frame")
        saved = self.saved_fixtures()
        self.assertEqual([fixture["name"] for fixture in saved], ["Mixer", "Effects"])
        self.assertEqual(saved[1]["capabilities"]["channels"]["5"], {"oscAddress": "/fx/dry"})

        # Undo brings a deleted fixture back, and with it the desk as saved.
        click_showing(app, "Fixture 1 Mixer")
        click_showing(app, "Delete fixture", "push button")
        app.wait_for("Fixture 1 Effects")
        app.wait_for(MODIFIED_TITLE, "frame")
        click_showing(app, "Fixture 1 Effects")
        xdotool("key", "ctrl+z")
        app.wait_for("Fixture 1 Mixer")
        app.wait_for("Fixture 2 Effects")
        app.wait_for(WINDOW_TITLE, "frame")
        self.assertEqual(app.close(), 0)

        # The saved desk is there at the next start, and its controls send.
        receiver = Receiver()
        self.addCleanup(receiver.close)
        again = self.start()
        again.wait_for("Vol 1")
        again.wait_for("Wet 4")
        again.type_into(again.center("OSC target port", "spin box"), str(receiver.port))
        x, y, w, h = again.extents("Vol 1")
        again.drag((x + w // 2, y + h - 12), (x + w // 2, y - 60))
        prefix = osc_message("/mix/volume", "f")
        values = []
        while not values or values[-1] != 1.0:
            datagram = receiver.next()
            self.assertEqual(datagram[:-4], prefix)
            values.append(struct.unpack(">f", datagram[-4:])[0])
        self.assertEqual(again.close(), 0)

    def close_with_an_added_fixture(self):
        """The program, asked to close with a fixture added and not saved: the question is up."""
        app = self.start()
        click_showing(app, "Add fixture", "push button")
        app.wait_for(MODIFIED_TITLE, "frame")
        send_delete_window(app.window)
        return app

    def test_closing_with_unsaved_edits_asks(self):
        app = self.close_with_an_added_fixture()
        click_showing(app, "Cancel", "push button")
        # The window goes on working after Cancel.
        click_showing(app, "Add fixture", "push button")
        app.wait_for("Fixture 2 Dispositivo OSC")
        self.assertIsNone(app.process.poll())
        send_delete_window(app.window)
        click_showing(app, "Discard", "push button")
        self.assertEqual(app.process.wait(15), 0)
        self.assertFalse(os.path.exists(self.saved_desk))

    def test_closing_with_unsaved_edits_and_save_writes_them(self):
        app = self.close_with_an_added_fixture()
        click_showing(app, "Save", "push button")
        # The window goes once the file is written, and the program ends after it.
        self.assertEqual(app.process.wait(15), 0)
        self.assertEqual([fixture["name"] for fixture in self.saved_fixtures()],
                         ["Dispositivo OSC"])
        logs = glob.glob(os.path.join(self.session.folder, "trimbal_debug_*.log"))
        self.assertEqual(len(logs), 1)
        with open(logs[0]) as log:
            self.assertIn("Saved 1 fixtures to " + self.saved_desk, log.read())

    def test_empty_desk_opens_the_example_desk(self):
        app = self.start()
        click_showing(app, "Open example desk", "push button")
        app.wait_for("Vol 11")
        app.wait_for(WINDOW_TITLE, "frame")
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    TRIMBAL = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
