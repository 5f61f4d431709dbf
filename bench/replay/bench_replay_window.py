#!/usr/bin/python3
"""A session played as fast as possible by the shipped trimbal window, as a user plays it, beside
trimbal-replay --speed max on the same session, in the same run, rounds interleaved.

The window is started as a user starts it (scratch configuration, the example desk as its default
desk, accessibility on) and driven through the X server: the session is opened with "Open
session…" and the file dialog, "As fast as possible" is chosen in "Speed" and "Play" pressed,
through AT-SPI and xdotool as tests/e2e drive it. Both programs send to the same receiver, a UDP
socket of this script's with a 64 MiB buffer that takes each datagram's kernel receive time
(SO_TIMESTAMPNS), so that the rate is the packets that arrived over the time from the first to
the last arrival, whatever this script's own reading lags. A run that loses packets at the
receiver, or ends before every packet arrived, says so.

The session is a host's traffic into the example desk: faders, buttons and the XY pad at their
addresses, /osc/channel messages, and one in ten at an address no control uses.

Usage: bench_replay_window.py TRIMBAL TRIMBAL_REPLAY [--packets N] [--rounds N] [--panels P]
  --panels all shows the status, monitor, inspector and log as well (default: as it starts).
Run it under an X server, in a network namespace of its own:
  unshare -n sh -c 'ip link set lo up && xvfb-run -a -s "-screen 0 1400x900x24" \\
      bench/replay/bench_replay_window.py build/bin/trimbal build/bin/trimbal-replay'
"""

import argparse
import os
import resource
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

from desk_driver import Session, Trimbal, wait_until  # noqa: E402
from osc_datagrams import channel_message, float32, osc_message  # noqa: E402

EXAMPLE_DESK = os.path.join(SOURCE, "examples", "fixtures", "dj-desk.json")
SESSION_NAME = "bench_as_fast_as_possible.jsonl"
# Half of trimbal-replay's rate is what the window is held against.
TARGET_SHARE = 0.5
RECEIVE_BUFFER = 64 * 1024 * 1024
SO_RCVBUFFORCE = 33
SO_TIMESTAMPNS = 35
# A run is over once nothing has arrived for this long after its first packet.
QUIET_END_S = 3.0
FADERS = ["/deck1/volume", "/deck1/pitch", "/deck1/eq/high", "/deck2/volume", "/deck2/pitch",
          "/mixer/crossfader", "/mixer/master", "/fx1/drywet"]
BUTTONS = ["/deck1/play", "/deck2/cue", "/fx1/enable"]
PANELS = ("Estado", "Monitor", "Log", "Inspector")


def session_packets(count):
    """count packets of a host's mix, the same on every call."""
    packets = []
    for index in range(count):
        kind = index % 10
        if kind < 5:
            packets.append(osc_message(FADERS[index % len(FADERS)], "f",
                                       float32((index % 1000) / 1000.0)))
        elif kind < 6:
            packets.append(osc_message(BUTTONS[index % len(BUTTONS)], "f",
                                       float32(float(index % 2))))
        elif kind < 7:
            packets.append(osc_message("/fx1/xy", "ff", float32(0.25) + float32(0.75)))
        elif kind < 9:
            packets.append(channel_message(0, 1 + index % 512, index % 256))
        else:
            packets.append(osc_message("/bench/unused/%d" % (index % 50), "i",
                                       struct.pack(">i", index)))
    return packets


def write_session(path, packets, target_port):
    with open(path, "w", encoding="ascii") as session:
        session.write('{"format": "trimbal-session", "version": 1, "target": "127.0.0.1:%d", '
                      '"listenPort": 0}\n' % target_port)
        for index, packet in enumerate(packets):
            session.write('{"t_us": %d, "dir": "tx", "hex": "%s"}\n' % (index * 100, packet.hex()))


def socket_drops(port):
    """The kernel's drop count for the UDP socket bound to port (/proc/net/udp)."""
    with open("/proc/net/udp", encoding="ascii") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port:
                return int(fields[-1])
    return 0


