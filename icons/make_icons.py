#!/usr/bin/env python3
"""Draws the Dunel logo (a white "D" on a rounded blue square) and writes the icon set.

Run once by hand; the results are committed: icons/icon-<size>.png, icons/icon.ico (the
seven PNG images in one icon file), frontend/dunel-logo.png and frontend/dunel-icon.png.
"""

import math
import struct
import zlib
from pathlib import Path

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
SUPERSAMPLE = 4

TOP_LEFT = (0x2A, 0x7F, 0xE8)
BOTTOM_RIGHT = (0x0E, 0x3A, 0x8A)
LETTER = (0xFF, 0xFF, 0xFF)
ACCENT = (0x3D, 0xD6, 0x96)


def in_rounded_square(x, y, inset=0.04, radius=0.22):
    lo, hi = inset + radius, 1.0 - inset - radius
    dx = max(lo - x, 0.0, x - hi)
    dy = max(lo - y, 0.0, y - hi)
    return dx * dx + dy * dy <= radius * radius


def in_d_shape(x, y, left, top, bottom, bow, centre_x=0.47):
    """A "D": the bar from `left` to `centre_x`, then a half disc of radius `bow`."""
    centre_y = (top + bottom) / 2
    if left <= x <= centre_x and top <= y <= bottom:
        return True
    return x >= centre_x and (x - centre_x) ** 2 + (y - centre_y) ** 2 <= bow * bow


def in_letter(x, y):
    outer = in_d_shape(x, y, 0.25, 0.22, 0.78, 0.28)
    inner = in_d_shape(x, y, 0.38, 0.345, 0.655, 0.155)
    return outer and not inner


def in_accent(x, y):
    # A short underline below the bowl: the ledger line.
    return 0.25 <= x <= 0.54 and 0.815 <= y <= 0.865


def sample(x, y):
    """Colour and opacity of one point of the unit square."""
    if not in_rounded_square(x, y):
        return (0, 0, 0), 0.0
    if in_letter(x, y):
        return LETTER, 1.0
    if in_accent(x, y):
        return ACCENT, 1.0
    t = (x + y) / 2
    return tuple(a + (b - a) * t for a, b in zip(TOP_LEFT, BOTTOM_RIGHT)), 1.0


def render(size):
    """RGBA rows of the logo at `size` pixels, each pixel averaged over a grid of samples."""
    rows = []
    step = 1.0 / (size * SUPERSAMPLE)
    for py in range(size):
        row = bytearray()
        for px in range(size):
            red = green = blue = alpha = 0.0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    x = (px * SUPERSAMPLE + sx + 0.5) * step
                    y = (py * SUPERSAMPLE + sy + 0.5) * step
                    colour, opacity = sample(x, y)
                    red += colour[0] * opacity
                    green += colour[1] * opacity
                    blue += colour[2] * opacity
                    alpha += opacity
            if alpha == 0:
                row += bytes(4)
                continue
            # Straight (not premultiplied) alpha, as PNG stores it.
            row += bytes(round(c / alpha) for c in (red, green, blue))
            row.append(round(255 * alpha / SUPERSAMPLE**2))
        rows.append(bytes(row))
    return rows


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + row for row in render(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An icon file whose images are PNG streams, smallest first."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        dimension = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(image),
                               offset + len(data))
        data += image
    return directory + entries + data


def main():
    icons = Path(__file__).resolve().parent
    frontend = icons.parent / "frontend"
    images = [(size, png(size)) for size in ICON_SIZES]
    for size, image in images:
        (icons / f"icon-{size}.png").write_bytes(image)
    (icons / "icon.ico").write_bytes(ico(images))
    (frontend / "dunel-logo.png").write_bytes(dict(images)[256])
    (frontend / "dunel-icon.png").write_bytes(dict(images)[64])


if __name__ == "__main__":
    main()
