#!/usr/bin/env python3
"""Draw every image the launcher uses into assets/images/.

All artwork is generated here from shapes, gradients and system fonts, so the
files can be rebuilt at any time and come out identical on every run.
"""
import math
import os
import random

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

SS = 4  # supersampling factor: shapes are drawn large and shrunk for clean edges
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "assets", "images")
FONT_DIR = "/usr/share/fonts/truetype/dejavu"


def font(name, px):
    try:
        return ImageFont.truetype(os.path.join(FONT_DIR, name), int(px))
    except OSError:
        return None


def hexc(s):
    return tuple(int(s[i:i + 2], 16) for i in (1, 3, 5)) + (255,)


def canvas(w, h):
    return Image.new("RGBA", (w * SS, h * SS), (0, 0, 0, 0))


def shrink(img, w, h):
    return img.resize((w, h), Image.LANCZOS)


def save_scaled(img, path, w, h):
    """The picture at the size the window shows it, and twice that as name@2x.png
    for screens at high DPI, both shrunk from the larger drawing."""
    shrink(img, w, h).save(path, optimize=True)
    stem, ext = os.path.splitext(path)
    shrink(img, 2 * w, 2 * h).save(stem + "@2x" + ext, optimize=True)


def vgradient(w, h, stops):
    """Vertical gradient through (position 0..1, colour) stops."""
    col = Image.new("RGBA", (1, h))
    px = col.load()
    for y in range(h):
        t = y / max(1, h - 1)
        for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
            if t0 <= t <= t1:
                f = (t - t0) / max(1e-9, t1 - t0)
                px[0, y] = tuple(round(a + (b - a) * f) for a, b in zip(c0, c1))
                break
    return col.resize((w, h), Image.NEAREST)


def centered_text(d, box, text, fnt, fill):
    l, t, r, b = d.textbbox((0, 0), text, font=fnt)
    x = box[0] + (box[2] - box[0] - (r - l)) / 2 - l
    y = box[1] + (box[3] - box[1] - (b - t)) / 2 - t
    d.text((x, y), text, font=fnt, fill=fill)


def bezier(p0, p1, p2, n=24):
    return [((1 - t) ** 2 * p0[0] + 2 * (1 - t) * t * p1[0] + t * t * p2[0],
             (1 - t) ** 2 * p0[1] + 2 * (1 - t) * t * p1[1] + t * t * p2[1])
            for t in (i / n for i in range(n + 1))]


def shield_points(x0, y0, w, h):
    """Heater shield: flat top, straight flanks, curved sides meeting at a point."""
    half = [(x0 + w, y0), (x0 + w, y0 + h * 0.45)]
    half += bezier((x0 + w, y0 + h * 0.45), (x0 + w, y0 + h * 0.82), (x0 + w / 2, y0 + h))
    mirror = [(2 * x0 + w - x, y) for x, y in reversed(half)]
    return half + mirror[1:]


# --- emblem ----------------------------------------------------------------

def emblem(px):
    """Gold-rimmed burgundy shield bearing a cream "K"; fewer details when tiny."""
    s = px * SS
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    tiny = px < 32
    pad = s * (0.04 if tiny else 0.06)
    w, h = s - 2 * pad, s - 2 * pad
    d.polygon(shield_points(pad, pad, w, h), fill=hexc("#c9952e"))
    rim = s * (0.09 if tiny else 0.065)
    inner = shield_points(pad + rim, pad + rim, w - 2 * rim, h - 2 * rim * 1.25)
    body = vgradient(s, s, [(0, hexc("#a8323a")), (1, hexc("#5e1420"))])
    m = Image.new("L", (s, s), 0)
    ImageDraw.Draw(m).polygon(inner, fill=255)
    img.paste(body, (0, 0), m)
    if not tiny:
        # a light sheen on the upper left keeps the large icon from looking flat
        sheen = Image.new("L", (s, s), 0)
        ImageDraw.Draw(sheen).polygon([(0, 0), (s * 0.55, 0), (0, s * 0.6)], fill=40)
        img.paste(Image.new("RGBA", (s, s), (255, 255, 255, 255)), (0, 0),
                  ImageChops.multiply(sheen, m))
    f = font("DejaVuSerif-Bold.ttf" if not tiny else "DejaVuSans-Bold.ttf", s * (0.62 if tiny else 0.56))
    box = (pad, pad + s * 0.02, s - pad, pad + h * 0.86)
    if f:
        if not tiny:
            centered_text(d, (box[0], box[1] + s * 0.02, box[2] + s * 0.015, box[3] + s * 0.02),
                          "K", f, (40, 6, 10, 150))
        centered_text(d, box, "K", f, hexc("#f7e6bd"))
    else:  # no font: a stick-drawn K
        for a, b in [((0.42, 0.28), (0.42, 0.68)), ((0.42, 0.48), (0.64, 0.28)), ((0.42, 0.48), (0.64, 0.68))]:
            d.line([(a[0] * s, a[1] * s), (b[0] * s, b[1] * s)], fill=hexc("#f7e6bd"), width=int(s * 0.1))
    return shrink(img, px, px)


