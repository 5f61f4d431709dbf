#!/usr/bin/env bash
# Shows trimbal under Xvfb with the example DJ desk loaded, listening on UDP 9000 and fed a
# pattern of channel values that the status swatch and the channel monitor show, and the values
# its labels, LEDs and meters show, and writes a screenshot of it.
# Usage: tools/screenshot.sh [OUTPUT.png] [WIDTHxHEIGHT]   (defaults: docs/screenshot.png 1400x900)
# TRIMBAL selects the binary (default build/bin/trimbal). Needs xvfb, xdotool, imagemagick,
# dbus-daemon, at-spi2-core and python3-dbus (tools/deps.sh installs them).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
output="$(realpath -m "${1:-$root/docs/screenshot.png}")"
size="${2:-1400x900}"
binary="$(realpath -m "${TRIMBAL:-$root/build/bin/trimbal}")"
[ -x "$binary" ] || { echo "No trimbal binary at $binary (build it, or set TRIMBAL)" >&2; exit 1; }
[[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || { echo "Size must read WIDTHxHEIGHT, not '$size'" >&2; exit 1; }

# The screen is at least 1400 x 900, so that the window is set up at a size where every control
# is in view; it is then shrunk to the size asked for, and the shot cropped to it.
exec xvfb-run -a -s "-screen 0 1400x900x24 -noreset" /usr/bin/python3 -B - "$root" "$binary" "$output" "$size" <<'PYTHON'
import math
import socket
import subprocess
import sys
import time

root, binary, output, size = sys.argv[1:5]
sys.path.insert(0, root + "/tests/e2e")
from desk_driver import Session, Trimbal, xdotool
from osc_datagrams import channel_message, float32, osc_message, osc_string


def channel_pattern():
    """An orange swatch, then two crossing waves over the monitor's 64 x 8 grid."""
    values = {1: 255, 2: 140, 3: 0}
    for channel in range(4, 513):
        column, row = (channel - 1) % 64, (channel - 1) // 64
        wave = math.sin(column / 64 * 2 * math.pi * 2 + row * 0.7) * math.cos(row / 8 * math.pi)
        values[channel] = round(127.5 + 127.5 * wave)
    return values

width, height = (int(v) for v in size.split("x"))
session = Session()
app = None
try:
    session.install_fixtures(root + "/examples/fixtures/dj-desk.json")
    app = Trimbal(session, binary)
    app.resize(1400, 900)
    app.click("Recargar fixtures", "push button")
    app.wait_for("Vol 11")
    for toggle in ("Estado", "Monitor", "Puerto / Device"):
        app.click(toggle, "check box")
    app.click("Start", "push button")
    app.wait_for("Listening OSC on UDP 9000", "label")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        for channel, value in channel_pattern().items():
            sender.sendto(channel_message(0, channel, value), ("127.0.0.1", 9000))
        for shown in (osc_message("/deck1/position", "s", osc_string("2:41.3 / 6:05.0")),
                      osc_message("/deck1/playing", "T"),
                      osc_message("/deck1/vu", "f", float32(0.72)),
                      osc_message("/deck2/vu", "f", float32(0.35))):
            sender.sendto(shown, ("127.0.0.1", 9000))
    app.wait_for("R 255  G 140  B 0", "label")
    app.wait_for("VU 2 35")
    app.resize(width, height)
    # Park the pointer where it hovers nothing, so that no tooltip or highlight shows.
    xdotool("mousemove", 1399, 899)
    time.sleep(1.0)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+0+0" % (width, height),
                    "+repage", output], check=True)
    print("Wrote", output)
    app.close()
finally:
    if app:
        app.kill()
    session.close()
PYTHON
