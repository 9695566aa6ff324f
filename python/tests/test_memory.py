"""The memory bound of a picture's conversion: max_memory (MiB, as the
command's --max-memory) refuses what would need more, before a pixel is
taken; what is taken goes a strip of rows at a time, so a picture much larger
than the panel adds little beside the caller's own copy of it."""

import os
import re
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import inkpanel


def test_max_memory_is_a_whole_number_of_mib(vdir):
    for value in (0, -1, 65537, 1.5, "x", None):
        with pytest.raises((ValueError, TypeError)) as e:
            inkpanel.open(backend="virtual", out=vdir, max_memory=value)
        assert "max_memory is 1..65536 (MiB)" in str(e.value)
        with pytest.raises((ValueError, TypeError)):
            inkpanel.convert(Image.new("L", (10, 10)), max_memory=value)


@pytest.mark.parametrize("make, layout", [
    (lambda: Image.new("L", (250, 200000), 255), "grey"),
    (lambda: np.full((200000, 250, 3), 255, np.uint8), "RGB"),
])
def test_a_picture_needing_more_is_refused_with_what_it_needs(vdir, make, layout):
    # Fitted to cover the panel, 250 wide: no reduction, 47.7 MB of grey
    # kept and the fit's work beside it.
    picture = make()
    with inkpanel.open(backend="virtual", out=vdir) as panel:
        with pytest.raises(inkpanel.Error) as e:
            panel.show(picture, fit="cover")
        text = str(e.value)
        assert text.startswith(f"converting this {layout} picture of 250 x 200000 needs about "), text
        match = re.search(r"of memory, more than max_memory=48 allows; max_memory=(\d+) allows it$", text)
        assert match, text
        assert panel.last_report()["sent"] is False, "nothing is sent for a refused picture"
    # The value it names is enough, one less is not.
    enough = int(match.group(1))
    inkpanel.convert(picture, fit="cover", max_memory=enough)
    with pytest.raises(inkpanel.Error):
        inkpanel.convert(picture, fit="cover", max_memory=enough - 1)


PEAK = r"""
import resource, sys
import numpy as np
from PIL import Image, ImageDraw
import inkpanel

kind, out = sys.argv[1], sys.argv[2]
# Made in place, so this process's peak before the show is the picture itself.
if kind == "numpy":
    picture = np.zeros((8000, 8000, 3), np.uint8)
    picture[::7, :, 0] = 200
    picture[:, ::5, 1] = 90
else:
    mode, size = ("I;16", (8000, 4000)) if kind == "pillow-16-bit" else ("RGB", (8000, 8000))
    picture = Image.new(mode, size, 0)
    draw = ImageDraw.Draw(picture)
    draw.ellipse((500, 500, 7500, 3500), fill=(200, 40, 90) if mode == "RGB" else 40000)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
with inkpanel.open(backend="virtual", out=out) as panel:
    panel.show(picture)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print((after - before) // 1024)
"""


@pytest.mark.parametrize("kind", ["pillow", "numpy", "pillow-16-bit"])
def test_a_large_picture_adds_little_beside_its_own_copy(tmp_path, kind):
    # 8000 x 8000 RGB (183 MiB of pixels): showing it took 367 MiB more before,
    # a copy of its bytes and a full-size grey picture.
    env = dict(os.environ)
    # The sanitizers' quarantine would keep every freed strip resident.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=1:detect_leaks=0"
    done = subprocess.run([sys.executable, "-c", PEAK, kind, str(tmp_path / "panel")], capture_output=True,
                          text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    added = int(done.stdout.split()[-1])
    assert added <= 48, f"{kind}: showing it added {added} MiB to the peak"
