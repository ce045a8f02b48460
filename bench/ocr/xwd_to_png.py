#!/usr/bin/python3
"""Converts a 24- or 32-bit TrueColor XWD dump (as `xwd -root` writes it) to
an RGB PNG, cropped to WIDTHxHEIGHT+X+Y when a geometry is given.

Usage: xwd_to_png.py INPUT.xwd OUTPUT.png [WIDTHxHEIGHT+X+Y]
"""
import re
import struct
import sys
import zlib


def read_xwd(data):
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    if version != 7:
        raise SystemExit("not an XWD version 7 file")
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if bits_per_pixel != 32:
        raise SystemExit("only 32 bits per pixel is supported, found %d" % bits_per_pixel)
    offset = header_size + ncolors * 12
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    endian = "<" if byte_order == 0 else ">"
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * 4]
        pixels = struct.unpack(endian + "%dI" % width, line)
        row = bytearray(width * 3)
        for x, p in enumerate(pixels):
            row[3 * x] = (p & masks[0]) >> shifts[0]
            row[3 * x + 1] = (p & masks[1]) >> shifts[1]
            row[3 * x + 2] = (p & masks[2]) >> shifts[2]
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + r for r in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    with open(sys.argv[1], "rb") as f:
        width, height, rows = read_xwd(f.read())
    if len(sys.argv) == 4:
        m = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", sys.argv[3])
        if not m:
            raise SystemExit("geometry must look like 1568x980+0+0")
        w, h, x, y = map(int, m.groups())
        if x + w > width or y + h > height:
            raise SystemExit("geometry lies outside the %dx%d dump" % (width, height))
        rows = [r[3 * x: 3 * (x + w)] for r in rows[y: y + h]]
        width, height = w, h
    write_png(sys.argv[2], width, height, rows)


if __name__ == "__main__":
    main()
