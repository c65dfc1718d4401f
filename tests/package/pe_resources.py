#!/usr/bin/env python3
"""Prints the version record and the application manifest that a Windows program carries as resources, read
from the file itself: one "NAME=VALUE" line per string of the version record, "FixedFileVersion=A.B.C.D" and
"FixedProductVersion=A.B.C.D" from its fixed part, then the manifest's text after a line "manifest:".
Exits with 1 and one line on standard error when the file is no PE program or carries neither.

Usage: tests/package/pe_resources.py PROGRAM.exe
"""
import struct
import sys

RT_VERSION = 16
RT_MANIFEST = 24


def sections(data):
    pe, = struct.unpack_from("<I", data, 0x3C)
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE program")
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    found = []
    for i in range(count):
        _, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        found.append((rva, max(vsize, raw_size), raw))
    return resource_rva, resource_size, found


def file_offset(found, rva):
    for start, size, raw in found:
        if start <= rva < start + size:
            return raw + rva - start
    raise ValueError("address 0x%x outside every section" % rva)


def resources(data):
    """{type id: bytes of its first resource}."""
    resource_rva, resource_size, found = sections(data)
    if resource_size == 0:
        return {}
    base = file_offset(found, resource_rva)

    def entries(at):
        named, ids = struct.unpack_from("<HH", data, base + at + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            yield name, target

    def first_leaf(target):
        while target & 0x80000000:
            target = next(entries(target & 0x7FFFFFFF))[1]
        rva, size = struct.unpack_from("<II", data, base + target)
        at = file_offset(found, rva)
        return data[at:at + size]

    return {name: first_leaf(target) for name, target in entries(0) if not name & 0x80000000}


def version_strings(block, out, depth=0):
    """Walks one VS_VERSIONINFO node and its children; strings and the fixed part go into `out`."""
    length, value_length, kind = struct.unpack_from("<HHH", block, 0)
    end = block.find(b"\0\0", 6)
    while end % 2:
        end = block.find(b"\0\0", end + 1)
    key = block[6:end].decode("utf-16-le")
    at = (end + 2 + 3) & ~3
    if depth == 0 and value_length >= 52:
        signature, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", block, at)
        if signature == 0xFEEF04BD:
            out["FixedFileVersion"] = "%d.%d.%d.%d" % (fms >> 16, fms & 0xFFFF, fls >> 16, fls & 0xFFFF)
            out["FixedProductVersion"] = "%d.%d.%d.%d" % (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF)
    if depth == 3:
        # A string: its value is value_length UTF-16 characters, the last of them the terminating zero.
        text = block[at:at + 2 * value_length].decode("utf-16-le").rstrip("\0")
        out[key] = text
        return
    at += value_length if kind == 0 else 2 * value_length
    at = (at + 3) & ~3
    while at < length:
        child_length, = struct.unpack_from("<H", block, at)
        if child_length == 0:
            break
        if depth == 0 and not block[at + 6:].startswith("StringFileInfo".encode("utf-16-le")):
            at = (at + child_length + 3) & ~3  # VarFileInfo: the translation only
            continue
        version_strings(block[at:at + child_length], out, depth + 1)
        at = (at + child_length + 3) & ~3


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: pe_resources.py PROGRAM.exe\n")
        return 2
    try:
        with open(argv[1], "rb") as f:
            data = f.read()
        found = resources(data)
    except (OSError, ValueError, struct.error) as e:
        sys.stderr.write("%s: %s\n" % (argv[1], e))
        return 1
    if RT_VERSION not in found and RT_MANIFEST not in found:
        sys.stderr.write("%s: no version record and no manifest\n" % argv[1])
        return 1
    if RT_VERSION in found:
        strings = {}
        version_strings(found[RT_VERSION], strings)
        for key, value in strings.items():
            print("%s=%s" % (key, value))
    if RT_MANIFEST in found:
        print("manifest:")
        sys.stdout.write(found[RT_MANIFEST].decode("utf-8", errors="replace"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
