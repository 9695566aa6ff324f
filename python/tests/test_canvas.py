"""The C++ canvas's drawing calls from Python, shown on the virtual panel."""

import numpy as np
import pytest

import inkpanel


def black(canvas):
    """Black pixels of a canvas as a boolean array [y, x]."""
    return ~np.asarray(canvas.to_image())


@pytest.mark.parametrize("draw,count,box", [
    # call, black pixels, (x0, y0, x1, y1) inclusive bounding box
    (lambda c: c.set_pixel(3, 4), 1, (3, 4, 3, 4)),
    (lambda c: c.line(0, 0, 9, 0), 10, (0, 0, 9, 0)),
    (lambda c: c.line(5, 5, 5, 14), 10, (5, 5, 5, 14)),
    (lambda c: c.rect(10, 20, 30, 5, fill=True), 150, (10, 20, 39, 24)),
    (lambda c: c.rect(10, 20, 30, 5), 2 * 30 + 2 * 3, (10, 20, 39, 24)),
    (lambda c: c.circle(50, 50, 0), 1, (50, 50, 50, 50)),
    (lambda c: c.circle(50, 50, 10, fill=True), None, (40, 40, 60, 60)),
    (lambda c: c.rect(240, 110, 50, 50, fill=True), 10 * 12, (240, 110, 249, 121)),  # clipped
])
def test_shapes(draw, count, box):
    c = inkpanel.Canvas()
    draw(c)
    ys, xs = np.nonzero(black(c))
    if count is not None:
        assert len(xs) == count
    assert (xs.min(), ys.min(), xs.max(), ys.max()) == box


def test_text_in_both_fonts():
    c = inkpanel.Canvas()
    end = c.text(0, 0, "Hi", font=16)
    assert end == 16 == inkpanel.Canvas.text_width("Hi", 16)
    end12 = c.text(0, 40, "Hi", font=12, scale=2)
    assert end12 == 24 == inkpanel.Canvas.text_width("Hi", 12, 2)
    ink = black(c)
    assert ink[:16, :16].any() and not ink[:16, 16:].any()
    assert ink[40:64, :24].any() and not ink[16:40].any()
    with pytest.raises(ValueError, match="font is 12"):
        c.text(0, 0, "x", font=14)


def test_opaque_text_paints_its_cells():
    c = inkpanel.Canvas(background=inkpanel.BLACK)
    c.text(0, 0, "A", font=16, color=inkpanel.BLACK, opaque=True)
    ink = black(c)
    assert not ink[:16, :8].all() and ink[:16, 8:].all()


def test_rotation_and_copy():
    c = inkpanel.Canvas(rotation=90)
    assert c.size == (122, 250)
    c.set_pixel(0, 0)
    d = c.copy()
    assert d == c
    d.invert()
    assert d != c and d.pixel(0, 0) == inkpanel.WHITE
    assert len(c.ram_image()) == 4000


# A canvas compared with something that is no canvas is unequal, as Python's
# own types are: `if canvas != last:` with last = None at first, or `canvas in
# [None]`, raised TypeError.
@pytest.mark.parametrize("other", [None, 0, "picture", b"\xff" * 4000], ids=["None", "int", "str", "bytes"])
def test_a_canvas_is_unequal_to_what_is_no_canvas(other):
    c = inkpanel.Canvas()
    assert not (c == other) and c != other
    assert not (other == c) and other != c
    assert c not in [other] and [other, c].index(c) == 1


def test_canvas_on_the_panel(vdir):
    with inkpanel.open(backend="virtual", out=vdir) as panel:
        c = panel.canvas()
        assert c.size == panel.size == (250, 122)
        c.text(4, 4, "inkpanel", font=16, scale=2)
        c.circle(200, 60, 40)
        c.rect(0, 100, 250, 22, fill=True)
        panel.show(c, mode="full")
        assert panel.last_image().tobytes() == c.to_image().tobytes()
        c.text(10, 104, "partial", font=12, color=inkpanel.WHITE)
        panel.show(c, mode="partial")
        report = panel.last_report()
        assert report["update"] == "partial"
        x_first, x_last, line_first, line_last = report["window"]
        assert x_first >= 12 and line_last <= 249 - 10  # only the bottom strip, from x 10 on
        assert panel.last_image().tobytes() == c.to_image().tobytes()
        assert panel.shown() == c


