#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the screen Xvfb keeps as an XWD file (its -fbdir) as a PNG, with nothing but Python's
# own library: the check of the packages has no image tools. Handles what Xvfb writes there,
# a ZPixmap of 32 bits per pixel in either byte order.
#   xwd-to-png.py SCREEN.xwd OUT.png
import struct
import sys
import zlib

with open(sys.argv[1], "rb") as f:
    data = f.read()
fields = struct.unpack(">25I", data[:100])
header_size, version, pixmap_format, depth, width, height = fields[:6]
byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
ncolors = fields[19]
if version != 7 or pixmap_format != 2 or bits_per_pixel != 32:
    sys.exit(f"xwd-to-png: unsupported XWD (version {version}, format {pixmap_format}, {bits_per_pixel} bits per pixel)")
start = header_size + ncolors * 12
rows = bytearray()
for y in range(height):
    line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * 4]
    rows.append(0)
    # Least significant byte first: blue, green, red, unused.
    order = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
    for x in range(0, width * 4, 4):
        rows += bytes(line[x + i] for i in order)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


with open(sys.argv[2], "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n")
    out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
    out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 6)))
    out.write(chunk(b"IEND", b""))