class TimedReceiver:
    """The target: counts the datagrams of each run with their first and last kernel receive
    times, on a thread of its own."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, RECEIVE_BUFFER)
        self.socket.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.lock = threading.Lock()
        self.reset()
        self.stopping = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def reset(self):
        with self.lock:
            self.count = 0
            self.first_ns = None
            self.last_ns = None
            self.last_seen = None
            self.drops_before = socket_drops(self.port)

    def _read(self):
        space = socket.CMSG_SPACE(16)
        while not self.stopping:
            try:
                _, ancillary, _, _ = self.socket.recvmsg(2048, space)
            except socket.timeout:
                continue
            arrived = None
            for level, kind, data in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    seconds, nanoseconds = struct.unpack("qq", data[:16])
                    arrived = seconds * 1_000_000_000 + nanoseconds
            with self.lock:
                self.count += 1
                if self.first_ns is None:
                    self.first_ns = arrived
                self.last_ns = arrived
                self.last_seen = time.monotonic()

    def wait_for_run(self, expected, limit_s):
        """Until `expected` datagrams arrived or nothing came for a while after the first; then
        (count, seconds from the first to the last arrival, kernel drops)."""
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            with self.lock:
                done = self.count >= expected or (
                    self.last_seen is not None and time.monotonic() - self.last_seen > QUIET_END_S)
            if done:
                break
            time.sleep(0.05)
        with self.lock:
            seconds = (self.last_ns - self.first_ns) / 1e9 if self.count > 1 else 0.0
            return self.count, seconds, socket_drops(self.port) - self.drops_before

    def close(self):
        self.stopping = True
        self.thread.join()
        self.socket.close()


class Window:
    """The shipped window with the session open and "As fast as possible" chosen."""

    def __init__(self, trimbal, session_path, target_port, all_panels):
        self.session = Session()
        self.session.install_fixtures(EXAMPLE_DESK)
        sessions = os.path.join(self.session.config, "trimbal", "sessions")
        os.makedirs(sessions)
        os.link(session_path, os.path.join(sessions, SESSION_NAME))
        try:
            self.set_up(trimbal, target_port, all_panels)
        except BaseException:
            self.close()
            raise

    def set_up(self, trimbal, target_port, all_panels):
        self.app = Trimbal(self.session, trimbal)
        self.app.wait_for("Play 16")
        self.app.type_into(self.app.center("OSC target port", "spin box"), str(target_port))
        if all_panels:
            for name in PANELS:
                if not self.app.is_checked(name):
                    self.app.click(name, "check box")
        self.open_session()
        self.choose_fastest_speed()

    def open_session(self):
        self.app.click("Open session…", "push button")
        self.app.click(SESSION_NAME)
        self.app.click("Open", "push button")
        self.app.wait_for(lambda name: name.startswith(SESSION_NAME + "  ·  "), "label")

    def choose_fastest_speed(self, tries=3):
        choice = "As fast as possible"
        # On a loaded machine a click can come before the box takes clicks: it is clicked again.
        for attempt in range(tries):
            self.app.click("Speed", "combo box")
            try:
                wait_until(lambda: self.app.find(choice) and self.app.is_showing(choice),
                           timeout=10, what="the speeds' list")
                break
            except TimeoutError:
                if attempt == tries - 1:
                    raise
        self.app.click(choice)
        wait_until(lambda: not self.app.is_showing(choice), what="the speeds' list closed")

    def pid(self):
        return self.app.process.pid

    def play(self):
        self.app.click("Play", "push button")

    def wait_until_stopped(self):
        self.app.wait_for("Play", "push button")

    def close(self):
        if hasattr(self, "app"):
            self.app.kill()
        self.session.close()


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def replay_run(replay, session_path, target_port):
    done = subprocess.run([replay, session_path, "--speed", "max", "--target",
                           "127.0.0.1:%d" % target_port, "--listen", str(free_udp_port())],
                          capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        print("trimbal-replay failed (%d): %s" % (done.returncode, done.stderr.strip()[-500:]))


def thread_cpu_seconds(pid):
    """{(thread id, name): user and system seconds} of every thread of the process."""
    ticks = os.sysconf("SC_CLK_TCK")
    threads = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid), encoding="utf-8") as stat:
                text = stat.read()
        except FileNotFoundError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        threads[(int(tid), name)] = (int(fields[11]) + int(fields[12])) / ticks
    return threads


def process_cpu_seconds(pid):
    """User and system seconds of the whole process, its ended threads' too."""
    with open("/proc/%d/stat" % pid, encoding="utf-8") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class ThreadWatch:
    """Each thread's CPU seconds over a run, read every 100 ms so that a thread that ends during
    the run (the player's timing thread) is counted too."""

    def __init__(self, pid):
        self.pid = pid
        self.first = thread_cpu_seconds(pid)
        self.latest = dict(self.first)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.stopping.wait(0.1):
            self.latest.update(thread_cpu_seconds(self.pid))

    def spent(self):
        self.stopping.set()
        self.thread.join()
        self.latest.update(thread_cpu_seconds(self.pid))
        return {thread: seconds - self.first.get(thread, 0.0)
                for thread, seconds in self.latest.items()}


