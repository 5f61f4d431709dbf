"""Drives a running trimbal the way a person does: finds its controls by their accessible names
through the AT-SPI accessibility bus, and moves the pointer and types with xdotool.

Needs an X display (Xvfb), dbus-daemon, at-spi2-core, python3-dbus and xdotool.
"""

import ctypes
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
ACTION = "org.a11y.atspi.Action"
COMPONENT = "org.a11y.atspi.Component"
TEXT = "org.a11y.atspi.Text"
VALUE = "org.a11y.atspi.Value"
PROPERTIES = "org.freedesktop.DBus.Properties"
SCREEN_COORDS = dbus.UInt32(0)
STATE_CHECKED = 4
STATE_FOCUSABLE = 11
STATE_SHOWING = 25
WINDOW_TITLE = "Kestrava Trimbal"


def wait_until(condition, timeout=15.0, what="condition"):
    """Polls until condition() returns something true, and returns it."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(0.05)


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


class ProgramEnded(Exception):
    """The program under test ended while it was being waited for."""


class Session:
    """A private D-Bus session with accessibility switched on, and a scratch folder whose
    config/ is the per-user configuration folder of the programs started in it."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="trimbal-e2e-")
        self.config = os.path.join(self.folder, "config")
        runtime = os.path.join(self.folder, "run")
        os.makedirs(self.config)
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config, XDG_RUNTIME_DIR=runtime,
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.env.pop("QT_QPA_PLATFORM", None)
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, env=self.env, text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.daemon.stdout.readline().strip()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        session_bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        a11y = session_bus.get_object("org.a11y.Bus", "/org/a11y/bus")
        a11y.Set("org.a11y.Status", "IsEnabled", True, dbus_interface=PROPERTIES)
        self.a11y_address = str(a11y.GetAddress(dbus_interface="org.a11y.Bus"))
        self.bus = dbus.bus.BusConnection(self.a11y_address)

    def install_fixtures(self, source):
        """Makes source the default fixtures file, the one "Recargar fixtures" reads."""
        folder = os.path.join(self.config, "trimbal")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(source, os.path.join(folder, "osc_fixtures.json"))

    def close(self):
        self.bus.close()
        self.daemon.terminate()
        self.daemon.wait()
        self.daemon.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class Trimbal:
    """One run of the program, with its window found through the accessibility bus."""

    def __init__(self, session, binary, launches=3):
        self.session = session
        # Now and then, on a loaded machine, a start goes wrong outside the program: its
        # accessibility bridge never registers with the bus, or the X connection is refused and
        # the program ends at once. That is the harness failing, so the program is started afresh,
        # and the last start's own output explains a failure that remains.
        for launch in range(launches):
            self.output = os.path.join(session.folder, "trimbal-%d.err" % launch)
            with open(self.output, "w") as output:
                self.process = subprocess.Popen([binary], cwd=session.folder, env=session.env,
                                                stdout=subprocess.DEVNULL, stderr=output)
            try:
                self.app = wait_until(self._find_running_application, timeout=15,
                                      what="trimbal on the accessibility bus")
                break
            except (TimeoutError, ProgramEnded) as failure:
                self.kill()
                if launch == launches - 1:
                    raise AssertionError(str(failure) + self._output_tail()) from failure
        self.window = wait_until(self._find_window, what="the trimbal window")

    def _find_running_application(self):
        code = self.process.poll()
        if code is not None:
            raise ProgramEnded("trimbal ended with code %d before its window appeared" % code)
        return self._find_application()

    def _output_tail(self, lines=20):
        with open(self.output, errors="replace") as output:
            return "\n--- its last output ---\n" + "".join(output.readlines()[-lines:])

    def _find_application(self):
        # The registry and the program's bridge come up on their own time: until both are there,
        # the lookup fails and is simply tried again.
        try:
            root = self.session.bus.get_object("org.a11y.atspi.Registry",
                                               "/org/a11y/atspi/accessible/root")
            for name, path in root.GetChildren(dbus_interface=ACCESSIBLE):
                node = (str(name), str(path))
                if self._property(node, "Name") == "trimbal" and self._children(node):
                    return node
        except dbus.exceptions.DBusException:
            pass
        return None

    def _find_window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                "^" + WINDOW_TITLE + "$"], capture_output=True, text=True)
        ids = found.stdout.split()
        return int(ids[0]) if ids else None

    def _object(self, node):
        return self.session.bus.get_object(node[0], node[1])

    def _property(self, node, name):
        return self._object(node).Get(ACCESSIBLE, name, dbus_interface=PROPERTIES)

    def _children(self, node):
        return [(str(n), str(p)) for n, p in self._object(node).GetChildren(
            dbus_interface=ACCESSIBLE)]

    def _walk(self, node):
        """node and every node below it; a node that goes away during the walk (the window makes
        and drops items as it loads and scrolls) is left out, with what was below it."""
        try:
            children = self._children(node)
        except dbus.exceptions.DBusException:
            return
        yield node
        for child in children:
            yield from self._walk(child)

    def _answer(self, ask, node):
        """ask(node), or None when the node went away meanwhile."""
        try:
            return ask(node)
        except dbus.exceptions.DBusException:
            return None

    def find(self, name, role=None):
        """The first node named name; a callable name is asked whether a name matches."""
        matches = name if callable(name) else (lambda text: text == name)
        def is_wanted(node):
            if not matches(str(self._property(node, "Name"))):
                return False
            return role is None or self._object(node).GetRoleName(
                dbus_interface=ACCESSIBLE) == role

        for node in self._walk(self.app):
            if self._answer(is_wanted, node):
                return node
        return None

    def wait_for(self, name, role=None):
        what = "'%s'" % name if isinstance(name, str) else "a node with a matching name"
        return wait_until(lambda: self.find(name, role), what=what)

    def extents(self, name, role=None):
        x, y, w, h = self._object(self.wait_for(name, role)).GetExtents(
            SCREEN_COORDS, dbus_interface=COMPONENT)
        return int(x), int(y), int(w), int(h)

    def states(self, name, role=None):
        words = self._object(self.wait_for(name, role)).GetState(dbus_interface=ACCESSIBLE)
        bits = int(words[0]) | (int(words[1]) << 32)
        return {bit for bit in range(64) if bits & (1 << bit)}

    def value(self, name, role=None):
        """The current value of a slider or another control with a value."""
        return float(self._object(self.wait_for(name, role)).Get(VALUE, "CurrentValue",
                                                                 dbus_interface=PROPERTIES))

    def value_range(self, name, role=None):
        """(minimum, maximum, current) of a slider or another control with a value."""
        node = self._object(self.wait_for(name, role))
        return tuple(float(node.Get(VALUE, key, dbus_interface=PROPERTIES))
                     for key in ("MinimumValue", "MaximumValue", "CurrentValue"))

    def description(self, name, role=None):
        return str(self._object(self.wait_for(name, role)).Get(ACCESSIBLE, "Description",
                                                               dbus_interface=PROPERTIES))

    def text(self, name, role=None):
        """What a text field holds."""
        return str(self._object(self.wait_for(name, role)).GetText(0, -1, dbus_interface=TEXT))

    def act(self, name, action, role=None):
        """Does the control's action ("Toggle", "Press"), as a screen reader does."""
        node = self._object(self.wait_for(name, role))
        actions = [str(entry[0]) for entry in node.GetActions(dbus_interface=ACTION)]
        node.DoAction(actions.index(action), dbus_interface=ACTION)

    def path_of(self, name, role=None):
        """The object path that the control's accessibility events come from."""
        return self.wait_for(name, role)[1]

    def focusable_nodes(self):
        """(name, role, path) of every node that takes the keyboard focus."""
        def focusable(node):
            obj = self._object(node)
            words = obj.GetState(dbus_interface=ACCESSIBLE)
            if not int(words[0]) & (1 << STATE_FOCUSABLE):
                return None
            return (str(self._property(node, "Name")), str(obj.GetRoleName(
                dbus_interface=ACCESSIBLE)), node[1])

        found = (self._answer(focusable, node) for node in self._walk(self.app))
        return [entry for entry in found if entry is not None]

    def showing_names(self, role=None):
        """The names of every node on screen, of the role if one is given."""
        def showing_name(node):
            obj = self._object(node)
            if role is not None and obj.GetRoleName(dbus_interface=ACCESSIBLE) != role:
                return None
            words = obj.GetState(dbus_interface=ACCESSIBLE)
            if int(words[0]) & (1 << STATE_SHOWING):
                return str(self._property(node, "Name"))
            return None

        names = (self._answer(showing_name, node) for node in self._walk(self.app))
        return [name for name in names if name is not None]

    def is_checked(self, name):
        return STATE_CHECKED in self.states(name)

    def is_showing(self, name, role=None):
        return STATE_SHOWING in self.states(name, role)

    def center(self, name, role=None):
        x, y, w, h = self.extents(name, role)
        return x + w // 2, y + h // 2

    def click(self, name, role=None):
        x, y = self.center(name, role)
        xdotool("mousemove", x, y, "click", 1)

    def drag(self, start, end, steps=12, pause=0.03):
        """Presses at start, moves to end in steps at a person's pace, releases there."""
        xdotool("mousemove", *start, "mousedown", 1)
        for i in range(1, steps + 1):
            time.sleep(pause)
            xdotool("mousemove", start[0] + (end[0] - start[0]) * i // steps,
                    start[1] + (end[1] - start[1]) * i // steps)
        xdotool("mouseup", 1)

    def type_into(self, point, text):
        xdotool("mousemove", *point, "click", 1, "key", "ctrl+a", "type", text)
        xdotool("key", "Return")

    def resize(self, width, height):
        xdotool("windowsize", self.window, width, height)
        wait_until(lambda: self.extents(WINDOW_TITLE, "frame")[2:] == (width, height),
                   what="the window at %dx%d" % (width, height))

    def close(self, timeout=15):
        """Asks the window to close, as a window manager's close button does, and returns the
        program's exit code."""
        send_delete_window(self.window)
        return self.process.wait(timeout)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def screen_pixel(x, y):
    """The (red, green, blue) shown at one point of the screen, as a screenshot sees it."""
    text = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y),
                           "-depth", "8", "txt:-"], capture_output=True, text=True,
                          check=True).stdout
    # The last line reads "0,0: (200,200,200)  #C8C8C8  srgb(200,200,200)".
    colour = text.strip().splitlines()[-1].split("#")[1][:6]
    return tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_delete_window(window):
    """Sends WM_DELETE_WINDOW: there is no window manager under Xvfb to do it, and destroying or
    killing the window would skip the program's own closing steps."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    event = _Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


class AccessibleEvents:
    """The accessibility events a screen reader would hear from the program: value, description
    and state changes, each as (object path, kind), in order. Registering for them is what makes
    the program's bridge send them at all."""

    KINDS = ("object:property-change:accessible-value",
             "object:property-change:accessible-description", "object:state-changed")

    def __init__(self, session):
        registry = session.bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/registry")
        for kind in self.KINDS:
            registry.RegisterEvent(kind, dbus.Array([], signature="s"), "",
                                   dbus_interface="org.a11y.atspi.Registry")
        address = session.a11y_address
        self.monitor = subprocess.Popen(
            ["dbus-monitor", "--address", address,
             "type='signal',interface='org.a11y.atspi.Event.Object'"],
            stdout=subprocess.PIPE, text=True)
        self.events = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        path = None
        for line in self.monitor.stdout:
            line = line.strip()
            if line.startswith("signal "):
                fields = dict(part.split("=", 1) for part in line.replace(";", "").split()
                              if "=" in part)
                path = fields.get("path") + " " + fields.get("member", "")
            elif path is not None and line.startswith("string "):
                owner, member = path.split()
                with self.lock:
                    self.events.append((owner, member + ":" + line[len("string "):].strip('"')))
                path = None

    def clear(self):
        with self.lock:
            self.events = []

    def seen(self, path, kind):
        """Whether an event of the kind ("PropertyChange:accessible-value",
        "StateChanged:checked") came from the path since the last clear."""
        with self.lock:
            return (path, kind) in self.events

    def close(self):
        self.monitor.terminate()
        self.monitor.wait()
        self.monitor.stdout.close()
