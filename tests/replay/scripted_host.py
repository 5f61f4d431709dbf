"""A small stand-in for the DJ host: answers `/deck1/play ,f V` with the levels of three
channels of universe 0 and with `/deck1/playing ,i`, sent to the reply port on loopback.

Usage: scripted_host.py REPLY_PORT [--level CHANNEL=VALUE ...]
It binds a free port of its own, prints "ready PORT" and serves until stdin closes.
"""

import os
import select
import socket
import struct
import sys

# The OSC datagrams built by hand that the end-to-end tests of the window use too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from osc_datagrams import channel_message, osc_message, osc_string  # noqa: E402


def read_play_value(packet):
    """The float of a `/deck1/play ,f` message, or None for anything else."""
    prefix = osc_string("/deck1/play") + osc_string(",f")
    if packet.startswith(prefix) and len(packet) == len(prefix) + 4:
        return struct.unpack(">f", packet[len(prefix):])[0]
    return None


def answers(value, levels):
    on = value >= 0.5
    result = []
    for channel, level in sorted(levels.items()):
        result.append(channel_message(0, channel, level if on else 0))
    result.append(osc_message("/deck1/playing", "i", struct.pack(">i", int(on))))
    return result


def main():
    reply_port = int(sys.argv[1])
    levels = {1: 255, 2: 128, 3: 64}
    for setting in sys.argv[2:]:
        if setting == "--level":
            continue
        channel, level = setting.split("=")
        levels[int(channel)] = int(level)

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print("ready", sock.getsockname()[1], flush=True)
    while True:
        readable, _, _ = select.select([sock, sys.stdin], [], [])
        if sys.stdin in readable and not sys.stdin.readline():
            return
        if sock in readable:
            packet, _ = sock.recvfrom(65536)
            value = read_play_value(packet)
            if value is not None:
                for answer in answers(value, levels):
                    sock.sendto(answer, ("127.0.0.1", reply_port))


if __name__ == "__main__":
    main()