def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def load_average():
    with open("/proc/loadavg", encoding="ascii") as load:
        return " ".join(load.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("trimbal")
    parser.add_argument("replay")
    parser.add_argument("--packets", type=int, default=300000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--panels", choices=("default", "all"), default="default")
    parser.add_argument("--limit", type=float, default=300,
                        help="seconds a run may take at most (default 300)")
    options = parser.parse_args()

    receiver = TimedReceiver()
    folder = tempfile.mkdtemp(prefix="bench-replay-window-")
    session_path = os.path.join(folder, SESSION_NAME)
    write_session(session_path, session_packets(options.packets), receiver.port)
    window = Window(options.trimbal, session_path, receiver.port, options.panels == "all")
    rates = {"trimbal-replay --speed max": [], "trimbal window, As fast as possible": []}
    print("%d packets (a host's mix into the example desk), %s panels shown, %d rounds, "
          "%s, load average before %s" % (options.packets, options.panels, options.rounds,
                                          time.strftime("%Y-%m-%d %H:%M %Z"), load_average()))
    print("%-38s %9s %9s %9s %6s %8s %11s  %s" % ("sender", "arrived", "seconds", "packets/s",
                                                   "drops", "CPU us", "load", "note"),
          flush=True)
    busiest = {}
    try:
        for _ in range(options.rounds):
            for name in rates:
                receiver.reset()
                load = load_average().split()[0]
                is_replay = name.startswith("trimbal-replay")
                watch = ThreadWatch(window.pid())
                process_before = process_cpu_seconds(window.pid())
                children_before = children_cpu_seconds()
                if is_replay:
                    replay_run(options.replay, session_path, receiver.port)
                else:
                    window.play()
                count, seconds, drops = receiver.wait_for_run(options.packets, options.limit)
                if not is_replay:
                    window.wait_until_stopped()
                spent = watch.spent()
                cpu = (children_cpu_seconds() - children_before if is_replay
                       else process_cpu_seconds(window.pid()) - process_before)
                if not is_replay:
                    for thread, seconds_spent in spent.items():
                        busiest.setdefault(thread, []).append(seconds_spent)
                rate = count / seconds if seconds > 0 else 0.0
                rates[name].append(rate)
                note = "" if count == options.packets and drops == 0 else (
                    "%d of %d packets arrived" % (count, options.packets))
                print("%-38s %9d %9.2f %9.0f %6d %8.2f %5s-%-5s  %s"
                      % (name, count, seconds, rate, drops, 1e6 * cpu / max(1, count), load,
                         load_average().split()[0], note), flush=True)
    finally:
        window.close()
        receiver.close()
        shutil.rmtree(folder, ignore_errors=True)
    print("the window's busiest threads, CPU seconds of each play: " + "; ".join(
        "%s %d: %s" % (name, tid, " ".join("%.2f" % value for value in values))
        for (tid, name), values in sorted(busiest.items(), key=lambda item: -sum(item[1]))[:5]))
    replay_rate = statistics.median(rates["trimbal-replay --speed max"])
    window_rate = statistics.median(rates["trimbal window, As fast as possible"])
    share = window_rate / replay_rate if replay_rate else 0.0
    print("median: trimbal-replay %.0f/s, window %.0f/s: %.0f %% of trimbal-replay's rate "
          "(target at least %.0f %%: %s); load average after %s"
          % (replay_rate, window_rate, 100 * share, 100 * TARGET_SHARE,
             "met" if share >= TARGET_SHARE else "NOT met", load_average()))


if __name__ == "__main__":
    main()
