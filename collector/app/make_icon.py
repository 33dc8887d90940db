#!/usr/bin/env python3
"""Draws the collector's icon and writes it as a Windows .ico file: make_icon.py OUTPUT.

A dark rounded square in the window's background colour with a gold ring open to the right
(the C of CORVANTIS) and a light-blue point in its middle, at 16, 24, 32, 48 and 64 pixels.
The drawing is computed, so the same script always writes the same bytes."""
import math
import struct
import sys

BACKGROUND = (16, 26, 38)
GOLD = (229, 199, 135)
BLUE = (152, 218, 242)
SIZES = (16, 24, 32, 48, 64)
SAMPLES = 4  # per axis, for smooth edges


def shade(x, y):
    """Colour and coverage of one point of the unit square (0..1 on both axes)."""
    cx, cy = x - 0.5, y - 0.5
    # Rounded square: corner radius 0.18.
    r = 0.18
    qx, qy = max(abs(cx) - (0.5 - r), 0.0), max(abs(cy) - (0.5 - r), 0.0)
    if math.hypot(qx, qy) > r:
        return None
    d = math.hypot(cx, cy)
    if d < 0.09:
        return BLUE
    angle = math.degrees(math.atan2(-cy, cx))
    if 0.22 < d < 0.36 and not (-40.0 < angle < 40.0):
        return GOLD
    return BACKGROUND


def pixels(size):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = shade((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if c is None:
                        continue
                    covered += 1
                    for i in range(3):
                        acc[i] += c[i]
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                alpha = round(255 * covered / (SAMPLES * SAMPLES))
                row.append(tuple(round(v / covered) for v in acc) + (alpha,))
        rows.append(row)
    return rows


def image(size):
    """One icon image: a 32-bit BITMAPINFOHEADER image, bottom-up, with an empty AND mask."""
    rows = pixels(size)
    xor = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + bytes(xor) + mask


def main():
    images = [image(s) for s in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
