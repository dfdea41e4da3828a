#!/usr/bin/env python3
"""ico2png.py ICO SIZE PNG: writes the SIZE x SIZE image of the icon file ICO as PNG.

The Linux package's menu icon is the Windows program's own (resources/KV73Update.ico,
drawn by make_art.py): its palette images with their transparency mask, read here
with the standard library only, so the build needs no image tools.
"""
import struct
import sys
import zlib


def read_icon(data, size):
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        sys.exit("not an icon file")
    for i in range(count):
        w, h, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        if (w or 256) == size and (h or 256) == size:
            return data[offset:offset + length]
    sys.exit("the icon has no %dx%d image" % (size, size))


def decode(dib, size):
    header, width, height2, _, bits, compression = struct.unpack_from("<IiiHHI", dib, 0)
    if width != size or height2 != 2 * size or compression != 0 or bits not in (4, 8):
        sys.exit("unsupported icon image (%d bits, compression %d)" % (bits, compression))
    colours = 1 << bits
    palette = [struct.unpack_from("<BBBB", dib, header + 4 * i)[:3] for i in range(colours)]
    xor_at = header + 4 * colours
    xor_stride = ((size * bits + 31) // 32) * 4
    and_at = xor_at + xor_stride * size
    and_stride = ((size + 31) // 32) * 4
    rows = []
    for y in range(size):
        src = size - 1 - y  # stored bottom-up
        row = bytearray()
        for x in range(size):
            if bits == 8:
                index = dib[xor_at + src * xor_stride + x]
            else:
                byte = dib[xor_at + src * xor_stride + x // 2]
                index = byte >> 4 if x % 2 == 0 else byte & 15
            b, g, r = palette[index]
            transparent = dib[and_at + src * and_stride + x // 8] & (0x80 >> (x % 8))
            row += bytes((r, g, b, 0 if transparent else 255))
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, payload):
        return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, size, target = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(source, "rb") as f:
        data = f.read()
    rows = decode(read_icon(data, size), size)
    with open(target, "wb") as f:
        f.write(png(rows, size))


if __name__ == "__main__":
    main()