def draw_logo_ico(path):
    sizes = [16, 24, 32, 48, 64, 256]
    ims = [emblem(n) for n in sizes]
    ims[-1].save(path, format="ICO", sizes=[(n, n) for n in sizes], append_images=ims[:-1])


def spaced_text(word, f, spacing, fill):
    """The word on a tight transparent strip from cap top to baseline, letters spaced out."""
    tmp = ImageDraw.Draw(Image.new("L", (1, 1)))
    widths = [tmp.textlength(c, font=f) for c in word]
    _, top, _, bottom = tmp.textbbox((0, 0), "K", font=f)
    img = Image.new("RGBA", (int(sum(widths) + spacing * (len(word) - 1)) + 1, bottom - top), (0, 0, 0, 0))
    d, x = ImageDraw.Draw(img), 0
    for c, cw in zip(word, widths):
        d.text((x, -top), c, font=f, fill=fill)
        x += cw + spacing
    return img


def draw_logo_png(path):
    h, ink = 96, hexc("#2b211d")
    f = font("DejaVuSerif-Bold.ttf", 50 * SS)
    if f:
        word = spaced_text("KELVANOR", f, 5 * SS, ink)
    else:  # enlarge the built-in bitmap font so the name stays legible
        word = spaced_text("KELVANOR", ImageFont.load_default(), 2, ink)
        k = 36 * SS // word.height
        word = word.resize((word.width * k, word.height * k), Image.NEAREST)
    gap, rule = 14 * SS, 3 * SS
    w = h + (gap + word.width) // SS + 4
    img = canvas(w, h)
    # centre the word together with the thin gold rule beneath it, which echoes the shield's rim
    x, y = h * SS + gap, (h * SS - word.height - 6 * SS - rule) // 2
    img.alpha_composite(word, (x, y))
    y += word.height + 6 * SS
    ImageDraw.Draw(img).rounded_rectangle((x, y, x + word.width, y + rule), 2 * SS, fill=hexc("#c9952e"))
    img = shrink(img, w, h)
    img.alpha_composite(emblem(h), (0, 0))
    shown = 32  # the window scales the logo to this height
    save_scaled(img, path, round(w * shown / h), shown)


# --- window buttons ----------------------------------------------------------

def stroke(d, a, b, width, fill):
    d.line([a, b], fill=fill, width=int(width))
    r = width / 2
    for x, y in (a, b):
        d.ellipse((x - r, y - r, x + r, y + r), fill=fill)


