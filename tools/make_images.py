"""Draws the images of the configuration windows and writes them into the tree.

Run by a developer after changing a drawing; the outputs are committed:

    resources/img/<code>.png   the eleven language flags of the flag buttons
    resources/img/hola.ico     the window icon (and hola.png, the same picture,
                               for toolkits that cannot show an .ico)
    conf/toggle_images.cpp     the Android toggle's ON and OFF pictures as
                               base64 PNG text (declared in conf/toggle_images.h)

Everything is drawn with plain shapes (no font files), several times larger
than needed and then scaled down, so the output is the same on every machine
with the same Pillow and the edges are smooth.

Usage: python tools/make_images.py [--preview FILE]
"""
import argparse
import base64
import io
import math
import os
import re
import textwrap

from PIL import Image, ImageDraw

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IMG_DIR = os.path.join(ROOT, "resources", "img")
TOGGLE_HEADER = os.path.join(ROOT, "conf", "toggle_images.h")
TOGGLE_SOURCE = os.path.join(ROOT, "conf", "toggle_images.cpp")

FLAG_WIDTH, FLAG_HEIGHT = 36, 24
SCALE = 8  # drawing resolution over output resolution
TOGGLE_WIDTH, TOGGLE_HEIGHT = 100, 40
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]

# The build's list of languages.
FLAG_CODES = re.search(r"^set\(TELVORO_LANGUAGES ([a-z ]+)\)$",
                       open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt"),
                            encoding="utf-8").read(), re.MULTILINE).group(1).split()


# ---------------------------------------------------------------- flags

class Canvas:
    """A flag drawn at SCALE times its size, addressed in output pixels.

    Stripe edges are snapped to whole output pixels, so stripes stay crisp
    after scaling down; slanted and round shapes are left smooth.
    """

    def __init__(self, background):
        self.image = Image.new("RGB", (FLAG_WIDTH * SCALE, FLAG_HEIGHT * SCALE), background)
        self.draw = ImageDraw.Draw(self.image)

    def rows(self, top, bottom, colour):
        """A horizontal band between two fractions of the height."""
        y0 = round(top * FLAG_HEIGHT) * SCALE
        y1 = round(bottom * FLAG_HEIGHT) * SCALE
        self.draw.rectangle([0, y0, FLAG_WIDTH * SCALE - 1, y1 - 1], fill=colour)

    def columns(self, left, right, colour):
        """A vertical band between two fractions of the width."""
        x0 = round(left * FLAG_WIDTH) * SCALE
        x1 = round(right * FLAG_WIDTH) * SCALE
        self.draw.rectangle([x0, 0, x1 - 1, FLAG_HEIGHT * SCALE - 1], fill=colour)

    def polygon(self, points, colour):
        self.draw.polygon([(x * SCALE, y * SCALE) for x, y in points], fill=colour)

    def ellipse(self, cx, cy, rx, ry, colour):
        self.draw.ellipse([(cx - rx) * SCALE, (cy - ry) * SCALE,
                           (cx + rx) * SCALE, (cy + ry) * SCALE], fill=colour)

    def band(self, start, end, width, colour, side=0):
        """A straight band of the given width along the line start -> end.

        side=0 centres the band on the line; side=+1 or -1 puts it wholly on
        one side (the left or right of the direction of travel, y down).
        """
        (x0, y0), (x1, y1) = start, end
        length = math.hypot(x1 - x0, y1 - y0)
        nx, ny = (y0 - y1) / length, (x1 - x0) / length
        if side == 0:
            a, b = -width / 2, width / 2
        else:
            a, b = 0, side * width
        self.polygon([(x0 + nx * a, y0 + ny * a), (x1 + nx * a, y1 + ny * a),
                      (x1 + nx * b, y1 + ny * b), (x0 + nx * b, y0 + ny * b)], colour)

    def finish(self):
        small = self.image.resize((FLAG_WIDTH, FLAG_HEIGHT), Image.LANCZOS).convert("RGBA")
        # A faint outline keeps white flags apart from a light window.
        outline = Image.new("RGBA", small.size, (0, 0, 0, 0))
        ImageDraw.Draw(outline).rectangle([0, 0, FLAG_WIDTH - 1, FLAG_HEIGHT - 1],
                                          outline=(0, 0, 0, 70))
        return Image.alpha_composite(small, outline)


