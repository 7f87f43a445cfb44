#!/usr/bin/env python3
"""Draws the application icon into an .ico file: a blue disc with a white "V".

The same drawing as the window icon of the Qt build, made at each size Windows asks for (the
small and large icon at 96, 120, 144 and 192 DPI, and 256 for the shell), anti-aliased by
sampling each pixel on a grid. Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
BLUE = (28, 151, 214)
WHITE = (255, 255, 255)
# In units of a 64-pixel square: the disc, and the stroke through three points.
DISC_CENTRE, DISC_RADIUS = (32.0, 32.0), 30.0
STROKE = ((18.0, 18.0), (32.0, 46.0), (46.0, 18.0))
STROKE_HALF_WIDTH = 3.5


def segment_distance2(p, a, b):
    ax, ay = a
    dx, dy = b[0] - ax, b[1] - ay
    t = ((p[0] - ax) * dx + (p[1] - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    ex, ey = p[0] - (ax + t * dx), p[1] - (ay + t * dy)
    return ex * ex + ey * ey


def render(size):
    """Rows of (r, g, b, a) from the top, straight (not premultiplied) alpha."""
    grid = 4 if size >= 64 else 6
    scale = 64.0 / size
    segments = list(zip(STROKE, STROKE[1:]))
    half2 = STROKE_HALF_WIDTH * STROKE_HALF_WIDTH
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            disc = stroke = 0
            for sy in range(grid):
                for sx in range(grid):
                    p = ((x + (sx + 0.5) / grid) * scale, (y + (sy + 0.5) / grid) * scale)
                    dx, dy = p[0] - DISC_CENTRE[0], p[1] - DISC_CENTRE[1]
                    if dx * dx + dy * dy > DISC_RADIUS * DISC_RADIUS:
                        continue
                    disc += 1
                    if any(segment_distance2(p, a, b) <= half2 for a, b in segments):
                        stroke += 1
            if disc == 0:
                row.append((0, 0, 0, 0))
                continue
            w = stroke / disc
            colour = tuple(round(BLUE[i] * (1 - w) + WHITE[i] * w) for i in range(3))
            row.append(colour + (round(255 * disc / (grid * grid)),))
        rows.append(row)
    return rows


def bmp_entry(rows):
    """A 32-bit DIB with its AND mask, bottom-up, as an icon entry holds it."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def png_entry(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + b"".join(bytes(px) for px in row) for row in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    images = [(s, png_entry(render(s)) if s >= 256 else bmp_entry(render(s))) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