def test_ram_image_icons_and_notebook_png():
    c = inkpanel.Canvas()
    # A 16 x 16 icon in RAM layout: 16 rows (lines) of 2 bytes; black except a white top-left quarter.
    icon = bytearray(32)
    for row in range(8):
        icon[2 * row] = 0xFF
    c.draw_ram_image(100, 50, bytes(icon), 16, 16)
    ink = black(c)
    assert ink[50:66, 100:116].sum() == 16 * 16 - 8 * 8
    assert not ink[50:58, 100:108].any()
    with pytest.raises(ValueError, match="has 32 bytes, not 31"):
        c.draw_ram_image(0, 0, bytes(31), 16, 16)
    png = c._repr_png_()
    assert png.startswith(b"\x89PNG")



# The turns, the update modes and the built-in font sizes are each one C++
# table: every call that takes one of them takes each name of the set, reads
# it back as given, and refuses what is near a name with the same words.
def _set_rotation(target, degrees):
    target.rotation = degrees
    return target.rotation


def _open_rotation(folder, degrees):
    with inkpanel.open(backend="virtual", out=folder, rotation=degrees) as panel:
        assert panel.size == ((250, 122) if degrees in (0, 180) else (122, 250))
        return panel.rotation


def _panel_rotation(folder, degrees):
    with inkpanel.open(backend="virtual", out=folder) as panel:
        return _set_rotation(panel, degrees)


ROTATION_TAKERS = [
    ("Canvas()", lambda folder, d: inkpanel.Canvas(rotation=d).rotation),
    ("Canvas.rotation", lambda folder, d: _set_rotation(inkpanel.Canvas(), d)),
    ("convert() of a RAM image", lambda folder, d: inkpanel.convert(bytes([255]) * 4000, rotation=d).rotation),
    ("convert() of a picture",
     lambda folder, d: inkpanel.convert(np.zeros((4, 4), np.uint8), rotation=d).rotation),
    ("open()", _open_rotation),
    ("Panel.rotation", _panel_rotation),
]


@pytest.mark.parametrize("name,take", ROTATION_TAKERS, ids=[t[0] for t in ROTATION_TAKERS])
def test_every_call_takes_each_turn_and_refuses_near_ones(vdir, name, take):
    for degrees in (0, 90, 180, 270):
        assert take(vdir, degrees) == degrees, name
    for near in (-90, -1, 1, 45, 89, 91, 271, 360, 450):
        with pytest.raises(ValueError) as caught:
            take(vdir, near)
        assert str(caught.value) == f"rotation is 0, 90, 180 or 270, not {near}", name


def test_show_takes_each_mode_and_both_sides_refuse_the_same_near_ones(vdir):
    assert inkpanel._inkpanel._UPDATE_MODES == ("auto", "full", "partial")
    with inkpanel.open(backend="virtual", out=vdir) as panel:
        black = inkpanel.Canvas(background=inkpanel.BLACK)
        for mode, picture, done in (("full", black, "full"), ("partial", inkpanel.Canvas(), "partial"),
                                    ("auto", black, "partial")):
            panel.show(picture, mode=mode)
            assert panel.last_report()["update"] == done, mode
        for near in ("", "Full", "FULL", "full ", " auto", "partia", "partials", "fast"):
            # The Python side words the value as Python shows it, the C++ side as it came.
            with pytest.raises(ValueError) as caught:
                panel.show(black, mode=near)
            assert str(caught.value) == f'mode is "auto", "full" or "partial", not {near!r}'
            for direct in (lambda: panel._core.show_canvas(black, near),
                           lambda: panel._core.show_ram_image(black.ram_image(), near)):
                with pytest.raises(ValueError) as caught:
                    direct()
                assert str(caught.value) == f'mode is "auto", "full" or "partial", not "{near}"'
        with pytest.raises(ValueError, match=r"^mode is .*, not None$"):
            panel.show(black, mode=None)
        # A name with a NUL after it is not the name, on either side.
        for refuse in (lambda: panel.show(black, mode="full\0"), lambda: panel._core.show_canvas(black, "full\0")):
            with pytest.raises(ValueError, match="^mode is "):
                refuse()