def flag_es():
    red, yellow = (170, 21, 27), (241, 191, 0)
    c = Canvas(red)
    c.rows(0.25, 0.75, yellow)
    # A small shield with a crown, where the coat of arms sits.
    x, y = 9.0, 12.4
    c.polygon([(x - 2.6, y - 2.6), (x + 2.6, y - 2.6), (x + 2.6, y + 1.0),
               (x, y + 3.2), (x - 2.6, y + 1.0)], (173, 21, 25))
    c.polygon([(x - 1.4, y - 1.6), (x + 1.4, y - 1.6), (x + 1.4, y + 0.6),
               (x, y + 1.8), (x - 1.4, y + 0.6)], (230, 178, 40))
    c.polygon([(x - 2.4, y - 3.0), (x + 2.4, y - 3.0), (x + 2.8, y - 5.0),
               (x + 1.2, y - 4.0), (x, y - 5.4), (x - 1.2, y - 4.0),
               (x - 2.8, y - 5.0)], (196, 112, 20))
    return c.finish()


def flag_ca():
    yellow, red = (252, 221, 9), (218, 18, 26)
    c = Canvas(yellow)
    for stripe in (1, 3, 5, 7):
        c.rows(stripe / 9, (stripe + 1) / 9, red)
    return c.finish()


def flag_gl():
    c = Canvas((255, 255, 255))
    c.band((0, 0), (FLAG_WIDTH, FLAG_HEIGHT), FLAG_HEIGHT * 0.27, (0, 153, 204))
    return c.finish()


def flag_eu():
    red, green, white = (213, 43, 30), (0, 155, 72), (255, 255, 255)
    w, h = FLAG_WIDTH, FLAG_HEIGHT
    c = Canvas(red)
    arm = h * 0.14
    c.band((0, 0), (w, h), arm, green)
    c.band((w, 0), (0, h), arm, green)
    c.polygon([(w / 2 - arm / 2, 0), (w / 2 + arm / 2, 0), (w / 2 + arm / 2, h), (w / 2 - arm / 2, h)], white)
    c.polygon([(0, h / 2 - arm / 2), (w, h / 2 - arm / 2), (w, h / 2 + arm / 2), (0, h / 2 + arm / 2)], white)
    return c.finish()


def flag_en():
    blue, red, white = (1, 33, 105), (200, 16, 46), (255, 255, 255)
    w, h = FLAG_WIDTH, FLAG_HEIGHT
    unit = h / 30
    c = Canvas(blue)
    centre = (w / 2, h / 2)
    c.band((0, 0), (w, h), 6 * unit, white)
    c.band((w, 0), (0, h), 6 * unit, white)
    # The red saltire is counterchanged: each arm runs beside the diagonal,
    # turning the same way round the centre (broad white above it at the hoist).
    for corner in ((0, 0), (w, 0), (w, h), (0, h)):
        c.band(centre, corner, 2 * unit, red, side=-1)
    c.polygon([(w / 2 - 5 * unit, 0), (w / 2 + 5 * unit, 0), (w / 2 + 5 * unit, h), (w / 2 - 5 * unit, h)], white)
    c.polygon([(0, h / 2 - 5 * unit), (w, h / 2 - 5 * unit), (w, h / 2 + 5 * unit), (0, h / 2 + 5 * unit)], white)
    c.polygon([(w / 2 - 3 * unit, 0), (w / 2 + 3 * unit, 0), (w / 2 + 3 * unit, h), (w / 2 - 3 * unit, h)], red)
    c.polygon([(0, h / 2 - 3 * unit), (w, h / 2 - 3 * unit), (w, h / 2 + 3 * unit), (0, h / 2 + 3 * unit)], red)
    return c.finish()


def vertical_tricolour(left, middle, right):
    c = Canvas(middle)
    c.columns(0, 1 / 3, left)
    c.columns(2 / 3, 1, right)
    return c.finish()


def horizontal_tricolour(top, middle, bottom):
    c = Canvas(middle)
    c.rows(0, 1 / 3, top)
    c.rows(2 / 3, 1, bottom)
    return c.finish()


def flag_fr():
    return vertical_tricolour((0, 35, 149), (255, 255, 255), (237, 41, 57))


