#!/usr/bin/env python3
"""Draws the tray images and the program icon as PNG files in this directory.

Tray images (16 x 16): white lettering "SKK" in a white frame, on black while the server runs
and on grey while no server runs. Program icon (16 x 16 and 32 x 32, colours of the 16-colour
palette): the same frame and lettering in yellow and white on navy.
Run it again after changing a glyph; the PNGs are committed.
"""
import struct
import sys
import zlib
from pathlib import Path

GLYPHS = {
    "S": ["###", "#..", "#..", "###", "..#", "..#", "###"],
    "K": ["#.#", "#.#", "##.", "#..", "##.", "#.#", "#.#"],
}


def draw(scale, background, frame, letters):
    size = 16 * scale
    pixels = [[background] * size for _ in range(size)]

    def dot(x, y, colour):
        for dy in range(scale):
            for dx in range(scale):
                pixels[y * scale + dy][x * scale + dx] = colour

    for i in range(16):
        for x, y in ((i, 0), (i, 15), (0, i), (15, i)):
            dot(x, y, frame)
    for n, letter in enumerate("SKK"):
        for row, line in enumerate(GLYPHS[letter]):
            for col, mark in enumerate(line):
                if mark == "#":
                    dot(3 + 4 * n + col, 4 + row, letters)
    return pixels


def write_png(path, pixels):
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    Path(path).write_bytes(png)


WHITE, BLACK, GREY = (255, 255, 255), (0, 0, 0), (128, 128, 128)
NAVY, YELLOW = (0, 0, 128), (255, 255, 0)

if __name__ == "__main__":
    here = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    write_png(here / "running.png", draw(1, BLACK, WHITE, WHITE))
    write_png(here / "stopped.png", draw(1, GREY, WHITE, WHITE))
    write_png(here / "program-16.png", draw(1, NAVY, WHITE, YELLOW))
    write_png(here / "program-32.png", draw(2, NAVY, WHITE, YELLOW))
