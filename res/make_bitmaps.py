#!/usr/bin/env python3
"""Writes the lamp bitmaps (bitmaps/*.bmp) and the application icon
(icons/128.ico) next to this script. Standard library only; the output is
deterministic, so regenerating leaves the committed files unchanged."""

import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent

# The standard 16-colour VGA palette, in palette index order.
VGA = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, GREY, RED, GREEN, WHITE = 0, 8, 9, 10, 15

LAMP_SIZE = 22

# Disc shapes: row -> first and last column, counted from the top left.
FULL_DISC = {5: (10, 11), 6: (8, 13), 7: (7, 14), 8: (6, 15), 9: (6, 15),
             10: (5, 16), 11: (5, 16), 12: (6, 15), 13: (6, 15),
             14: (7, 14), 15: (8, 13), 16: (10, 11)}
GREY_DISC = {6: (10, 12), 7: (8, 14), 8: (7, 15), 9: (7, 15),
             10: (6, 16), 11: (6, 16), 12: (7, 15), 13: (7, 15),
             14: (8, 14), 15: (10, 12)}

# Bitmap number -> (disc, disc colour, surround colour).
LAMPS = {
    1000: (FULL_DISC, RED, BLACK),
    131: (FULL_DISC, GREEN, BLACK),
    130: (GREY_DISC, GREY, BLACK),
    132: (FULL_DISC, BLACK, WHITE),
}


def row_stride(width, bits):
    return (width * bits + 31) // 32 * 4


def pack_rows(pixels, width, bits):
    """Bottom-up rows of palette indices (or BGR triples at 24 bits),
    each padded to a 4-byte boundary, as a DIB stores them."""
    stride = row_stride(width, bits)
    out = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        if bits == 24:
            for r, g, b in row:
                line += bytes((b, g, r))
        elif bits == 8:
            line += bytes(row)
        elif bits == 4:
            for x in range(0, width, 2):
                hi = row[x]
                lo = row[x + 1] if x + 1 < width else 0
                line.append(hi << 4 | lo)
        elif bits == 1:
            for x in range(0, width, 8):
                byte = 0
                for bit in range(8):
                    if x + bit < width and row[x + bit]:
                        byte |= 0x80 >> bit
                line.append(byte)
        line += bytes(stride - len(line))
        out += line
    return bytes(out)


def info_header(width, height, bits, image_size):
    return struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, 0,
                       image_size, 0, 0, 0, 0)


def palette_bytes(palette):
    return b''.join(bytes((b, g, r, 0)) for r, g, b in palette)


def lamp_bitmap(disc, disc_colour, surround):
    pixels = [[surround] * LAMP_SIZE for _ in range(LAMP_SIZE)]
    for y, (first, last) in disc.items():
        for x in range(first, last + 1):
            pixels[y][x] = disc_colour
    bits = pack_rows(pixels, LAMP_SIZE, 4)
    offset = 14 + 40 + 4 * len(VGA)
    file_header = struct.pack('<2sIHHI', b'BM', offset + len(bits), 0, 0,
                              offset)
    return (file_header + info_header(LAMP_SIZE, LAMP_SIZE, 4, len(bits))
            + palette_bytes(VGA) + bits)


# Icon artwork: a green download arrow over a grey chip on a blue tile,
# drawn in a 48-unit square and sampled for each image size. The tile fills
# the whole square, so the AND mask is all opaque: Qt's ICO reader ignores the
# mask of 24-bit images, and a transparent surround would turn black there.
BACKGROUND = (16, 40, 150)
CHIP = (122, 122, 130)
CHIP_EDGE = (0, 0, 0)
PIN = (192, 192, 192)
DOT = (220, 220, 220)
ARROW = (0, 190, 40)
ARROW_EDGE = (0, 60, 0)


def in_rect(x, y, left, top, right, bottom):
    return left <= x < right and top <= y < bottom


