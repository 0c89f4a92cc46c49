#!/usr/bin/env python3
"""Writes a DfuSe file for the end-to-end scenarios, from the format description:

    make_dfu_file.py OUT.dfu [--image ALT:ADDRESS:DATAFILE]...

Each --image is one target with one element: the bytes of DATAFILE at ADDRESS, for
alternate setting ALT, in the order given. Numbers are all little-endian; the CRC runs
over every byte but its own four and is stored without the final inversion.
"""
import argparse
import struct
import zlib


def target(alternate, address, data):
    name = b"Program flash"
    element = struct.pack("<II", address, len(data)) + data
    prefix = b"Target" + struct.pack("<BI", alternate, 1) + name.ljust(255, b"\0")
    prefix += struct.pack("<II", len(element), 1)
    return prefix + element


def dfuse_file(images):
    body = b"".join(target(*image) for image in images)
    prefix_size = 11
    prefix = b"DfuSe" + struct.pack("<BIB", 1, prefix_size + len(body), len(images))
    suffix = struct.pack("<HHHH", 0x0314, 0x7C31, 0x1D5A, 0x011A) + b"UFD" + bytes([16])
    content = prefix + body + suffix
    crc = (~zlib.crc32(content)) & 0xFFFFFFFF
    return content + struct.pack("<I", crc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--image", action="append", default=[])
    args = parser.parse_args()
    images = []
    for item in args.image:
        alternate, address, path = item.split(":", 2)
        with open(path, "rb") as f:
            images.append((int(alternate, 0), int(address, 0), f.read()))
    with open(args.out, "wb") as f:
        f.write(dfuse_file(images))


if __name__ == "__main__":
    main()
