"""Pictures from Pillow and NumPy reach the virtual panel as the C++ conversion
makes them of the same picture saved to a file: the same bytes."""

import os
import subprocess

import numpy as np
import pytest
from PIL import Image

import inkpanel
from conftest import model_bytes, reference_bytes, scene

CASES = [
    # mode, size
    ("1", (250, 122)),
    ("L", (250, 122)),
    ("RGB", (250, 122)),
    ("RGBA", (250, 122)),
    ("P", (250, 122)),
    ("P+transparency", (250, 122)),
    ("LA", (250, 122)),
    ("I;16", (256, 128)),  # 16-bit grey: all 32768 odd levels
    ("I", (256, 128)),     # the same, as Pillow opens a 16-bit grey PNG
    ("I 0..255", (250, 122)),
    ("RGB", (400, 300)),   # larger, other aspect: scaled down, white bars
    ("L", (61, 200)),      # small and tall: scaled up
    ("RGBA", (1000, 90)),  # wide
    ("1", (123, 57)),
    ("L", (2003, 977)),    # reduced by whole 8 x 8 blocks first, the last ones partial
]


@pytest.mark.parametrize("mode,size", CASES, ids=[f"{m}-{w}x{h}" for m, (w, h) in CASES])
def test_pillow_image_shows_as_the_cpp_conversion(tmp_path, mode, size):
    img = scene(size, mode)
    img.save(tmp_path / "in.png")
    expected = reference_bytes(tmp_path / "in.png", tmp_path / "ref.bin")
    assert len(expected) == 4000
    with inkpanel.open(backend="virtual", out=tmp_path / "panel") as panel:
        panel.show(img, mode="full")
        shown = model_bytes(panel)
        assert panel.last_image().size == (250, 122)
    assert shown == expected
    assert inkpanel.convert(img).ram_image() == expected


@pytest.mark.parametrize("fit", ["contain", "cover", "stretch"])
@pytest.mark.parametrize("dither", ["floyd-steinberg", "atkinson", "ordered", "threshold"])
def test_fit_and_dither_as_the_cpp_conversion(tmp_path, fit, dither):
    img = scene((320, 240), "RGB")
    img.save(tmp_path / "in.png")
    expected = reference_bytes(tmp_path / "in.png", tmp_path / "ref.bin", fit, dither)
    assert inkpanel.convert(img, fit=fit, dither=dither).ram_image() == expected


def test_settings_change_the_picture():
    img = scene((320, 240), "RGB")
    pictures = {inkpanel.convert(img, fit=f, dither=d).ram_image()
                for f in ("contain", "cover") for d in ("floyd-steinberg", "threshold")}
    assert len(pictures) == 4
    assert inkpanel.convert(img, invert=True) != inkpanel.convert(img)


def test_numpy_arrays_show_as_the_same_pillow_image(tmp_path):
    rgba = np.asarray(scene((200, 100), "RGBA"))
    arrays = {
        "L": np.ascontiguousarray(rgba[..., 0]),
        "RGB": np.ascontiguousarray(rgba[..., :3]),
        "RGBA": rgba,
    }
    with inkpanel.open(backend="virtual", out=tmp_path / "panel") as panel:
        for mode, array in arrays.items():
            panel.show(array, mode="full")
            assert model_bytes(panel) == inkpanel.convert(Image.fromarray(array, mode)).ram_image(), mode
        mask = rgba[..., 0] > 128
        panel.show(mask, mode="full")
        assert model_bytes(panel) == inkpanel.convert(Image.fromarray(mask.astype(np.uint8) * 255, "L")).ram_image()
        # A view that is not contiguous is copied, not misread.
        panel.show(rgba[:, ::-1, :3], mode="full")
        flipped = Image.fromarray(np.ascontiguousarray(rgba[:, ::-1, :3]), "RGB")
        assert model_bytes(panel) == inkpanel.convert(flipped).ram_image()


def test_ram_image_bytes_show_as_they_are(tmp_path):
    rng = np.random.default_rng(7)
    image = bytearray(rng.integers(0, 256, 4000, dtype=np.uint8).tobytes())
    for line in range(250):
        image[line * 16 + 15] &= 0xC0  # X byte 15: only panel X 120 and 121 are on the glass
    with inkpanel.open(backend="virtual", out=tmp_path / "panel") as panel:
        panel.show(bytes(image), mode="full")
        assert model_bytes(panel) == bytes(image)
        with pytest.raises(ValueError, match="4000 bytes, not 3999"):
            panel.show(bytes(image[:3999]))