def in_arrow(x, y, grow=0.0):
    shaft = in_rect(x, y, 19 - grow, 2 - grow, 29 + grow, 20)
    # Head: a triangle from (9, 18) and (39, 18) down to (24, 34); its
    # slanted sides move out by grow * 1.37 across for grow along the normal.
    half = 15 - (y - 18) * 15 / 16 + grow * 1.37
    head = 18 - grow <= y and abs(x - 24) <= half
    return shaft or head


def in_pins(x, y):
    for top in (24, 30, 36):
        if in_rect(x, y, 4, top, 11, top + 3) or in_rect(x, y, 37, top, 44,
                                                         top + 3):
            return True
    return False


def artwork(x, y):
    """Colour at a point of the 48-unit square; later shapes paint over
    earlier ones."""
    colour = BACKGROUND
    if in_pins(x, y):
        colour = PIN
    if in_rect(x, y, 9, 19, 39, 45):
        colour = CHIP_EDGE
    if in_rect(x, y, 11, 21, 37, 43):
        colour = CHIP
    if (x - 15) ** 2 + (y - 39) ** 2 <= 4:
        colour = DOT
    if in_arrow(x, y, 1.6):
        colour = ARROW_EDGE
    if in_arrow(x, y):
        colour = ARROW
    return colour


SUPERSAMPLE = 4


def render(size, blend):
    """Rows of colours. With blend a pixel is the average of its samples;
    without, the most frequent one, so that palette images keep clean edges
    instead of in-between colours mapped to unrelated palette entries."""
    scale = 48 / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            samples = [artwork((px + (sx + 0.5) / SUPERSAMPLE) * scale,
                               (py + (sy + 0.5) / SUPERSAMPLE) * scale)
                       for sy in range(SUPERSAMPLE)
                       for sx in range(SUPERSAMPLE)]
            if blend:
                row.append(tuple(round(sum(c[i] for c in samples)
                                       / len(samples)) for i in range(3)))
            else:
                row.append(max(samples, key=samples.count))
        rows.append(row)
    return rows


def palette_256():
    cube = [(r * 51, g * 51, b * 51)
            for r in range(6) for g in range(6) for b in range(6)]
    greys = [(v, v, v) for v in range(8, 256, 10)][:24]
    return VGA + cube + greys


def nearest(palette, colour):
    return min(range(len(palette)),
               key=lambda i: sum((palette[i][k] - colour[k]) ** 2
                                 for k in range(3)))


def icon_image(size, bits):
    rows = render(size, blend=bits == 24)
    palette = {4: VGA, 8: palette_256(), 24: []}[bits]
    if bits == 24:
        colour_rows = rows
    else:
        colour_rows = [[nearest(palette, c) for c in row] for row in rows]
    and_rows = [[0] * size for _ in range(size)]  # 0: opaque
    xor = pack_rows(colour_rows, size, bits)
    mask = pack_rows(and_rows, size, 1)
    return (info_header(size, 2 * size, bits, len(xor) + len(mask))
            + palette_bytes(palette) + xor + mask)


ICON_SIZES = (64, 48, 32, 16)  # 64: the 32 x 32 icon at twice the scale
ICON_DEPTHS = (4, 8, 24)


def icon_file():
    entries = [(size, bits, icon_image(size, bits))
               for size in ICON_SIZES for bits in ICON_DEPTHS]
    out = struct.pack('<HHH', 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, bits, data in entries:
        colours = 16 if bits == 4 else 0
        out += struct.pack('<BBBBHHII', size, size, colours, 0, 1, bits,
                           len(data), offset)
        offset += len(data)
    for _, _, data in entries:
        out += data
    return out


def main():
    (HERE / 'bitmaps').mkdir(exist_ok=True)
    (HERE / 'icons').mkdir(exist_ok=True)
    for number, (disc, colour, surround) in LAMPS.items():
        (HERE / 'bitmaps' / f'{number}.bmp').write_bytes(
            lamp_bitmap(disc, colour, surround))
    (HERE / 'icons' / '128.ico').write_bytes(icon_file())


if __name__ == '__main__':
    main()
