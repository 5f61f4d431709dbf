#!/usr/bin/env bash
# Shows trimbal with the example DJ desk loaded under Xvfb and writes a screenshot of it.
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

exec xvfb-run -a -s "-screen 0 ${size}x24 -noreset" /usr/bin/python3 - "$root" "$binary" "$output" "$size" <<'PYTHON'
import subprocess
import sys
import time

root, binary, output, size = sys.argv[1:5]
sys.path.insert(0, root + "/tests/e2e")
from desk_driver import Session, Trimbal, xdotool

width, height = (int(v) for v in size.split("x"))
session = Session()
app = None
try:
    session.install_fixtures(root + "/examples/fixtures/dj-desk.json")
    app = Trimbal(session, binary)
    app.resize(width, height)
    app.click("Recargar fixtures", "push button")
    app.wait_for("Vol 11")
    # Park the pointer where it hovers nothing, so that no tooltip or highlight shows.
    xdotool("mousemove", width - 1, height - 1)
    time.sleep(1.0)
    subprocess.run(["import", "-window", "root", output], check=True)
    print("Wrote", output)
    app.close()
finally:
    if app:
        app.kill()
    session.close()
PYTHON