def flag_de():
    return horizontal_tricolour((0, 0, 0), (221, 0, 0), (255, 206, 0))


def flag_nl():
    return horizontal_tricolour((174, 28, 40), (255, 255, 255), (33, 70, 139))


def flag_it():
    return vertical_tricolour((0, 146, 70), (255, 255, 255), (206, 43, 55))


def flag_pt():
    green, red = (0, 102, 0), (255, 0, 0)
    yellow, white, blue = (255, 204, 0), (255, 255, 255), (0, 51, 153)
    c = Canvas(red)
    c.columns(0, 0.4, green)
    # The armillary sphere with the shield, centred on the colour border.
    x, y, r = round(0.4 * FLAG_WIDTH), FLAG_HEIGHT / 2, FLAG_HEIGHT * 0.29
    c.ellipse(x, y, r, r, yellow)
    c.ellipse(x, y, r * 0.78, r * 0.78, (200, 120, 0))
    c.ellipse(x, y, r * 0.62, r * 0.62, yellow)
    sw, top, bottom = r * 0.52, y - r * 0.62, y + r * 0.45
    c.polygon([(x - sw, top), (x + sw, top), (x + sw, bottom - sw * 0.3),
               (x, bottom + sw * 0.55), (x - sw, bottom - sw * 0.3)], red)
    iw = sw * 0.62
    c.polygon([(x - iw, top + sw * 0.38), (x + iw, top + sw * 0.38), (x + iw, bottom - iw * 0.3),
               (x, bottom + iw * 0.35), (x - iw, bottom - iw * 0.3)], white)
    for dx, dy in ((0, -0.35), (0, 0.4), (-0.45, 0.02), (0.45, 0.02), (0, 0.02)):
        c.ellipse(x + dx * iw, y - r * 0.1 + dy * iw, iw * 0.2, iw * 0.2, blue)
    return c.finish()


def flag_no():
    red, white, blue = (186, 12, 47), (255, 255, 255), (0, 32, 91)
    c = Canvas(red)
    c.columns(6 / 22, 10 / 22, white)
    c.rows(6 / 16, 10 / 16, white)
    c.columns(7 / 22, 9 / 22, blue)
    c.rows(7 / 16, 9 / 16, blue)
    return c.finish()


FLAG_DRAWINGS = {
    "es": flag_es, "ca": flag_ca, "gl": flag_gl, "eu": flag_eu,
    "en": flag_en, "fr": flag_fr, "de": flag_de, "nl": flag_nl,
    "it": flag_it, "pt": flag_pt, "no": flag_no,
}


# ---------------------------------------------------------------- window icon

def draw_icon(size=256):
    """A white telephone handset on a blue rounded square."""
    big = size * 4
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    # A gentle top-to-bottom shade, cut to a rounded square.
    shade = Image.new("RGBA", (1, big))
    for y in range(big):
        t = y / (big - 1)
        shade.putpixel((0, y), (round(33 - 12 * t), round(150 - 50 * t), round(243 - 51 * t), 255))
    shade = shade.resize((big, big))
    square = Image.new("L", (big, big), 0)
    margin = big * 0.03
    ImageDraw.Draw(square).rounded_rectangle([margin, margin, big - margin, big - margin],
                                             radius=big * 0.22, fill=255)
    image.paste(shade, (0, 0), square)

    # The handset follows an arc round a centre near the top right corner:
    # the ear piece at the upper left, the mouth piece at the lower right,
    # both widening towards the inside of the curve.
    cx, cy, radius = big * 0.65, big * 0.35, big * 0.41
    start, end = math.radians(78), math.radians(192)
    outer, inner = [], []
    steps = 160
    for i in range(steps + 1):
        t = i / steps
        angle = start + (end - start) * t
        edge = abs(2 * t - 1)  # 0 in the middle of the grip, 1 at the ends
        cup = max(0.0, (edge - 0.55) / 0.3)
        cup = min(1.0, cup)
        cup = cup * cup * (3 - 2 * cup)
        half_outer = big * (0.055 + 0.012 * cup)
        half_inner = big * (0.055 + 0.08 * cup)
        ux, uy = math.cos(angle), math.sin(angle)
        px, py = cx + radius * ux, cy + radius * uy
        outer.append((px + ux * half_outer, py + uy * half_outer))
        inner.append((px - ux * half_inner, py - uy * half_inner))

    def cap(a, b, away):
        """Rounded end from point a to point b, bulging in direction away."""
        (ax, ay), (bx, by) = a, b
        mx, my = (ax + bx) / 2, (ay + by) / 2
        hx, hy = (ax - bx) / 2, (ay - by) / 2
        depth = big * 0.035
        return [(mx + hx * math.cos(k * math.pi / 24) + away[0] * depth * math.sin(k * math.pi / 24),
                 my + hy * math.cos(k * math.pi / 24) + away[1] * depth * math.sin(k * math.pi / 24))
                for k in range(1, 24)]

    def tangent(angle, sign):
        return (-math.sin(angle) * sign, math.cos(angle) * sign)

    outline = (outer + cap(outer[-1], inner[-1], tangent(end, 1))
               + inner[::-1] + cap(inner[0], outer[0], tangent(start, -1)))
    ImageDraw.Draw(image).polygon(outline, fill=(255, 255, 255))
    return image.resize((size, size), Image.LANCZOS)


