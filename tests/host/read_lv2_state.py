#!/usr/bin/env python3
"""Prints the parameters and track attributes of the Zembatrix state that an LV2 host
saved in a state.ttl file, one "name value" pair a line.

JUCE stores the plug-in state as MemoryBlock::toBase64Encoding ("<size>.<chars>", six
bits a character, least significant first) of the bytes getStateInformation writes:
"VC2!", a 32-bit length, then the XML document."""

import re
import struct
import sys
import xml.etree.ElementTree as ET

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_decode(text):
    size, _, chars = text.partition(".")
    bits, position = 0, 0
    for ch in chars:
        index = ALPHABET.find(ch)
        if index >= 0:
            bits |= index << position
            position += 6
    return (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


def main(path):
    ttl = open(path, encoding="utf-8").read()
    match = re.search(r'StateString>\s*"([^"]*)"', ttl)
    if not match:
        sys.exit(f"{path}: no Zembatrix state string")
    data = juce_base64_decode(match.group(1))
    if data[:4] != b"VC2!":
        sys.exit(f"{path}: not a Zembatrix state")
    length = struct.unpack("<I", data[4:8])[0]
    root = ET.fromstring(data[8:8 + length].decode("utf-8"))
    for name, value in root.attrib.items():
        print(name, value)
    for param in root.iter("PARAM"):
        print(param.get("id"), param.get("value"))


if __name__ == "__main__":
    main(sys.argv[1])
