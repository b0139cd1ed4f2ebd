#!/usr/bin/env python3
"""Turns an X window dump (`xwd -root`, true colour, 24 or 32 bits a pixel) into a PNG.

    xwd2png.py DUMP|- OUT.png

Standard library only, so that a screenshot needs nothing beyond xwd (x11-apps).
"""

import struct
import sys
import zlib


def shift_of(mask):
    return (mask & -mask).bit_length() - 1


def to_png(dump):
    (header_size, _version, _format, _depth, width, height, _xoffset, byte_order, _unit,
     _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask,
     _bits_per_rgb, _entries, ncolors) = struct.unpack(">20I", dump[:80])
    if bits_per_pixel not in (24, 32):
        raise ValueError("%d bits a pixel: only true colour dumps are read" % bits_per_pixel)
    pixels = dump[header_size + ncolors * 12:]
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"
    shifts = (shift_of(red_mask), shift_of(green_mask), shift_of(blue_mask))
    fast = step == 4 and byte_order == 0 and (red_mask, green_mask, blue_mask) == (0xFF0000, 0xFF00, 0xFF)
    rows = bytearray()
    for y in range(height):
        row = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        rows.append(0)  # filter: none
        if fast:  # B, G, R, X in memory
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
            rows += rgb
            continue
        for x in range(width):
            v = int.from_bytes(row[x * step:(x + 1) * step], order)
            rows += bytes(((v & red_mask) >> shifts[0], (v & green_mask) >> shifts[1],
                           (v & blue_mask) >> shifts[2]))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: xwd2png.py DUMP|- OUT.png\n")
        return 2
    dump = sys.stdin.buffer.read() if sys.argv[1] == "-" else open(sys.argv[1], "rb").read()
    png = to_png(dump)
    with open(sys.argv[2], "wb") as f:
        f.write(png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