# ---------------------------------------------------------------- toggle

def letter_shapes(letter, draw, x, top, height, stroke, fill):
    """Draws one capital letter (O, N or F) with plain shapes; returns its width."""
    if letter == "O":
        width = height * 0.86
        draw.ellipse([x, top, x + width, top + height], fill=fill)
        draw.ellipse([x + stroke, top + stroke, x + width - stroke, top + height - stroke], fill=0)
        return width
    if letter == "N":
        width = height * 0.74
        draw.rectangle([x, top, x + stroke, top + height], fill=fill)
        draw.rectangle([x + width - stroke, top, x + width, top + height], fill=fill)
        slant = stroke * 1.15
        draw.polygon([(x, top), (x + slant, top), (x + width, top + height),
                      (x + width - slant, top + height)], fill=fill)
        return width
    if letter == "F":
        width = height * 0.58
        draw.rectangle([x, top, x + stroke, top + height], fill=fill)
        draw.rectangle([x, top, x + width, top + stroke], fill=fill)
        middle = top + height * 0.44
        draw.rectangle([x, middle, x + width * 0.86, middle + stroke * 0.92], fill=fill)
        return width
    raise ValueError(letter)


def word_mask(word, size, centre_x, centre_y, height, stroke, gap):
    """A mask (mode L) with the word drawn centred on the given point."""
    mask = Image.new("L", size, 0)
    scratch = ImageDraw.Draw(Image.new("L", (1, 1)))
    widths = [letter_shapes(ch, scratch, 0, 0, height, stroke, 0) for ch in word]
    total = sum(widths) + gap * (len(word) - 1)
    x = centre_x - total / 2
    top = centre_y - height / 2
    for ch, width in zip(word, widths):
        letter = Image.new("L", size, 0)
        letter_shapes(ch, ImageDraw.Draw(letter), x, top, height, stroke, 255)
        mask = Image.composite(letter, mask, letter)
        x += width + gap
    return mask


def draw_toggle(on):
    s = SCALE
    w, h = TOGGLE_WIDTH * s, TOGGLE_HEIGHT * s
    image = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    bar = (52, 168, 83) if on else (128, 134, 139)
    inset = 1 * s
    draw.rounded_rectangle([inset, inset, w - inset, h - inset], radius=(h - 2 * inset) / 2, fill=bar)

    knob_radius = 15 * s
    knob_x = (w - 20 * s) if on else 20 * s
    knob_y = h / 2
    shadow = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    ImageDraw.Draw(shadow).ellipse([knob_x - knob_radius, knob_y - knob_radius + s,
                                    knob_x + knob_radius, knob_y + knob_radius + s * 1.5],
                                   fill=(0, 0, 0, 70))
    image = Image.alpha_composite(image, shadow)
    draw = ImageDraw.Draw(image)
    draw.ellipse([knob_x - knob_radius, knob_y - knob_radius,
                  knob_x + knob_radius, knob_y + knob_radius], fill=(255, 255, 255))

    word = "ON" if on else "OFF"
    text_x = 38 * s if on else 62 * s
    mask = word_mask(word, (w, h), text_x, h / 2, 15 * s, 3.2 * s, 2.4 * s)
    white = Image.new("RGBA", (w, h), (255, 255, 255, 255))
    image = Image.composite(white, image, mask)
    return image.resize((TOGGLE_WIDTH, TOGGLE_HEIGHT), Image.LANCZOS)


