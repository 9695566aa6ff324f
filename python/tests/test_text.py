"""Text from Python: the same fonts and layout as the C++ canvas and the command."""

import os

import numpy as np
import pytest
from PIL import Image

import inkpanel

SENTENCE = "Jürgen Groß: 21 °C, € 3,50 → Ça déjà vu? Ærø ÿ ñ • ←↑↓"
GOLDEN = os.path.join(os.environ.get("INKPANEL_SOURCE_DIR", ""), "tests", "golden", "text")
SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def black(canvas):
    """Black pixels of a canvas as a boolean array [y, x]."""
    return ~np.asarray(canvas.to_image())


@pytest.mark.parametrize("name", ["font1206", "font1608", "dejavu-sans-16", "terminus-16", "dejavu-sans-mono-20"])
def test_the_golden_sentence_as_the_cpp_canvas_draws_it(name):
    c = inkpanel.Canvas()
    c.text_box(2, 2, 246, SENTENCE, font=inkpanel.Font(name))
    want = ~np.asarray(Image.open(os.path.join(GOLDEN, "text-" + name + ".png")).convert("1"))
    assert (black(c) == want).all()


def test_truetype_through_freetype_matches_its_golden():
    c = inkpanel.Canvas()
    c.text_box(2, 2, 246, SENTENCE, font=inkpanel.Font(SANS, 22))
    want = ~np.asarray(Image.open(os.path.join(GOLDEN, "text-truetype-dejavu-sans-22.png")).convert("1"))
    assert (black(c) == want).all()
    family = inkpanel.Font("DejaVu Sans", 22)
    by_file = inkpanel.Font(SANS, 22)
    assert (family.ascent, family.line_height) == (by_file.ascent, by_file.line_height)


def test_the_degree_sign_in_the_panel_fonts():
    c = inkpanel.Canvas()
    c.text(0, 0, "21 °C")
    q = inkpanel.Canvas()
    q.text(0, 0, "21 ?C")
    assert black(c)[0:16, 24:32].sum() > 3
    assert not (black(c) == black(q)).all()


@pytest.mark.parametrize("align", ["left", "centre", "right"])
@pytest.mark.parametrize("text", ["Zoë", "two\nlines €", "wrap these words at the width please"])
def test_ink_inside_the_measured_box(align, text):
    font = inkpanel.Font("dejavu-sans-16")
    c = inkpanel.Canvas()
    c.text(125, 40, text, font=font, align=align, anchor="baseline")
    m = inkpanel.Canvas.measure(text, font)
    ys, xs = np.nonzero(black(c))
    assert len(xs) > 0
    if align == "left":
        assert xs.min() >= 125 + m.left and xs.max() < 125 + m.left + m.width
    assert ys.min() >= 40 - m.ascent and ys.max() < 40 - m.ascent + m.height
    assert m.lines == text.count("\n") + 1


def test_alignment_and_wrapping_in_a_box():
    c = inkpanel.Canvas()
    h = c.text_box(0, 0, 250, "0123456789", font=12, align="right")
    assert h == 12
    xs = np.nonzero(black(c))[1]
    assert xs.max() <= 249 and xs.max() >= 244
    w = inkpanel.Canvas()
    assert w.text_box(0, 0, 60, "aaaa bbbb cccc", font=12) == 24
    assert inkpanel.Canvas.measure("aaaa bbbb cccc", 12, width=60).lines == 2


def test_missing_and_invalid_text_draw_the_replacement():
    font = inkpanel.Font("dejavu-sans-16")
    a, b = inkpanel.Canvas(), inkpanel.Canvas()
    a.text(0, 0, "a\u4e2db", font=font)
    b.text(0, 0, "a\ufffdb", font=font)
    assert (black(a) == black(b)).all()


def test_text_that_is_no_utf8_draws_the_replacement():
    # A file name with bytes that are not UTF-8, as os.fsdecode gives it (lone
    # surrogates), draws the replacement glyph where those bytes stand.
    name = os.fsdecode(b"caf\xe9.png")
    font = inkpanel.Font("dejavu-sans-16")
    for f in (font, 16):
        a, b = inkpanel.Canvas(), inkpanel.Canvas()
        a.text(0, 0, name, font=f)
        b.text(0, 0, "caf\ufffd.png", font=f)
        assert (black(a) == black(b)).all(), f
        assert inkpanel.Canvas.measure(name, f).width == inkpanel.Canvas.measure("caf\ufffd.png", f).width
    # Any other lone surrogate is its three bytes, none of them UTF-8 alone.
    a, b = inkpanel.Canvas(), inkpanel.Canvas()
    assert a.text_box(0, 0, 20, "x \ud800x", font=font) == b.text_box(0, 0, 20, "x " + "\ufffd" * 3 + "x", font=font)
    assert (black(a) == black(b)).all()
    with pytest.raises(TypeError, match="text is a str"):
        a.text(0, 0, b"bytes", font=font)


