#!/usr/bin/env python3
"""Reads the version resource of a Windows program (a PE file) and checks it against the
version the build was given: the fixed file and product versions, and the strings Explorer
shows (ProductName, FileDescription, FileVersion, ProductVersion).

  version_resource.py EXE VERSION     status 0 passed, 1 failed, 77 not run (no mingw-w64 here)
"""

import pathlib
import shutil
import struct
import sys

RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD


def sections(data):
    """The PE's section table: (virtual address, virtual size, file offset) each."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], \
        struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    found = []
    for i in range(count):
        size, address, _, offset = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        found.append((address, size, offset))
    return found, resource_rva, resource_size


def to_offset(found, rva):
    for address, size, offset in found:
        if address <= rva < address + size:
            return rva - address + offset
    raise ValueError(f"RVA {rva:#x} is in no section")


def version_block(data):
    """The bytes of the first RT_VERSION resource, or None."""
    found, rva, size = sections(data)
    if rva == 0 or size == 0:
        return None
    base = to_offset(found, rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            yield struct.unpack_from("<II", data, base + directory + 16 + 8 * i)

    def first_leaf(offset):
        while offset & 0x80000000:
            offset = next(iter(entries(offset & 0x7FFFFFFF)))[1]
        data_rva, data_size = struct.unpack_from("<II", data, base + offset)
        start = to_offset(found, data_rva)
        return data[start:start + data_size]

    for name, offset in entries(0):
        if name == RT_VERSION:
            return first_leaf(offset)
    return None


def parse_block(block, at=0):
    """One node of a version resource: (key, value, children, end). Text values as str."""
    length, value_length, kind = struct.unpack_from("<HHH", block, at)
    end = at + length
    key_end = at + 6
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[at + 6:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    if kind == 1:  # text, its length in characters with the terminating zero
        raw = block[position:position + 2 * value_length]
        value = raw.decode("utf-16-le").rstrip("\0")
        position += 2 * value_length
    else:
        value = block[position:position + value_length]
        position += value_length
    position = (position + 3) & ~3
    children = []
    while position < end:
        child = parse_block(block, position)
        children.append(child[:3])
        position = (child[3] + 3) & ~3
    return key, value, children, end


def read(exe):
    """The fixed versions (four numbers each) and the strings of the version resource."""
    block = version_block(pathlib.Path(exe).read_bytes())
    if block is None:
        return None
    key, fixed, children, _ = parse_block(block)
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or \
            struct.unpack_from("<I", fixed, 0)[0] != FIXED_SIGNATURE:
        raise ValueError("no VS_VERSION_INFO with its fixed part")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", fixed, 8)
    numbers = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)  # noqa: E731
    strings = {}
    for name, _, tables in children:
        if name == "StringFileInfo":
            for _, _, entries in tables:
                strings.update({k: v for k, v, _ in entries})
    return numbers(file_ms, file_ls), numbers(product_ms, product_ls), strings


def main():
    exe, version = sys.argv[1], sys.argv[2]
    if shutil.which("x86_64-w64-mingw32-g++") is None:
        print("mingw-w64 is not installed (Debian package g++-mingw-w64-x86-64): not run")
        return 77
    if not pathlib.Path(exe).exists():
        print(f"{exe} is missing: ./build.sh builds it")
        return 1
    resource = read(exe)
    if resource is None:
        print(f"{exe} has no version resource")
        return 1
    file_version, product_version, strings = resource
    print(f"file version {file_version}, product version {product_version}")
    for key, value in sorted(strings.items()):
        print(f"{key}: {value}")
    numbers = tuple(int(part) for part in version.split(".")) + (0,) * (4 - len(version.split(".")))
    failures = []
    if file_version != numbers or product_version != numbers:
        failures.append(f"the fixed versions are not {numbers}")
    # Each program names itself; its description says what it is for (the window adds so).
    expected = {"ProductName": "tolvek", "FileVersion": version, "ProductVersion": version,
                "OriginalFilename": pathlib.Path(exe).name}
    if not strings.get("FileDescription", "").startswith("Wysyłanie bazy nazw i stawek do kasy"):
        failures.append(f"FileDescription is {strings.get('FileDescription')!r}")
    for key, value in expected.items():
        if strings.get(key) != value:
            failures.append(f"{key} is {strings.get(key)!r}, expected {value!r}")
    for failure in failures:
        print("- " + failure)
    print("FAILED" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
