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
