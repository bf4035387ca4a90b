#!/usr/bin/env python3
"""Draws the page's site icon and writes it as a Windows icon file.

One 16 x 16 image, 32 bits per pixel (BGRA, with an all-clear AND mask): three
lit LEDs on an indigo rounded square. Run from anywhere:

    /usr/bin/python3 elm_frontend/tools/make_favicon.py

It writes elm_frontend/dist/favicon.ico; the output depends on nothing but
this script.
"""
import math
import pathlib
import struct

SIZE = 16
BACKGROUND = (0x3F, 0x51, 0xB5)  # indigo
LED = (0xFF, 0xEB, 0x3B)  # yellow
LEDS = [(4.5, 5.0), (11.5, 5.0), (8.0, 11.5)]
LED_RADIUS = 2.4
CORNER_RADIUS = 3.5


def coverage(distance):
    """How much of a pixel lies inside an edge `distance` pixels away."""
    return min(1.0, max(0.0, 0.5 - distance))


def rounded_square_distance(x, y):
    half = SIZE / 2
    dx = max(abs(x - half) - (half - CORNER_RADIUS), 0.0)
    dy = max(abs(y - half) - (half - CORNER_RADIUS), 0.0)
    return math.hypot(dx, dy) - CORNER_RADIUS


def pixel(px, py):
    """The (r, g, b, a) of one pixel, sampled at its centre."""
    x, y = px + 0.5, py + 0.5
    alpha = coverage(rounded_square_distance(x, y))
    lit = max(coverage(math.hypot(x - cx, y - cy) - LED_RADIUS) for cx, cy in LEDS)
    rgb = tuple(round(b + (l - b) * lit) for b, l in zip(BACKGROUND, LED))
    return rgb + (round(255 * alpha),)


def icon_bytes():
    rows = []
    for py in reversed(range(SIZE)):  # bitmaps are stored bottom-up
        row = b"".join(struct.pack("<BBBB", b, g, r, a)
                       for r, g, b, a in (pixel(px, py) for px in range(SIZE)))
        rows.append(row)
    pixels = b"".join(rows)
    mask = bytes(4 * SIZE)  # one bit per pixel, rows padded to 32 bits; alpha decides
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    target = pathlib.Path(__file__).resolve().parent.parent / "dist" / "favicon.ico"
    target.write_bytes(icon_bytes())
