#!/usr/bin/env python3
# Writes dump-3dat-unit0.mid: the Standard MIDI File of a received dump of three DAT
# frames from unit 0, built from the file format's description (not from our code).
# Block b, byte i of the dump holds (7 i + 31 b) mod 128.
import pathlib
import struct


def vlq(value):
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append((value & 0x7F) | 0x80)
        value >>= 7
    return bytes(reversed(groups))


def sysex_event(delta, frame):
    assert frame[0] == 0xF0 and frame[-1] == 0xF7
    return vlq(delta) + b"\xF0" + vlq(len(frame) - 1) + frame[1:]


def dat(unit, data):
    checksum = (-sum(data)) & 0x7F
    return bytes([0xF0, 0x41, 0x42, unit, 0x20]) + bytes(data) + bytes([checksum, 0xF7])


unit = 0
blocks = [[(7 * i + 31 * b) & 0x7F for i in range(248)] for b in range(3)]
wsf = bytes([0xF0, 0x41, 0x40, unit, 0x20]) + b"MKS-80" + bytes([0x00, 0xF7])
eof = bytes([0xF0, 0x41, 0x45, unit, 0x20, 0xF7])

track = b"\x00\xFF\x51\x03" + (500000).to_bytes(3, "big")
track += sysex_event(0, wsf)
for block in blocks:
    track += sysex_event(192, dat(unit, block))
track += sysex_event(192, eof)
track += b"\x00\xFF\x2F\x00"

smf = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track
pathlib.Path(__file__).with_name("dump-3dat-unit0.mid").write_bytes(smf)