def test_fonts_that_cannot_be_had():
    with pytest.raises(OSError, match="No Such Family"):
        inkpanel.Font("No Such Family", 12)
    with pytest.raises(OSError, match="not a regular file"):
        inkpanel.Font("/dev/zero", 12)
    with pytest.raises(ValueError):
        inkpanel.Font("", 14)
    with pytest.raises(ValueError):
        inkpanel.Canvas().text(0, 0, "x", font=inkpanel.Font("font1608"), align="middle")
    assert "dejavu-sans-16" in inkpanel.Font.builtin_names()


BUILTIN_SIZES = "size is 12 or 16 for the built-in fonts, not {}; give a font file or family with name= for other sizes"

# Font() in this module's words, naming its arguments (name, size), never the
# command's options: the size the built-in fonts lack, and the fonts that
# cannot be read or found.
FONT_CASES = [
    # name, size, exception, the message (whole) or a part of it
    ("", 14, ValueError, BUILTIN_SIZES.format(14)),
    ("", 0, ValueError, BUILTIN_SIZES.format(0)),
    ("", -16, ValueError, BUILTIN_SIZES.format(-16)),
    ("", 2**31 - 1, ValueError, BUILTIN_SIZES.format(2**31 - 1)),
    ("No Such Family", 12, OSError, "No Such Family"),
    ("/dev/zero", 12, OSError, "not a regular file"),
    ("/usr/share/fonts/opentype/terminus/terminus-normal.otb", 13, OSError, "no 13 px size"),
]


@pytest.mark.parametrize("name,size,exception,message", FONT_CASES)
def test_font_failures_name_the_arguments(name, size, exception, message):
    with pytest.raises(exception) as caught:
        inkpanel.Font(name, size)
    text = str(caught.value)
    assert text == message if exception is ValueError else message in text, text
    assert "--" not in text, text


def test_font_files_are_paths_as_every_path_of_the_module():
    import pathlib

    want = black(_sample(inkpanel.Font(SANS, 20)))
    for path in (pathlib.Path(SANS), os.fsencode(SANS)):
        assert (black(_sample(inkpanel.Font(path, 20))) == want).all(), repr(path)
    assert inkpanel.Font(pathlib.Path(SANS), 20).name == SANS
    # A NUL would cut the name short: "DejaVu Sans\0x" must not open "DejaVu Sans".
    for bad in ("DejaVu Sans\0x", SANS + "\0.png", os.fsencode(SANS) + b"\0"):
        with pytest.raises(ValueError, match="NUL"):
            inkpanel.Font(bad, 20)
    with pytest.raises(TypeError, match="os.PathLike"):
        inkpanel.Font(3.5, 20)
    # In the working folder: a path object is the file there, a bare str a family.
    import shutil
    import tempfile

    with tempfile.TemporaryDirectory() as tmp:
        shutil.copy(SANS, os.path.join(tmp, "DejaVu Sans Mono"))
        here = os.getcwd()
        os.chdir(tmp)
        try:
            assert (black(_sample(inkpanel.Font(pathlib.Path("DejaVu Sans Mono"), 20))) == want).all()
            assert not (black(_sample(inkpanel.Font("DejaVu Sans Mono", 20))) == want).all()
        finally:
            os.chdir(here)


def _sample(font):
    c = inkpanel.Canvas()
    c.text(0, 0, "Jürgen 21 °C", font=font)
    return c


# The canvas's text ends at a NUL: "21 °C\0 and more" would draw "21 °C" and
# drop the rest without a word (measure counted one line of "a\0b\nc").
NUL_CALLS = [
    ("text, built-in font", lambda c, f: c.text(0, 0, "21 °C\0 and more")),
    ("text, Font", lambda c, f: c.text(0, 0, "21 °C\0 and more", font=f)),
    ("text_width", lambda c, f: inkpanel.Canvas.text_width("a\0b")),
    ("text_box", lambda c, f: c.text_box(0, 0, 200, "one\0two three", font=f)),
    ("measure", lambda c, f: inkpanel.Canvas.measure("a\0b\nc", f)),
    ("measure, lone surrogate", lambda c, f: inkpanel.Canvas.measure("\udcff\0b", f)),
]


@pytest.mark.parametrize("call", [c[1] for c in NUL_CALLS], ids=[c[0] for c in NUL_CALLS])
def test_a_nul_in_a_text_is_refused_not_cut_short(call):
    canvas = inkpanel.Canvas()
    with pytest.raises(ValueError, match="text cannot hold a NUL character"):
        call(canvas, inkpanel.Font(SANS, 20))
    assert canvas == inkpanel.Canvas(), "nothing is drawn"
