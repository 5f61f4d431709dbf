"""OSC datagrams built by hand, byte for byte, to compare with or to feed to trimbal."""

import struct


def osc_string(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def osc_message(address, tags, payload=b""):
    return osc_string(address) + osc_string("," + tags) + payload


def float32(value):
    return struct.pack(">f", value)


def channel_message(universe, channel, value):
    """The `/osc/channel ,iii` message that the emulation listens for."""
    return osc_message("/osc/channel", "iii", struct.pack(">iii", universe, channel, value))
