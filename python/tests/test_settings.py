"""Settings and messages: numbers given as text are read as the command and
the INKPANEL_* variables read theirs (one reader, on the C++ side), and every
message keeps what it quotes whole and printable."""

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
