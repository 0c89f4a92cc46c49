#!/usr/bin/env python3
"""Draws the program icon: a chip on a dark-green tile with a white arrow loading into it.

Writes an .ico holding 16x16, 32x32 and 48x48 images of 8 bits per pixel (256-colour
palette, BMP form with an AND mask), as icon group 101 expects.
"""
import struct
import sys

PALETTE = [
    (0, 0, 0),        # 0 transparent (masked)
    (255, 255, 255),  # 1 white
    (0, 127, 0),      # 2 dark green
    (0, 90, 0),       # 3 darker green (tile edge)
    (40, 40, 48),     # 4 chip body
    (200, 200, 200),  # 5 chip pins
]


def draw(size):
    """Returns rows (top first) of palette indices; index 0 outside the tile is transparent."""
    s = size / 48.0
    pixels = [[0] * size for _ in range(size)]

    def fill(x0, y0, x1, y1, colour):
        for y in range(max(0, int(y0 * s)), min(size, int(round(y1 * s)))):
            for x in range(max(0, int(x0 * s)), min(size, int(round(x1 * s)))):
                pixels[y][x] = colour

    fill(2, 2, 46, 46, 3)
    fill(4, 4, 44, 44, 2)
    # chip with pins at the bottom of the tile
    fill(14, 26, 34, 42, 4)
    for px in (16, 21, 26, 31):
        fill(px, 23, px + 2, 26, 5)
        fill(px, 42, px + 2, 45, 5)
    # arrow into the chip
    fill(21, 6, 27, 16, 1)
    for row in range(8):
        fill(14 + row, 16 + row, 34 - row, 17 + row, 1)
    return pixels


def image(size):
    rows = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    palette += b"\0\0\0\0" * (256 - len(PALETTE))
    xor_stride = (size + 3) & ~3
    and_stride = ((size + 31) // 32) * 4
    xor = b""
    mask = b""
    for row in reversed(rows):  # bottom-up
        xor += bytes(row) + b"\0" * (xor_stride - size)
        bits = bytearray(and_stride)
        for x, value in enumerate(row):
            if value == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + palette + xor + mask


def main(path):
    sizes = (16, 32, 48)
    images = [image(n) for n in sizes]
    offset = 6 + 16 * len(sizes)
    out = struct.pack("<HHH", 0, 1, len(sizes))
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 8, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
