#!/usr/bin/env python3
"""Draws the placeholder pictures under resources/ (button glyphs, module photograph,
LED and glow pictures, window icon) until the final artwork replaces them.
Standard library only; run from anywhere: python3 scripts/make_placeholder_art.py"""

import pathlib
import struct
import zlib

RESOURCES = pathlib.Path(__file__).resolve().parent.parent / "resources"

# Colour whose pixels a glyph shows as transparent (given by its bottom-left pixel).
GLYPH_KEY = (0, 128, 128)
BLACK, WHITE, GREY, DARK_GREY = (0, 0, 0), (255, 255, 255), (128, 128, 128), (64, 64, 64)
RED, YELLOW, BLUE, NAVY = (255, 0, 0), (255, 255, 0), (0, 0, 255), (0, 0, 128)


class Picture:
    def __init__(self, width, height, colour, alpha=255):
        self.width, self.height = width, height
        self.pixels = [[colour + (alpha,) for _ in range(width)] for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour + (255,)

    def rect(self, left, top, width, height, colour):
        for y in range(top, top + height):
            for x in range(left, left + width):
                self.put(x, y, colour)

    def frame(self, left, top, width, height, colour):
        self.rect(left, top, width, 1, colour)
        self.rect(left, top + height - 1, width, 1, colour)
        self.rect(left, top, 1, height, colour)
        self.rect(left + width - 1, top, 1, height, colour)

    def disc(self, centre_x, centre_y, radius, colour):
        for y in range(int(centre_y - radius) - 1, int(centre_y + radius) + 2):
            for x in range(int(centre_x - radius) - 1, int(centre_x + radius) + 2):
                if (x + 0.5 - centre_x) ** 2 + (y + 0.5 - centre_y) ** 2 <= radius * radius:
                    self.put(x, y, colour)

    def triangle_right(self, left, top, size, colour):
        for row in range(size):
            reach = min(row, size - 1 - row)
            self.rect(left, top + row, reach + 1, 1, colour)

    def save(self, name):
        raw = b"".join(b"\x00" + bytes(v for pixel in line for v in pixel) for line in self.pixels)

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        path = RESOURCES / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(png)


def glyph(name, draw):
    """A 32 x 16 glyph: the normal form at the left, the same drawing in grey at the right."""
    picture = Picture(32, 16, GLYPH_KEY)
    draw(picture, 0, False)
    draw(picture, 16, True)
    picture.save(f"glyphs/{name}.png")


def tone(colour, greyed):
    return GREY if greyed else colour


def square_frame(picture, left, greyed):
    picture.frame(left + 1, 1, 14, 14, tone(BLACK, greyed))


def start(picture, left, greyed):
    square_frame(picture, left, greyed)
    picture.triangle_right(left + 5, 4, 9, tone((0, 128, 0), greyed))


def stop(picture, left, greyed):
    square_frame(picture, left, greyed)
    picture.rect(left + 4, 4, 8, 8, tone(RED, greyed))


def single_step(picture, left, greyed):
    square_frame(picture, left, greyed)
    picture.rect(left + 4, 4, 2, 8, tone(BLACK, greyed))
    picture.triangle_right(left + 7, 4, 9, tone((0, 128, 0), greyed))


def padlock(picture, left, greyed, opened):
    picture.rect(left + 3, 8, 10, 7, tone((128, 128, 0), greyed))
    shackle_left = left + 9 if opened else left + 5
    picture.frame(shackle_left, 2, 6, 7, tone(DARK_GREY, greyed))


def unlock(picture, left, greyed):
    padlock(picture, left, greyed, True)
    picture.rect(left + 1, 1, 2, 5, tone(YELLOW, greyed))


def lock(picture, left, greyed):
    padlock(picture, left, greyed, False)


def pen(picture, left, greyed):
    for step in range(10):
        picture.rect(left + 3 + step, 12 - step, 2, 2, tone(NAVY, greyed))
    picture.rect(left + 1, 11, 5, 4, tone((255, 200, 150), greyed))


def write_file(picture, left, greyed):
    picture.rect(left + 2, 1, 10, 14, tone(WHITE, greyed))
    picture.frame(left + 2, 1, 10, 14, tone(BLACK, greyed))
    pen(picture, left + 3, greyed)


def read_byte(picture, left, greyed):
    picture.rect(left + 1, 1, 9, 14, tone(WHITE, greyed))
    picture.frame(left + 1, 1, 9, 14, tone(BLACK, greyed))
    picture.rect(left + 6, 7, 6, 2, tone(RED, greyed))
    picture.triangle_right(left + 11, 4, 8, tone(RED, greyed))


def table(picture, left, greyed):
    picture.rect(left + 1, 2, 14, 12, tone(WHITE, greyed))
    picture.rect(left + 1, 2, 14, 3, tone(BLUE, greyed))
    picture.frame(left + 1, 2, 14, 12, tone(BLACK, greyed))
    picture.rect(left + 7, 5, 1, 9, tone(BLACK, greyed))


def clock(picture, left, greyed):
    picture.disc(left + 8, 8, 7.5, tone(RED, greyed))
    picture.disc(left + 8, 8, 5.5, tone(WHITE, greyed))
    picture.rect(left + 8, 4, 1, 5, tone(BLACK, greyed))
    picture.rect(left + 8, 8, 4, 1, tone(BLACK, greyed))


def pencil(picture, left, greyed):
    for step in range(11):
        picture.rect(left + 2 + step, 13 - step, 2, 2, tone((255, 200, 0), greyed))
    picture.rect(left + 1, 14, 2, 2, tone(BLACK, greyed))


def erase(picture, left, greyed):
    picture.rect(left + 1, 12, 4, 2, tone(BLACK, greyed))
    picture.rect(left + 6, 13, 3, 2, tone(BLACK, greyed))
    pencil(picture, left + 2, greyed)
    picture.rect(left + 3, 13, 2, 2, tone(RED, greyed))


def restart(picture, left, greyed):
    picture.disc(left + 8, 8, 7.5, tone(RED, greyed))
    picture.disc(left + 8, 8, 5, tone(WHITE, greyed))
    for step in range(9):
        picture.rect(left + 3 + step, 3 + step, 2, 2, tone(RED, greyed))


def module_photograph():
    """The board seen from above: terminal rows, the OUT and IN LED rows, the controller
    with the state LED at its right, bus connectors; white around the board."""
    photo = Picture(408, 498, WHITE)
    board_green = (20, 90, 40)
    photo.rect(150, 20, 240, 470, board_green)
    for row, top in ((0, 40), (1, 85)):
        for terminal in range(10):
            photo.rect(160 + terminal * 22, top, 20, 30, (40, 110, 200) if row == 0 else (30, 90, 170))
            photo.disc(170 + terminal * 22, top + 15, 5, (180, 180, 180))
    for top in (145, 180):  # OUT row, then IN row
        for bit in range(8):
            centre_x = 181 + bit * 25.5 + 7
            photo.disc(centre_x, top + 8, 5, (30, 50, 30))
    photo.rect(190, 230, 30, 30, (30, 30, 30))  # address switches
    photo.rect(240, 230, 30, 30, (30, 30, 30))
    photo.rect(220, 280, 120, 60, (25, 25, 25))  # controller in its socket
    photo.disc(368, 312, 5, (90, 20, 20))  # state LED, unlit
    photo.rect(180, 380, 180, 40, (200, 200, 200))  # bus connectors
    photo.rect(200, 430, 140, 60, (150, 150, 150))  # ribbon cable
    photo.save("pictures/module.png")


def led():
    picture = Picture(15, 17, BLUE)
    picture.disc(7.5, 8.5, 6.5, (0, 160, 0))
    picture.disc(7.5, 8.5, 4, (120, 255, 120))
    picture.save("pictures/led.png")


def glow():
    picture = Picture(17, 20, BLUE)
    picture.disc(8.5, 10, 8, (255, 170, 0))
    picture.disc(8.5, 10, 4, (255, 230, 120))
    picture.save("pictures/glow.png")


def icon():
    picture = Picture(32, 32, (0, 0, 0), alpha=0)
    # "V" in dark blue, "R" in grey.
    for step in range(14):
        picture.rect(2 + step // 2, 4 + step * 2, 3, 2, NAVY)
        picture.rect(14 - step // 2, 4 + step * 2, 3, 2, NAVY)
    picture.rect(19, 4, 3, 26, GREY)
    picture.rect(19, 4, 10, 3, GREY)
    picture.rect(27, 4, 3, 12, GREY)
    picture.rect(19, 15, 10, 3, GREY)
    for step in range(12):
        picture.rect(22 + step // 2, 18 + step, 3, 1, GREY)
    picture.save("pictures/icon.png")


def main():
    for name, draw in (
        ("start", start),
        ("stop", stop),
        ("single_step", single_step),
        ("unlock", unlock),
        ("lock", lock),
        ("pen", pen),
        ("write_file", write_file),
        ("read_byte", read_byte),
        ("table", table),
        ("clock", clock),
        ("pencil", pencil),
        ("erase", erase),
        ("restart", restart),
    ):
        glyph(name, draw)
    module_photograph()
    led()
    glow()
    icon()


if __name__ == "__main__":
    main()