def draw_window_button(path, kind):
    n = 40
    img = canvas(n, n)
    d = ImageDraw.Draw(img)
    c, half, k = n * SS / 2, 9 * SS, 9 * SS * 0.82
    lines = [((c - half, c), (c + half, c))] if kind == "minimize" else \
        [((c - k, c - k), (c + k, c + k)), ((c - k, c + k), (c + k, c - k))]
    for a, b in lines:
        stroke(d, a, b, 3.2 * SS, hexc("#444444"))
    save_scaled(img, path, n // 2, n // 2)  # buttons of 20 x 20


# --- flags -------------------------------------------------------------------

FLAG_W, FLAG_H = 60, 40


def finish_flag(img, path):
    box, r = (0, 0, img.width - 1, img.height - 1), 3 * SS
    # a faint edge keeps white stripes visible on the light combo box
    ImageDraw.Draw(img).rounded_rectangle(box, r, outline=(0, 0, 0, 45), width=SS)
    mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle(box, r, fill=255)
    img.putalpha(ImageChops.multiply(img.getchannel("A"), mask))
    # the selector shows a flag within 16 x 16
    save_scaled(img, path, FLAG_W * 2 // 5, FLAG_H * 2 // 5)


def draw_tricolour(path, colours):
    img = canvas(FLAG_W, FLAG_H)
    d = ImageDraw.Draw(img)
    band = FLAG_H * SS / 3
    for i, c in enumerate(colours):
        d.rectangle((0, round(i * band), FLAG_W * SS, round((i + 1) * band)), fill=hexc(c))
    finish_flag(img, path)


def draw_flag_en(path):
    w, h = FLAG_W * SS, FLAG_H * SS
    img = canvas(FLAG_W, FLAG_H)
    d = ImageDraw.Draw(img)
    blue, red, white = hexc("#1d3a8a"), hexc("#c8202f"), hexc("#ffffff")
    d.rectangle((0, 0, w, h), fill=blue)
    # saltires first, then the upright cross over them; white under red each time
    for colour, k in ((white, 0.2), (red, 0.07)):
        d.line([(0, 0), (w, h)], fill=colour, width=int(h * k))
        d.line([(0, h), (w, 0)], fill=colour, width=int(h * k))
    for colour, k in ((white, 0.16), (red, 0.09)):
        d.rectangle((w / 2 - h * k, 0, w / 2 + h * k, h), fill=colour)
        d.rectangle((0, h / 2 - h * k, w, h / 2 + h * k), fill=colour)
    finish_flag(img, path)


# --- social buttons ------------------------------------------------------------

SOC = 64
SOCIAL_SHOWN = 25  # the buttons' icon size


def tile(colour, box=None, radius=14):
    img = canvas(SOC, SOC)
    d = ImageDraw.Draw(img)
    box = box or (0, 0, SOC, SOC)
    d.rounded_rectangle(tuple(v * SS for v in box), radius * SS, fill=hexc(colour))
    return img, d


def draw_facebook(path):
    img, d = tile("#1877f2")
    f = font("DejaVuSans-Bold.ttf", 50 * SS)
    if f:
        centered_text(d, (6 * SS, 8 * SS, 60 * SS, 60 * SS), "f", f, hexc("#ffffff"))
    else:
        d.rectangle((26 * SS, 16 * SS, 34 * SS, 54 * SS), fill=hexc("#ffffff"))
        d.rectangle((20 * SS, 28 * SS, 42 * SS, 34 * SS), fill=hexc("#ffffff"))
    save_scaled(img, path, SOCIAL_SHOWN, SOCIAL_SHOWN)


def draw_youtube(path):
    img, d = tile("#e62117", box=(0, 9, SOC, SOC - 9), radius=13)
    c = SOC * SS / 2
    tri = [(c - 8 * SS, c - 11 * SS), (c + 12 * SS, c), (c - 8 * SS, c + 11 * SS)]
    d.polygon(tri, fill=hexc("#ffffff"))
    save_scaled(img, path, SOCIAL_SHOWN, SOCIAL_SHOWN)


def draw_tiktok(path):
    img, d = tile("#111111")
    ink, S = hexc("#ffffff"), SS
    # two beamed eighth notes, drawn as heads, stems and a slanted beam
    for hx, hy in [(22, 45), (42, 41)]:
        d.ellipse(((hx - 7) * S, (hy - 5) * S, (hx + 7) * S, (hy + 5) * S), fill=ink)
    d.rectangle((26 * S, 18 * S, 29 * S, 45 * S), fill=ink)
    d.rectangle((46 * S, 14 * S, 49 * S, 41 * S), fill=ink)
    d.polygon([(26 * S, 17 * S), (49 * S, 12 * S), (49 * S, 19 * S), (26 * S, 24 * S)], fill=ink)
    save_scaled(img, path, SOCIAL_SHOWN, SOCIAL_SHOWN)


def draw_discord(path):
    img, d = tile("#5865f2")
    S, ink = SS, hexc("#ffffff")
    # rounded speech bubble with a tail and three dots
    d.rounded_rectangle((13 * S, 16 * S, 51 * S, 42 * S), 10 * S, fill=ink)
    d.polygon([(20 * S, 38 * S), (30 * S, 40 * S), (18 * S, 50 * S)], fill=ink)
    for cx in (23, 32, 41):
        d.ellipse(((cx - 3) * S, 26 * S, (cx + 3) * S, 32 * S), fill=hexc("#5865f2"))
    save_scaled(img, path, SOCIAL_SHOWN, SOCIAL_SHOWN)


# --- the big picture -------------------------------------------------------------

def ridge(rng, w, base, amp, octaves=5, rough=0.5):
    """Height line made of summed random sines; returns y for every x."""
    waves = [(rng.uniform(1.5, 3.0) * 2 ** o, rng.uniform(0, 2 * math.pi), amp * rough ** o)
             for o in range(octaves)]
    return [base - sum(a * math.sin(x / w * f * math.pi + p) for f, p, a in waves) for x in range(w)]


def fill_below(layer, ys, colour):
    w, h = layer.size
    ImageDraw.Draw(layer).polygon([(0, h)] + list(enumerate(ys)) + [(w - 1, h)], fill=colour)


def glow(size, centre, radius, colour, blur):
    g = Image.new("RGBA", size, colour[:3] + (0,))
    ImageDraw.Draw(g).ellipse((centre[0] - radius, centre[1] - radius,
                               centre[0] + radius, centre[1] + radius), fill=colour)
    return g.filter(ImageFilter.GaussianBlur(blur))


def castle(d, cx, base, u, ink, lit, rng, windows):
    """Silhouette of a keep with towers; u is the unit size. Windows are recorded."""
    def block(x0, x1, top, merlons=True):
        d.rectangle((cx + x0 * u, base - top * u, cx + x1 * u, base), fill=ink)
        if merlons:
            n = max(2, int((x1 - x0) / 1.2))
            step = (x1 - x0) / (2 * n - 1)
            for i in range(0, 2 * n - 1, 2):
                a = cx + (x0 + i * step) * u
                d.rectangle((a, base - (top + 0.9) * u, a + step * u, base - top * u), fill=ink)

    def spire(x0, x1, top, height):
        d.polygon([(cx + (x0 - 0.5) * u, base - top * u), (cx + (x0 + x1) / 2 * u, base - (top + height) * u),
                   (cx + (x1 + 0.5) * u, base - top * u)], fill=ink)

    # curtain wall, two roofed towers, the keep and its roofed turret
    for x0, x1, top in [(-22, 22, 9), (-6, 6, 27), (-30, -22, 12), (22, 29, 11)]:
        block(x0, x1, top)
    for x0, x1, top, height in [(-16, -9, 19, 9), (9, 16, 17, 8), (-2.2, 2.2, 33, 10)]:
        block(x0, x1, top, merlons=False)
        spire(x0, x1, top, height)
    top = base - 43 * u
    d.line([(cx, top), (cx, top - 4 * u)], fill=ink, width=max(1, int(u * 0.35)))
    d.polygon([(cx, top - 4 * u), (cx + 3.5 * u, top - 3.2 * u), (cx, top - 2.4 * u)], fill=ink)
    spots = [(-12.5, 14), (-12.5, 10), (12.5, 12), (-3, 22), (3, 22), (0, 17), (-3, 12),
             (3, 12), (-26, 7), (25.5, 6), (-18, 4), (18, 4), (0, 29)]
    for x, y in spots:
        if rng.random() < 0.85:
            box = (cx + (x - 0.7) * u, base - (y + 1.6) * u, cx + (x + 0.7) * u, base - y * u)
            d.rectangle(box, fill=lit)
            windows.append(((box[0] + box[2]) / 2, (box[1] + box[3]) / 2))


def draw_foto(path, seed=42):
    W, H, S = 800, 820, 2  # a 2x canvas is plenty for a picture shown at half size
    w, h = W * S, H * S
    # separate streams, so retuning one element leaves the others in place
    rng = random.Random(seed)
    land, keep, woods = (random.Random(seed * 10 + k) for k in (1, 2, 3))
    img = vgradient(w, h, [(t, hexc(c)) for t, c in [(0, "#141a3d"), (0.25, "#2e2a5e"), (0.45, "#6a3f72"),
                                                      (0.58, "#c45f5e"), (0.66, "#f2a15e"), (1, "#f7c27a")]])
    img.alpha_composite(glow(img.size, (w * 0.5, h * 0.64), 260 * S, (255, 190, 110, 150), 120 * S))
    moon = (w * 0.24, h * 0.17)
    img.alpha_composite(glow(img.size, moon, 70 * S, (255, 236, 200, 90), 50 * S))
    # the crescent is a disc minus an offset disc, so the glow shows through the gap
    mr, cm = 34 * S, Image.new("L", img.size, 0)
    for (x, y), v in ((moon, 255), ((moon[0] + 16 * S, moon[1] - 9 * S), 0)):
        ImageDraw.Draw(cm).ellipse((x - mr, y - mr, x + mr, y + mr), fill=v)
    img.paste(Image.new("RGBA", img.size, hexc("#fff2d8")), (0, 0), cm)
    # stars fade with height and vanish where the sky glows
    stars = Image.new("RGBA", img.size, (255, 248, 230, 0))
    d = ImageDraw.Draw(stars)
    for _ in range(300):
        x, y = rng.uniform(0, w), rng.uniform(0, h * 0.46)
        lum = sum(img.getpixel((int(x), int(y)))[:3]) / 765
        fade = (1 - y / (h * 0.46)) * max(0.0, 1 - lum * 1.7)
        a = min(255, int(330 * fade * rng.uniform(0.4, 1.0)))
        r = rng.choice([0.7, 0.9, 1.1, 1.3, 1.9]) * S
        d.ellipse((x - r, y - r, x + r, y + r), fill=(255, 248, 230, a))
    img.alpha_composite(stars)
    # distant ranges fade into the haze; nearer ones turn dark and cool
    layers = [(0.58, 95, "#b86a78", 0.55), (0.645, 70, "#7c4a70", 0.5), (0.71, 45, "#4a325a", 0.55)]
    for base, amp, col, rough in layers:
        lay, mist = (Image.new("RGBA", img.size, (0, 0, 0, 0)) for _ in range(2))
        fill_below(lay, ridge(land, w, h * base, amp * S, rough=rough), hexc(col))
        ImageDraw.Draw(mist).rectangle((0, h * base + 20 * S, w, h * base + 70 * S), fill=(255, 190, 170, 45))
        img.alpha_composite(lay)
        img.alpha_composite(mist.filter(ImageFilter.GaussianBlur(30 * S)))
    # the castle hill, its silhouette and lit windows
    hill = Image.new("RGBA", img.size, (0, 0, 0, 0))
    hd = ImageDraw.Draw(hill)
    hx, htop = w * 0.56, h * 0.60
    # a broad plateau carries the whole castle, then the slopes fall away
    ys = [htop + (max(0, abs(x - hx) - 165 * S) / (w * 0.45)) ** 1.4 * h * 0.3
          + 3 * S * math.sin(x / (23 * S)) for x in range(w)]
    ink = hexc("#22183a")
    fill_below(hill, ys, ink)
    windows = []
    castle(hd, hx, htop + 4 * S, 5.2 * S, ink, hexc("#ffd27a"), keep, windows)
    # a lit gate and lanterns along the road winding down from it
    u, gate = 5.2 * S, (hx, htop + 4 * S)
    hd.chord((hx - 2 * u, gate[1] - 5 * u, hx + 2 * u, gate[1] - u), 180, 360, fill=hexc("#ffc766"))
    hd.rectangle((hx - 2 * u, gate[1] - 3 * u, hx + 2 * u, gate[1]), fill=hexc("#ffc766"))
    bend = (hx + 70 * S, h * 0.69)
    road = bezier(gate, (hx + 190 * S, h * 0.65), bend, n=40)
    road += bezier(bend, (hx - 170 * S, h * 0.73), (hx - 150 * S, h * 0.84), n=40)[1:]
    hd.line(road, fill=(70, 52, 92, 255), width=int(2.5 * S))
    for x, y in road[6::9]:
        hd.ellipse((x - 1.8 * S, y - 1.8 * S, x + 1.8 * S, y + 1.8 * S), fill=hexc("#ffcf7a"))
        windows.append((x, y))
    img.alpha_composite(hill)
    # warm rim light where the hill's crest meets the glowing sky
    rim = Image.new("RGBA", img.size, (255, 170, 110, 0))
    rd, edge = ImageDraw.Draw(rim), 158 * S
    for xs in (range(0, int(hx - edge), 2), range(int(hx + edge), w, 2)):
        rd.line([(x, ys[x]) for x in xs], fill=(255, 170, 110, 110), width=int(2 * S))
    img.alpha_composite(rim.filter(ImageFilter.GaussianBlur(1.2 * S)))
    lights = Image.new("RGBA", img.size, (255, 180, 80, 0))
    ld = ImageDraw.Draw(lights)
    for x, y in windows:  # soft halo round every light
        ld.ellipse((x - 9 * S, y - 9 * S, x + 9 * S, y + 9 * S), fill=(255, 180, 80, 70))
    img.alpha_composite(lights.filter(ImageFilter.GaussianBlur(7 * S)))
    # foreground slopes and a fringe of pines frame the bottom and darken it
    for base, amp, col in [(0.80, 30, "#1a1430"), (0.88, 22, "#100c20")]:
        lay = Image.new("RGBA", img.size, (0, 0, 0, 0))
        ys = ridge(woods, w, h * base, amp * S, octaves=4)
        fill_below(lay, ys, hexc(col))
        ld = ImageDraw.Draw(lay)
        x = woods.uniform(0, 30 * S)
        while x < w:
            th = woods.uniform(30, 75) * S * (1.2 if base > 0.85 else 0.8)
            y0 = ys[min(w - 1, int(x))] + 4 * S
            for k in range(4):  # tiers of the pine, narrowing upwards
                ty, sw = y0 - th * k / 4.6, th * 0.32 * (1 - k / 5)
                ld.polygon([(x - sw, ty), (x, ty - th * 0.42), (x + sw, ty)], fill=hexc(col))
            x += woods.uniform(18, 70) * S if woods.random() < 0.7 else woods.uniform(120, 220) * S
        img.alpha_composite(lay)
    img.alpha_composite(vgradient(w, h, [(0, (0, 0, 0, 0)), (0.7, (0, 0, 0, 0)), (1, (6, 4, 14, 170))]))
    save_scaled(img.convert("RGB"), path, W // 2, H // 2)  # the panel of 400 x 410


def main():
    os.makedirs(OUT, exist_ok=True)
    p = lambda name: os.path.join(OUT, name)
    draw_logo_ico(p("logo.ico"))
    draw_logo_png(p("logo.png"))
    draw_window_button(p("minimize.png"), "minimize")
    draw_window_button(p("close.png"), "close")
    draw_foto(p("foto.png"))
    draw_flag_en(p("en.png"))
    draw_tricolour(p("bg.png"), ["#ffffff", "#00966e", "#d62612"])
    draw_tricolour(p("lt.png"), ["#fdb913", "#006a44", "#c1272d"])
    draw_tricolour(p("ru.png"), ["#ffffff", "#0039a6", "#d52b1e"])
    draw_facebook(p("facebook.png"))
    draw_youtube(p("youtube.png"))
    draw_tiktok(p("tiktok.png"))
    draw_discord(p("discord.png"))


if __name__ == "__main__":
    main()
