"""The README's example runs as written and gives the picture shown beside it."""

import os
import re
from pathlib import Path

import numpy as np
from PIL import Image

from conftest import run_python

SOURCE = Path(os.environ.get("INKPANEL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
MARKER = "<!-- readme-example -->"


def example(readme):
    text = readme.read_text()
    assert MARKER in text, f"{readme} has no example block"
    match = re.search(r"```python\n(.*?)```", text[text.index(MARKER):], re.S)
    return match.group(1)


def test_both_readmes_show_the_same_example():
    assert example(SOURCE / "README.md") == example(SOURCE / "python" / "README.md")


def test_readme_example_runs_as_written(tmp_path):
    code = example(SOURCE / "python" / "README.md")
    assert len(code.strip().splitlines()) <= 12
    result = run_python(f"import os\nos.chdir({str(tmp_path)!r})\n" + code)
    assert result.returncode == 0, result.stderr
    folder = tmp_path / "panel"
    assert sorted(p.name for p in folder.glob("frame-*.png")) == ["frame-001-full.png", "frame-002-partial.png"]
    shown = np.asarray(Image.open(folder / "last.png").convert("1"))
    # The README's picture is the panel's at three times the size.
    golden = np.asarray(Image.open(SOURCE / "python" / "doc" / "readme-example.png").convert("1"))[::3, ::3]
    assert shown.shape == golden.shape == (122, 250)
    assert np.array_equal(shown, golden), f"{np.count_nonzero(shown != golden)} pixels differ"
