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


def test_invalid_text_draws_the_replacement_and_missing_text_a_box_with_a_warning():
    font = inkpanel.Font("dejavu-sans-16")
    a, b, c = inkpanel.Canvas(), inkpanel.Canvas(), inkpanel.Canvas()
    with pytest.warns(UserWarning, match=r"^inkpanel: no font has 中 \(U\+4E2D\): drawn as a box$"):
        a.text(0, 0, "a\u4e2db", font=font)
    b.text(0, 0, "a\ufffdb", font=font)  # invalid UTF-8's character: the font has it, no warning
    assert not (black(a) == black(b)).all()
    # Where 中 stands: the outline of a box on the baseline, nothing inside.
    c.text(0, 0, "a", font=font)
    left = np.nonzero(black(c).any(axis=0))[0].max() + 1
    d = inkpanel.Canvas()
    with pytest.warns(UserWarning):
        d.text(0, 0, "a\u4e2d", font=font)
    ink = black(d)[:, left:]
    ys, xs = np.nonzero(ink)
    box = ink[ys.min() : ys.max() + 1, xs.min() : xs.max() + 1]
    assert box.shape[0] >= 8 and box.shape[1] >= 4, box.shape
    assert box[0].all() and box[-1].all() and box[:, 0].all() and box[:, -1].all()
    assert not box[1:-1, 1:-1].any()
    assert ys.max() == font.ascent - 1


@pytest.mark.parametrize("font", [16, 12, "dejavu-sans-12", "terminus-16", SANS])
def test_what_no_font_has_is_named_once_a_call(font, recwarn):
    f = inkpanel.Font(font) if isinstance(font, str) else font
    c = inkpanel.Canvas()
    c.text(0, 0, "Привет – Ωμέγα", font=f)  # every built-in font has these
    assert not [w for w in recwarn if "inkpanel" in str(w.message)], [str(w.message) for w in recwarn]
    with pytest.warns(UserWarning) as caught:
        c.text_box(0, 20, 200, "中文 中 ∰", font=f)
    messages = [str(w.message) for w in caught if str(w.message).startswith("inkpanel:")]
    missing = "中 (U+4E2D), 文 (U+6587)" + ("" if font == SANS else ", ∰ (U+2230)")
    assert messages == [f"inkpanel: no font has {missing}: drawn as boxes"], messages
    # Measuring draws nothing and warns of nothing; the next drawing warns again.
    recwarn.clear()
    inkpanel.Canvas.measure("中", f)
    assert not recwarn.list
    with pytest.warns(UserWarning, match="U\\+4E2D"):
        c.text(0, 40, "中", font=f)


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


def test_fonts_that_cannot_be_had_are_inkpanel_errors():
    import errno

    for name, size, err in [
        ("No Such Family", 12, None),
        ("/dev/zero", 12, None),
        ("/nonexistent/font.ttf", 12, errno.ENOENT),
        ("/usr/share/fonts/opentype/terminus/terminus-normal.otb", 13, None),
    ]:
        with pytest.raises(inkpanel.FontError) as caught:
            inkpanel.Font(name, size)
        assert isinstance(caught.value, inkpanel.Error) and isinstance(caught.value, OSError)
        assert caught.value.errno == err, (name, caught.value.errno)
        assert caught.value.strerror == (os.strerror(err) if err else None)
        assert str(caught.value).startswith(name if "/" in name else "no font of the family"), str(caught.value)
    assert "FontError" in inkpanel.__all__


def test_builtin_fonts_have_their_own_size_and_names_in_their_form_are_refused():
    dejavu = (
        "the family's built-in sizes are dejavu-sans-12, dejavu-sans-16, dejavu-sans-24 and dejavu-sans-32; "
        'for other sizes give name="DejaVu Sans"'
    )
    cases = [
        ("dejavu-sans-12", 14, "size 14: 'dejavu-sans-12' is a built-in font of its own size only; " + dejavu),
        ("dejavu-sans-12", 16, "size 16: 'dejavu-sans-12' is a built-in font of its own size only; " + dejavu),
        ("terminus-16", 20, "size 20: 'terminus-16' is a built-in font of its own size only; the family's built-in "
         'size is terminus-16; for other sizes give name="Terminus"'),
        ("dejavu-sans-20", None, "name 'dejavu-sans-20': no built-in font has that name; " + dejavu),
        ("terminus-12", None, "name 'terminus-12': no built-in font has that name; the family's built-in size is "
         'terminus-16; for other sizes give name="Terminus"'),
    ]
    for name, size, message in cases:
        with pytest.raises(ValueError) as caught:
            inkpanel.Font(name, size)
        assert str(caught.value) == message
    for name, size, own in [("dejavu-sans-12", None, 12), ("dejavu-sans-12", 12, 12), ("font1206", None, 12)]:
        f = inkpanel.Font(name, size)
        assert repr(f) == f"inkpanel.Font('{name}', {own})"
    assert repr(inkpanel.Font("DejaVu Sans")) == "inkpanel.Font('DejaVu Sans', 16)"


def test_style_words_after_a_family_choose_the_face():
    def drawn(font):
        c = inkpanel.Canvas()
        c.text(0, 0, "Bold 21", font=font)
        return black(c)

    bold = drawn(inkpanel.Font("DejaVu Sans:bold", 20))
    assert (drawn(inkpanel.Font("DejaVu Sans Bold", 20)) == bold).all()
    assert not (drawn(inkpanel.Font("DejaVu Sans", 20)) == bold).all()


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
