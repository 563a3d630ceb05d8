#!/usr/bin/env python3
"""Reads or edits the Zembatrix state that a host saved.

    plugin_state.py read FILE                 prints "name value" lines: the root
                                              attributes, then the parameters
    plugin_state.py set FILE NAME=VALUE...    sets root attributes in place

FILE is an LV2 state.ttl, an Ardour session file holding a VST3 chunk, or the
stand-alone app's settings file.

The plug-in's bytes are "VC2!", the 32-bit length of the XML document, the document and
a zero byte (and, in VST3, JUCE's private data after it, which is kept as it is).
- LV2: JUCE writes them as MemoryBlock::toBase64Encoding, "<size>.<chars>", six bits a
  character, least significant first, in the StateString property.
- The stand-alone app: the same encoding, in the filterState value of its settings.
- VST3 in Ardour: standard base64 of a preset stream: "VST3", version, class id, the
  offset of a chunk list, the chunks, and the list ("List", count, then id, offset and
  size of each chunk). The component state is the "Comp" chunk."""

import base64
import re
import struct
import sys
import xml.etree.ElementTree as ET

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
LV2_STATE = re.compile(r'(StateString>\s*")([^"]*)(")|(name="filterState" val=")([^"]*)(")')
VST3_CHUNK = re.compile(r"(<chunk>)([^<]*)(</chunk>)")


def juce_base64_decode(text):
    size, _, chars = text.partition(".")
    bits, position = 0, 0
    for ch in chars:
        index = ALPHABET.find(ch)
        if index >= 0:
            bits |= index << position
            position += 6
    return (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


def juce_base64_encode(data):
    bits = int.from_bytes(data, "little")
    chars = "".join(ALPHABET[(bits >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6))
    return f"{len(data)}.{chars}"


def split_plugin_bytes(data):
    """(root element, bytes after the document)"""
    if data[:4] != b"VC2!":
        sys.exit("not a Zembatrix state")
    length = struct.unpack("<I", data[4:8])[0]
    return ET.fromstring(data[8:8 + length].decode("utf-8")), data[8 + length + 1:]


def join_plugin_bytes(root, rest):
    document = b'<?xml version="1.0" encoding="UTF-8"?>\n\n' + ET.tostring(root, encoding="utf-8")
    return b"VC2!" + struct.pack("<I", len(document)) + document + b"\0" + rest


def vst3_chunks(stream):
    if stream[:4] != b"VST3":
        sys.exit("not a VST3 preset stream")
    list_at = struct.unpack("<q", stream[40:48])[0]
    count = struct.unpack("<i", stream[list_at + 4:list_at + 8])[0]
    chunks = []
    for i in range(count):
        entry = list_at + 8 + 20 * i
        offset, size = struct.unpack("<qq", stream[entry + 4:entry + 20])
        chunks.append((stream[entry:entry + 4], stream[offset:offset + size]))
    return stream[:40], chunks


def vst3_stream(header, chunks):
    body, entries, offset = b"", b"", 48
    for name, data in chunks:
        entries += name + struct.pack("<qq", offset, len(data))
        body += data
        offset += len(data)
    return header + struct.pack("<q", offset) + body + b"List" + struct.pack("<i", len(chunks)) + entries


class StateFile:
    def __init__(self, path):
        self.path = path
        self.text = open(path, encoding="utf-8").read()
        self.lv2 = LV2_STATE.search(self.text)
        self.vst3 = None if self.lv2 else VST3_CHUNK.search(self.text)
        self.group = 2
        if self.lv2:
            self.group = 2 if self.lv2.group(2) is not None else 5
            data = juce_base64_decode(self.lv2.group(self.group))
        elif self.vst3:
            self.header, self.chunks = vst3_chunks(base64.b64decode(self.vst3.group(2)))
            data = dict(self.chunks)[b"Comp"]
        else:
            sys.exit(f"{path}: no plug-in state found")
        self.root, self.rest = split_plugin_bytes(data)

    def save(self):
        data = join_plugin_bytes(self.root, self.rest)
        if self.lv2:
            match, encoded = self.lv2, juce_base64_encode(data)
        else:
            chunks = [(name, data if name == b"Comp" else chunk) for name, chunk in self.chunks]
            match, encoded = self.vst3, base64.b64encode(vst3_stream(self.header, chunks)).decode("ascii")
        self.text = self.text[:match.start(self.group)] + encoded + self.text[match.end(self.group):]
        with open(self.path, "w", encoding="utf-8") as out:
            out.write(self.text)


def main(args):
    if len(args) < 2 or args[0] not in ("read", "set"):
        sys.exit(__doc__)
    state = StateFile(args[1])
    if args[0] == "read":
        for name, value in state.root.attrib.items():
            print(name, value)
        for param in state.root.iter("PARAM"):
            print(param.get("id"), param.get("value"))
        return
    for assignment in args[2:]:
        name, _, value = assignment.partition("=")
        state.root.set(name, value)
    state.save()


if __name__ == "__main__":
    main(sys.argv[1:])
