"""Shared fixtures: the C++ reference conversion, pictures, a runner for Python
under the simulated kernel interface. ctest sets the environment (see
CMakeLists.txt); run by hand with the same variables."""

import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image, ImageDraw

import inkpanel


def reference_bytes(png_path, out_path, fit="contain", dither="floyd-steinberg"):
    """The RAM image the C++ conversion (imaging library) makes of a picture file."""
    exe = os.environ["INKPANEL_PY_REFERENCE"]
    subprocess.run([exe, str(png_path), str(out_path), fit, dither], check=True)
    return out_path.read_bytes()


def scene(size, mode):
    """A test picture: colour and grey ramps, a half-transparent band, a circle
    and text, in the given Pillow mode."""
    w, h = size
    px = np.zeros((h, w, 4), np.uint8)
    ramp = np.linspace(0, 255, w).astype(np.uint8)
    px[..., 0] = ramp
    px[..., 1] = ramp[::-1]
    px[..., 2] = (np.arange(h) * 255 // max(h - 1, 1)).astype(np.uint8)[:, None]
    px[..., 3] = 255
    px[h // 3: h // 2, :, 3] = ramp  # transparency from none to full
    img = Image.fromarray(px, "RGBA")
    draw = ImageDraw.Draw(img)
    draw.ellipse((w // 8, h // 8, w // 2, h * 7 // 8), outline=(0, 0, 0, 255), width=3)
    draw.rectangle((w * 5 // 8, h // 6, w * 7 // 8, h // 3), fill=(30, 200, 60, 128))
    draw.text((4, 4), "inkpanel 42", fill=(0, 0, 0, 255))
    if mode == "RGBA":
        return img
    if mode == "I;16":  # every 16-bit level's rounding to 8 bits
        return Image.fromarray(np.arange(w * h, dtype=np.uint32).reshape(h, w).astype(np.uint16) * 2 + 1, "I;16")
    if mode == "I":  # the same levels as Pillow opens a 16-bit grey PNG: 32-bit ints
        return Image.fromarray((np.arange(w * h, dtype=np.int32).reshape(h, w) * 2 + 1), "I")
    if mode == "P":
        return img.convert("RGB").quantize(colors=24)
    if mode == "P+transparency":
        p = img.convert("RGB").quantize(colors=24)
        p.info["transparency"] = 5
        return p
    if mode == "LA":
        return img.convert("LA")
    rgb = Image.alpha_composite(Image.new("RGBA", size, "white"), img).convert("RGB")
    if mode == "I 0..255":  # 8-bit levels in mode "I": Pillow saves them as 16-bit levels
        return rgb.convert("L").convert("I")
    return rgb if mode == "RGB" else rgb.convert(mode)


def model_bytes(panel):
    """The 4000 bytes the virtual panel's controller model shows, line 249 first."""
    return panel._core.virtual_picture().ram_image()


@pytest.fixture
def vdir(tmp_path):
    return tmp_path / "panel"


def preloaded_env(env=None):
    """The environment with env added and the simulated kernel interface preloaded."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    preload = [os.environ["INKPANEL_SIM_LINUX"]]
    if os.environ.get("INKPANEL_ASAN_RUNTIME"):
        preload.insert(0, os.environ["INKPANEL_ASAN_RUNTIME"])
    full_env["LD_PRELOAD"] = ":".join(preload)
    # The simulated kernel carries its own virtual panel, as the module
    # does: the sanitizer would take the two copies for one global.
    if "ASAN_OPTIONS" in full_env:
        full_env["ASAN_OPTIONS"] += ":detect_odr_violation=0"
    return full_env


def run_python(code, env=None, linux_sim=False, timeout=60):
    """Runs code in a new /usr/bin/python3 (the one running the tests), with the
    simulated kernel interface preloaded when linux_sim is set."""
    if linux_sim:
        full_env = preloaded_env(env)
    else:
        full_env = dict(os.environ)
        full_env.update(env or {})
    return subprocess.run([sys.executable, "-c", code], env=full_env, capture_output=True, text=True,
                          timeout=timeout)


@pytest.fixture
def linux_sim_available():
    if not os.environ.get("INKPANEL_SIM_LINUX"):
        pytest.skip("the simulated kernel interface is not built")