SHORT_FONTS = "12 (6 x 12 cells) or 16 (8 x 16 cells)"
FONTS_OR_OBJECT = "12 (6 x 12 cells), 16 (8 x 16 cells) or an inkpanel.Font"
FONT_TAKERS = [
    # "Hi" is two cells: 12 px wide in the 12 px font, 16 in the 16 px one;
    # a line is as high as the font's size.
    ("text", lambda f: inkpanel.Canvas().text(0, 0, "Hi", font=f), SHORT_FONTS),
    ("text_width", lambda f: inkpanel.Canvas.text_width("Hi", f), SHORT_FONTS),
    ("text_box", lambda f: inkpanel.Canvas().text_box(0, 0, 250, "Hi", font=f), FONTS_OR_OBJECT),
    ("measure", lambda f: inkpanel.Canvas.measure("Hi", font=f).advance, FONTS_OR_OBJECT),
]


@pytest.mark.parametrize("name,take,listed", FONT_TAKERS, ids=[t[0] for t in FONT_TAKERS])
def test_every_call_takes_each_builtin_font_size_and_refuses_near_ones(name, take, listed):
    assert (take(12), take(16)) == (12, 16), name
    for near in (0, -12, 6, 8, 11, 13, 14, 15, 17, 24, 1206, 1608):
        with pytest.raises(ValueError) as caught:
            take(near)
        assert str(caught.value) == f"font is {listed}, not {near}", name


# convert() gives what show() would send, also for a Canvas, which show()
# takes: it said "show() takes ... a Canvas ..., not Canvas".
@pytest.mark.parametrize("drawn,rotation", [(0, 0), (90, 0), (0, 270), (180, 90)])
def test_convert_of_a_canvas_is_what_show_sends(vdir, drawn, rotation):
    c = inkpanel.Canvas(drawn)
    c.rect(3, 5, 40, 20, fill=True)
    c.text(10, 40, "Hi")
    got = inkpanel.convert(c, rotation)
    assert got.rotation == rotation and got.ram_image() == c.ram_image()
    with inkpanel.open(backend="virtual", out=vdir, rotation=rotation) as panel:
        panel.show(c, mode="full")
        assert panel.last_image().tobytes() == got.to_image().tobytes()


def run_frames(vdir):
    """Each refresh's SPI bytes and the wire's totals, from the virtual panel's report.html."""
    import json, re, pathlib
    page = (pathlib.Path(vdir) / "report.html").read_text()
    run = json.loads(re.search(r'<script type="application/json" id="run-data">(.*?)</script>', page, re.S)[1])
    return [f[5] for f in run["frames"]], run


@pytest.mark.parametrize("rotation", [0, 90, 180, 270])
def test_last_report_counts_as_the_page_does_and_boxes_in_canvas_coordinates(vdir, rotation):
    reports = []
    with inkpanel.open(backend="virtual", out=vdir, rotation=rotation) as panel:
        c = panel.canvas()
        c.text(2, 2, "full", font=16)
        panel.show(c, mode="full")
        reports.append(panel.last_report())
        assert reports[-1]["window"] == (0, 15, 0, 249)  # a full update sends the whole panel
        assert reports[-1]["box"] == (0, 0, panel.width, panel.height)
        for k, (x, y) in enumerate([(30, 40), (31, 60), (5, 90)]):
            c.rect(x, y, 20 + k, 9, fill=True)
            panel.show(c, mode="partial")
            r = panel.last_report()
            reports.append(r)
            bx, by, bw, bh = r["box"]
            # The box holds the new rectangle, is whole panel X bytes wide (8 pixels) at most 7 more
            # across X, and exact along the lines.
            assert bx <= x and by <= y and bx + bw >= x + 20 + k and by + bh >= y + 9, (r, x, y)
            assert bw * bh <= (20 + k + 14) * (9 + 14)
        panel.sleep()  # the power-down is no update's: the next partial wakes and restores
        c.rect(60, 70, 5, 5, fill=True)
        panel.show(c, mode="partial")
        reports.append(panel.last_report())
        assert reports[-1]["woke"] and reports[-1]["restored"]
    counted, run = run_frames(vdir)
    assert counted == [r["bytes"] for r in reports]
    assert run["spi_total"] == sum(counted) + run["spi_sleep"] + run["spi_open"]
    assert run["spi_sleep"] == 2 * 5  # 0x22 0x03, 0x20, 0x10 0x01, twice


