#!/usr/bin/env python3
"""Draws the program's artwork and writes it beside this script.

    KV73Update.ico  icon group 128: a yellow arrow pointing up and to the right,
                    32x32 and 16x16, 256 colours, transparent around the arrow
    Logo.bmp        bitmap 139: the product logo, 50x50, 24 bits per pixel: a
                    rounded yellow square with a black border, red radio arcs and
                    "KV7.3"; pure white outside the rounded corners (the dialog
                    flood-fills that white with its own background colour)

Only the standard library is used, and the output is the same on every run, so
the generated files are committed and builds need no Python.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
YELLOW = (255, 214, 0)
DARK_YELLOW = (176, 136, 0)
RED = (208, 0, 0)


# ---------------------------------------------------------------- the logo

# 3x5 glyphs for the module name.
GLYPHS = {
    "K": ["X.X", "X.X", "XX.", "X.X", "X.X"],
    "V": ["X.X", "X.X", "X.X", "X.X", ".X."],
    "7": ["XXX", "..X", ".X.", ".X.", ".X."],
    ".": [".", ".", ".", ".", "X"],
    "3": ["XXX", "..X", ".XX", "..X", "XXX"],
}


def rounded_square_inside(x, y, size, radius):
    """True when pixel (x, y) lies inside a size x size square with rounded corners."""
    cx = min(max(x + 0.5, radius), size - radius)
    cy = min(max(y + 0.5, radius), size - radius)
    return (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= radius * radius


def draw_logo():
    size = 50
    radius = 10.0
    border = 2.0
    img = [[WHITE for _ in range(size)] for _ in range(size)]
    for y in range(size):
        for x in range(size):
            if rounded_square_inside(x, y, size, radius):
                inner = (border <= x < size - border and border <= y < size - border
                         and rounded_square_inside(x - border, y - border, size - 2 * border, radius - border))
                img[y][x] = YELLOW if inner else BLACK

    # Radio waves: three arcs opening up and to the right from a small mast.
    ox, oy = 12.0, 27.0
    for y in range(size):
        for x in range(size):
            dx, dy = x + 0.5 - ox, oy - (y + 0.5)
            r = math.hypot(dx, dy)
            if r <= 2.2:
                img[y][x] = RED
                continue
            angle = math.degrees(math.atan2(dy, dx))
            if not (-5.0 <= angle <= 95.0):
                continue
            for ring in (7.0, 12.0, 17.0):
                if abs(r - ring) <= 1.1:
                    img[y][x] = RED

    # "KV7.3" in black, each glyph pixel drawn as 2x2.
    text = "KV7.3"
    scale = 2
    width = sum(len(GLYPHS[c][0]) * scale for c in text) + (len(text) - 1) * scale
    left = (size - width) // 2
    top = 34
    for c in text:
        glyph = GLYPHS[c]
        for gy, row in enumerate(glyph):
            for gx, cell in enumerate(row):
                if cell == "X":
                    for sy in range(scale):
                        for sx in range(scale):
                            img[top + gy * scale + sy][left + gx * scale + sx] = BLACK
        left += (len(glyph[0]) + 1) * scale
    return img


def bmp24(img):
    height, width = len(img), len(img[0])
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(img):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        pixels += line
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    offset = 14 + len(header)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + header + pixels


# ---------------------------------------------------------------- the icon

PALETTE = [BLACK, YELLOW, DARK_YELLOW] + [(0, 0, 0)] * 253
TRANSPARENT, OUTLINE, FILL, SHADE = -1, 0, 1, 2


def arrow_inside(px, py, size):
    """The arrow in a size x size box: tail at the lower left, tip at the upper right."""
    s = size / 32.0
    c = size / 2.0
    # Axis u along the arrow (towards the upper right), v across it.
    u = ((px - c) - (py - c)) / math.sqrt(2) / s
    v = ((px - c) + (py - c)) / math.sqrt(2) / s
    if -15.0 <= u <= 2.0 and abs(v) <= 3.6:
        return True
    return 2.0 <= u <= 15.5 and abs(v) <= (15.5 - u) * 0.72


def draw_icon(size):
    cells = [[TRANSPARENT] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            if arrow_inside(x + 0.5, y + 0.5, size):
                # The half below the arrow's axis is shaded.
                below = (x + 0.5) + (y + 0.5) > size + 1.0
                cells[y][x] = SHADE if below else FILL
    # A one-pixel black outline around the arrow.
    for y in range(size):
        for x in range(size):
            if cells[y][x] != TRANSPARENT:
                continue
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                nx, ny = x + dx, y + dy
                if 0 <= nx < size and 0 <= ny < size and cells[ny][nx] in (FILL, SHADE):
                    cells[y][x] = OUTLINE
                    break
    return cells


def icon_image(cells):
    size = len(cells)
    xor_stride = (size + 3) & ~3
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(cells):  # bottom-up
        line = bytes(0 if c == TRANSPARENT else c for c in row)
        xor += line + b"\0" * (xor_stride - size)
        bits = bytearray(and_stride)
        for x, c in enumerate(row):
            if c == TRANSPARENT:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, len(xor) + len(mask), 0, 0, 0, 0)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    return header + palette + xor + mask


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, blob in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 8, len(blob), offset + len(data))
        data += blob
    return out + data


def main():
    with open(os.path.join(HERE, "Logo.bmp"), "wb") as f:
        f.write(bmp24(draw_logo()))
    images = [(size, icon_image(draw_icon(size))) for size in (32, 16)]
    with open(os.path.join(HERE, "KV73Update.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