# ---------------------------------------------------------------- output

def png_bytes(image):
    buffer = io.BytesIO()
    image.save(buffer, format="PNG", optimize=True)
    return buffer.getvalue()


def cpp_literal(data):
    text = base64.b64encode(data).decode("ascii")
    return "\n".join('    "{}"'.format(line) for line in textwrap.wrap(text, 76))


def write_toggle_sources(on_png, off_png):
    header = """\
// The Android toggle's pictures (100 x 40 RGBA PNG, base64 text) handed to
// the toolkit as image_data. Generated by tools/make_images.py.
#pragma once

namespace conf_module {

extern const char* const kToggleOnImage;
extern const char* const kToggleOffImage;

}  // namespace conf_module
"""
    source = """\
// Generated by tools/make_images.py: change the drawing there and run it again.
#include "conf/toggle_images.h"

namespace conf_module {{

// Green bar, ON at the left, knob at the right.
const char* const kToggleOnImage =
{on};

// Grey bar, knob at the left, OFF at the right.
const char* const kToggleOffImage =
{off};

}}  // namespace conf_module
""".format(on=cpp_literal(on_png), off=cpp_literal(off_png))
    os.makedirs(os.path.dirname(TOGGLE_HEADER), exist_ok=True)
    with open(TOGGLE_HEADER, "w", encoding="ascii", newline="\n") as out:
        out.write(header)
    with open(TOGGLE_SOURCE, "w", encoding="ascii", newline="\n") as out:
        out.write(source)


def contact_sheet(flags, icon, toggles, zoom=4):
    """Everything side by side, enlarged, for looking at the drawings."""
    pad = 8
    first_row = FLAG_HEIGHT * zoom
    second_row = 64 * zoom
    width = max(len(flags) * (FLAG_WIDTH * zoom + pad),
                64 * zoom + 2 * (TOGGLE_WIDTH * zoom + pad) + 5 * 40) + pad
    sheet = Image.new("RGBA", (width, first_row + second_row + 3 * pad), (236, 239, 241, 255))
    x = pad
    for image in flags:
        big = image.resize((FLAG_WIDTH * zoom, FLAG_HEIGHT * zoom), Image.NEAREST)
        sheet.alpha_composite(big, (x, pad))
        x += FLAG_WIDTH * zoom + pad
    x, y = pad, first_row + 2 * pad
    sheet.alpha_composite(icon.resize((64 * zoom, 64 * zoom), Image.LANCZOS), (x, y))
    x += 64 * zoom + pad
    for image in toggles:
        sheet.alpha_composite(image.resize((TOGGLE_WIDTH * zoom, TOGGLE_HEIGHT * zoom), Image.NEAREST), (x, y))
        x += TOGGLE_WIDTH * zoom + pad
    for size in (16, 32, 48):
        sheet.alpha_composite(icon.resize((size, size), Image.LANCZOS), (x, y))
        x += size + pad
    for image in toggles:
        sheet.alpha_composite(image, (x, y + 60))
        x += TOGGLE_WIDTH + pad
    return sheet


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preview", help="also write an enlarged contact sheet to this file")
    args = parser.parse_args()

    os.makedirs(IMG_DIR, exist_ok=True)
    flags = []
    for code in FLAG_CODES:
        image = FLAG_DRAWINGS[code]()
        with open(os.path.join(IMG_DIR, code + ".png"), "wb") as out:
            out.write(png_bytes(image))
        flags.append(image)

    icon = draw_icon(256)
    icon.save(os.path.join(IMG_DIR, "hola.ico"), format="ICO",
              sizes=[(n, n) for n in ICON_SIZES])
    with open(os.path.join(IMG_DIR, "hola.png"), "wb") as out:
        out.write(png_bytes(icon.resize((64, 64), Image.LANCZOS)))

    toggles = [draw_toggle(True), draw_toggle(False)]
    write_toggle_sources(png_bytes(toggles[0]), png_bytes(toggles[1]))

    if args.preview:
        contact_sheet(flags, icon, toggles).save(args.preview)


if __name__ == "__main__":
    main()
