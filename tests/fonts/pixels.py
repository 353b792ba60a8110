"""Text drawn into a pixmap, read back as the set of lit pixels."""
from Xlib import X


def render(d, font, text, two_byte=False, width=200, height=24, x=2, y=14):
    """The text drawn white on black into a pixmap: a set of lit (x, y)."""
    scr = d.screen()
    pm = scr.root.create_pixmap(width, height, scr.root_depth)
    bg = pm.create_gc(foreground=scr.black_pixel)
    pm.fill_rectangle(bg, 0, 0, width, height)
    gc = pm.create_gc(foreground=scr.white_pixel, background=scr.black_pixel, font=font)
    if two_byte:
        pm.poly_text_16(gc, x, y, [(0, list(text))])
    else:
        pm.poly_text(gc, x, y, [text])
    img = pm.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF)
    pm.free()
    bpp = len(img.data) * 8 // (width * height)
    step = bpp // 8
    stride = len(img.data) // height
    black = scr.black_pixel
    lit = set()
    for yy in range(height):
        row = img.data[yy * stride:(yy + 1) * stride]
        for xx in range(width):
            v = int.from_bytes(row[xx * step:(xx + 1) * step], "little")
            if v != black:
                lit.add((xx, yy))
    return lit
