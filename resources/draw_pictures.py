#!/usr/bin/env python3
"""Draws the Morphel object's pictures and its cursor into the files that the resource script
compiles: 4-bit bitmaps in the standard 16-colour palette and a monochrome 32 x 32 cursor.
The files are committed; run this again only to change a picture."""

import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_RED, DARK_GREEN, DARK_YELLOW, DARK_BLUE, DARK_MAGENTA, DARK_CYAN, LIGHT_GREY, \
    DARK_GREY, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE = range(16)
PIXELS_PER_METRE = 4724


class Canvas:
    def __init__(self, width, height, background):
        self.width, self.height = width, height
        self.rows = [[background] * width for _ in range(height)]

    def dot(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.rows[y][x] = colour

    def box(self, x0, y0, x1, y1, fill, edge):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                on_edge = x in (x0, x1) or y in (y0, y1)
                self.dot(x, y, edge if on_edge else fill)

    def line(self, x0, y0, x1, y1, colour, every=1):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(0, steps + 1, every):
            self.dot(round(x0 + (x1 - x0) * i / steps), round(y0 + (y1 - y0) * i / steps), colour)

    def ring(self, cx, cy, r, colour):
        for i in range(64):
            a = 2 * math.pi * i / 64
            self.dot(round(cx + r * math.cos(a)), round(cy + r * math.sin(a)), colour)


def packed_bitmap(canvas):
    """The 40-byte header, the colour table and the bottom-up 4-bit rows."""
    row_bytes = (canvas.width * 4 + 31) // 32 * 4
    pixels = b""
    for row in reversed(canvas.rows):
        packed = bytearray(row_bytes)
        for x, colour in enumerate(row):
            packed[x // 2] |= colour << (0 if x % 2 else 4)
        pixels += bytes(packed)
    header = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 4, 0, len(pixels),
                         PIXELS_PER_METRE, PIXELS_PER_METRE, 0, 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + table + pixels


def write_bitmap(name, canvas):
    body = packed_bitmap(canvas)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, 14 + 40 + 64)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(file_header + body)


def path_and_link(canvas, dx, dy, frame):
    """A dotted path that a pattern plays, ending in an arrow, and a parent with its pinned child."""
    for x0, y0, x1, y1 in [(3, 27, 9, 19), (9, 19, 17, 17), (17, 17, 22, 9), (22, 9, 28, 5)]:
        canvas.line(x0 + dx, y0 + dy, x1 + dx, y1 + dy, frame, every=2)
    canvas.line(28 + dx, 5 + dy, 24 + dx, 5 + dy, frame)
    canvas.line(28 + dx, 5 + dy, 28 + dx, 9 + dy, frame)
    canvas.box(3 + dx, 3 + dy, 11 + dx, 11 + dy, BLUE, DARK_BLUE)
    canvas.box(20 + dx, 20 + dy, 27 + dx, 27 + dy, GREEN, DARK_GREEN)
    canvas.line(11 + dx, 11 + dy, 20 + dx, 20 + dy, RED)
    canvas.ring(11 + dx, 11 + dy, 1, DARK_RED)
    canvas.ring(20 + dx, 20 + dy, 1, DARK_RED)


def icon():
    c = Canvas(32, 32, LIGHT_GREY)
    path_and_link(c, 1, 0, DARK_MAGENTA)
    return c


def frame_editor_picture():
    c = Canvas(32, 32, WHITE)
    c.box(0, 0, 31, 31, WHITE, DARK_GREY)
    path_and_link(c, 0, 1, YELLOW)
    c.line(2, 29, 29, 29, DARK_CYAN, every=3)
    return c


def large_picture():
    c = Canvas(44, 38, DARK_CYAN)
    c.box(0, 0, 43, 37, DARK_CYAN, BLACK)
    path_and_link(c, 6, 3, YELLOW)
    for x in range(4, 40, 4):
        c.dot(x, 34, WHITE)
    return c


def cursor():
    """A 32 x 32 arrow with a small chain link beside it; hot spot at the arrow's tip (0, 0)."""
    shape = [[None] * 32 for _ in range(32)]  # None transparent, 0 black, 1 white
    for y in range(16):
        for x in range(y + 1):
            if x < 11 or y < 11:
                shape[y][x] = 0 if x in (0, y) or y == 15 else 1
    for y in range(11, 20):
        for x in range(5 + (y - 11) // 2, 8 + (y - 11) // 2):
            shape[y][x] = 0 if x in (5 + (y - 11) // 2, 7 + (y - 11) // 2) else 1
    for cx in (18, 24):
        for x in range(cx - 3, cx + 4):
            shape[20][x] = shape[26][x] = 0
        for y in range(20, 27):
            shape[y][cx - 3] = shape[y][cx + 3] = 0
    xor_rows, and_rows = [], []
    for row in reversed(shape):
        xor_bits = and_bits = 0
        for x, p in enumerate(row):
            bit = 1 << (31 - x)
            if p is None:
                and_bits |= bit
            elif p == 1:
                xor_bits |= bit
        xor_rows.append(struct.pack(">I", xor_bits))
        and_rows.append(struct.pack(">I", and_bits))
    header = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 1, 0, 256, 0, 0, 0, 0)
    table = struct.pack("<BBBBBBBB", 0, 0, 0, 0, 255, 255, 255, 0)
    image = header + table + b"".join(xor_rows) + b"".join(and_rows)
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", 32, 32, 0, 0, 0, 0, len(image), 6 + 16)
    with open(os.path.join(HERE, "morphel.cur"), "wb") as f:
        f.write(directory + entry + image)


if __name__ == "__main__":
    write_bitmap("morphel300.bmp", large_picture())
    write_bitmap("icon400.bmp", icon())
    write_bitmap("editor401.bmp", frame_editor_picture())
    cursor()