def icon32():
    """A 32 x 32 black-and-white icon: a ring with a white square inside, and a corner mark."""
    from PIL import Image, ImageDraw

    icon = Image.new("L", (32, 32), 255)
    d = ImageDraw.Draw(icon)
    d.ellipse((2, 2, 29, 29), fill=0)
    d.rectangle((12, 12, 19, 19), fill=255)
    d.point((0, 0), fill=0)
    return icon


@pytest.mark.parametrize("rotation", [0, 90])
@pytest.mark.parametrize("x,y", [(0, 0), (200, 10), (-5, -7), (230, 100), (90, 40)])
def test_paste_puts_a_picture_at_its_own_size_and_place(rotation, x, y):
    icon = icon32()
    want = np.asarray(icon) < 128
    c = inkpanel.Canvas(rotation)
    c.paste(icon, x, y)
    got = black(c)
    h, w = got.shape
    expected = np.zeros_like(got)
    for j in range(32):
        for i in range(32):
            if 0 <= x + i < w and 0 <= y + j < h:
                expected[y + j, x + i] = want[j, i]
    assert (got == expected).all(), np.argwhere(got != expected)[:5]


def test_paste_of_a_numpy_array_a_transparent_picture_and_opaque_false():
    from PIL import Image

    base = inkpanel.Canvas()
    base.rect(0, 0, 250, 122, fill=True)  # all black
    # White pixels of the picture are drawn (opaque) or leave the canvas as it is.
    a = np.full((10, 20), 255, np.uint8)
    a[3:5, :] = 0
    c = base.copy()
    c.paste(a, 5, 5)
    assert not black(c)[5:15, 5:25][0:3].any() and black(c)[8:10, 5:25].all()
    c = base.copy()
    c.paste(a, 5, 5, opaque=False)
    assert black(c).all()
    # Transparency is laid over white, as show() does: transparent and white alike.
    rgba = Image.new("RGBA", (8, 8), (0, 0, 0, 0))
    rgba.putpixel((3, 3), (0, 0, 0, 255))
    c = inkpanel.Canvas()
    c.paste(rgba, 100, 50)
    ys, xs = np.nonzero(black(c))
    assert list(zip(xs, ys)) == [(103, 53)]


def test_paste_dithers_grey_and_takes_only_what_lands_on_the_canvas():
    from PIL import Image

    grey = Image.new("L", (40, 40), 128)
    c = inkpanel.Canvas()
    c.paste(grey, 10, 10)
    share = black(c)[10:50, 10:50].mean()
    assert 0.35 < share < 0.65  # mid-grey dithered, not thresholded to one colour
    assert black(c).sum() == black(c)[10:50, 10:50].sum()
    # A huge picture far off the canvas draws nothing; one mostly off draws its corner.
    big = Image.new("1", (5000, 4000), 0)
    c = inkpanel.Canvas()
    c.paste(big, 300, 0)
    assert not black(c).any()
    c.paste(big, -4990, -3990)
    assert black(c)[:10, :10].all() and black(c).sum() == 100


def test_paste_refuses_what_has_no_size_or_place():
    c = inkpanel.Canvas()
    with pytest.raises(TypeError, match="RAM image"):
        c.paste(bytes(4000), 0, 0)
    with pytest.raises(TypeError, match="x is an int"):
        c.paste(icon32(), 1.5, 0)
    with pytest.raises(ValueError, match="dither"):
        c.paste(icon32(), 0, 0, dither="smooth")


def test_fit_none_shows_an_icon_at_its_own_size_centred(vdir):
    icon = icon32()
    want = np.asarray(icon) < 128
    c = inkpanel.convert(icon, fit="none")
    got = black(c)
    assert (got[45:77, 109:141] == want).all() and got.sum() == want.sum()  # (250-32)/2, (122-32)/2
    assert black(inkpanel.convert(icon)).sum() > 10 * want.sum()  # contain scales it to the panel's height
    with inkpanel.open(backend="virtual", out=vdir) as panel:
        panel.show(icon, mode="full", fit="none")
        assert (~np.asarray(panel.last_image()) == got).all()
