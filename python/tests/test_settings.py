"""Settings and messages: numbers given as text are read as the command and
the INKPANEL_* variables read theirs (one reader, on the C++ side), and every
message keeps what it quotes whole and printable."""

import os

import numpy as np
import pytest

import inkpanel


@pytest.mark.parametrize("name, good", [("rotation", "90"), ("full_every", "5"), ("spi_hz", "4000000"),
                                        ("max_memory", "5")])
@pytest.mark.parametrize("text", [" {}", "{} ", "+{}", "", "{}_0", "\u0661"])
def test_a_number_as_text_is_read_as_the_command_reads_it(vdir, name, good, text):
    value = text.format(good)
    with pytest.raises(ValueError) as e:
        inkpanel.open(backend="virtual", out=vdir, **{name: value})
    assert str(e.value).startswith(f"{name} is "), str(e.value)
    assert str(e.value).endswith(f"not {value!r}"), str(e.value)


@pytest.mark.parametrize("name, text, value", [("rotation", "90", 90), ("full_every", "0x10", 16)])
def test_the_forms_the_command_takes_are_taken(vdir, name, text, value):
    with inkpanel.open(backend="virtual", out=vdir, **{name: text}) as panel:
        if name == "rotation":
            assert panel.rotation == value


def test_a_font_file_name_of_any_bytes_is_named_in_the_message(tmp_path):
    # It was OSError() with no message: the name's bytes are no UTF-8.
    for name, shown in ((b"\xff.ttf", "\\xff.ttf"), (b"\x1b[31m.ttf", "\\x1b[31m.ttf")):
        with pytest.raises(OSError) as e:
            inkpanel.Font(os.fsencode(tmp_path) + b"/" + name)
        assert str(e.value) == f"{tmp_path}/{shown}: No such file or directory", str(e.value)


@pytest.mark.parametrize("backend, shown", [("virtual\0x", "virtual\\x00x"), ("\x1b[31m", "\\x1b[31m")])
def test_a_bad_name_is_quoted_whole_and_escaped(backend, shown):
    # A NUL cut the message short; an ESC reached the terminal.
    with pytest.raises(inkpanel.SettingError) as e:
        inkpanel.open(backend=backend)
    assert str(e.value) == f'backend is "linux", "bcm2835" or "virtual", not "{shown}"', str(e.value)
    picture = np.zeros((2, 2), np.uint8)
    for name in ("fit", "dither"):
        with pytest.raises(ValueError) as e:
            inkpanel.convert(picture, **{name: backend})
        assert str(e.value).endswith(f', not "{shown}"'), f"{name}: {e.value!r}"