@pytest.mark.parametrize("rotation", [0, 90, 180, 270])
def test_rotation_places_the_picture_as_held(tmp_path, rotation):
    with inkpanel.open(backend="virtual", out=tmp_path / "panel", rotation=rotation) as panel:
        w, h = panel.size
        assert (w, h) == ((250, 122) if rotation in (0, 180) else (122, 250))
        img = Image.new("1", (w, h), 1)
        img.paste(0, (0, 0, 20, 10))  # a black block at the top left, as the user holds the panel
        panel.show(img, mode="full")
        seen = panel.last_image()
        assert seen.size == (w, h)
        assert np.array_equal(np.asarray(seen), np.asarray(img))
        landscape = panel._core.virtual_picture()
        landscape.rotation = 0
        # Where the block lies on the landscape picture, by rotation (clockwise turns).
        corner = {0: (0, 0), 90: (0, 121), 180: (249, 121), 270: (249, 0)}[rotation]
        assert landscape.pixel(*corner) == inkpanel.BLACK
        assert landscape.pixel(249 - corner[0], 121 - corner[1]) == inkpanel.WHITE


def test_bad_arguments_are_value_and_type_errors(tmp_path):
    img = Image.new("L", (10, 10))
    with inkpanel.open(backend="virtual", out=tmp_path / "panel") as panel:
        for kwargs, text in [({"mode": "fast"}, "mode is"), ({"dither": "none"}, "dither is"),
                             ({"fit": "fill"}, "fit is"), ({"threshold": 300}, "threshold")]:
            with pytest.raises(ValueError, match=text):
                panel.show(img, **kwargs)
        with pytest.raises(TypeError, match="not str"):
            panel.show("picture.png")
        with pytest.raises(ValueError, match="shape"):
            panel.show(np.zeros((4, 4, 5), np.uint8))


# A setting of the wrong type or beyond an int is refused before the pixels go
# to the C++ side, whose refusal of an argument quotes its arguments: every
# byte of the picture (256 MB of message for an 8000 x 8000 picture).
WRONG_SETTINGS = [
    ({"threshold": 1.5}, TypeError, "threshold is an int 0..256, not float"),
    ({"threshold": None}, TypeError, "threshold is an int 0..256, not NoneType"),
    ({"threshold": 2 ** 40}, ValueError, "threshold 1099511627776 is outside 0..256"),
    ({"threshold": -1}, ValueError, "threshold -1 is outside 0..256"),
    ({"invert": "yes"}, TypeError, "invert is True or False, not str"),
    ({"dither": None}, TypeError, "dither is a str, not NoneType"),
    ({"fit": 3}, TypeError, "fit is a str, not int"),
]
CONVERT_ONLY = [
    ({"rotation": 2 ** 40}, ValueError, "rotation is 0, 90, 180 or 270, not 1099511627776"),
    ({"rotation": 90.0}, TypeError, "rotation is an int, not float"),
]


@pytest.mark.parametrize("call", ["show", "convert"])
def test_a_wrong_setting_is_named_without_quoting_the_picture(tmp_path, call):
    img = Image.new("L", (2000, 1000), 0)
    with inkpanel.open(backend="virtual", out=tmp_path / "panel") as panel:
        run = panel.show if call == "show" else inkpanel.convert
        for kwargs, exception, message in WRONG_SETTINGS + (CONVERT_ONLY if call == "convert" else []):
            with pytest.raises(exception) as raised:
                run(img, **kwargs)
            assert str(raised.value) == message, kwargs
        assert not panel.last_report()["sent"]


COMMAND_CASES = [
    ("RGBA", (250, 122), "contain", "floyd-steinberg"),
    ("P+transparency", (400, 300), "cover", "atkinson"),
    ("L", (2003, 977), "stretch", "ordered"),
    ("1", (123, 57), "contain", "threshold"),
]


@pytest.mark.parametrize("mode,size,fit,dither", COMMAND_CASES, ids=[c[0] + "-" + c[2] for c in COMMAND_CASES])
def test_the_command_shows_the_same_picture(tmp_path, mode, size, fit, dither):
    command = os.environ.get("INKPANEL_COMMAND")
    if not command:
        pytest.skip("the inkpanel command is not built")
    img = scene(size, mode)
    img.save(tmp_path / "in.png")
    subprocess.run([command, "--backend", "virtual", "--out", str(tmp_path / "command"), "show",
                    str(tmp_path / "in.png"), "--fit", fit, "--dither", dither, "--full"], check=True)
    with inkpanel.open(backend="virtual", out=tmp_path / "python") as panel:
        panel.show(img, mode="full", fit=fit, dither=dither)
        ours = panel.last_image()
    theirs = Image.open(tmp_path / "command" / "last.png").convert("1")
    assert theirs.size == ours.size == (250, 122)
    assert np.array_equal(np.asarray(theirs), np.asarray(ours))
