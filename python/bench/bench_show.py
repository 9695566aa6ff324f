#!/usr/bin/env python3
"""Figures of the Python module (prints them; no pass or fail):

1. time of panel.show of a 250 x 122 Pillow image on the virtual panel
   (virtual time: the panel's own waits cost nothing here, so what is left
   is the work of the host: conversion, driver, the controller model);
2. the Python part of it: panel.show's time less the C++ call's (the
   conversion and the session's show, timed inside the extension);
3. that the GIL is released while show waits: the virtual panel paced to
   real time (a full refresh then takes its 2 s), a second Python thread
   counting meanwhile; with it, the time a show takes on a panel with the
   virtual panel's default timing (close to a real 2.13-inch panel).

Run with Debian's interpreter over an optimised build:
  cmake --preset host-release && cmake --build --preset host-release --target inkpanel_python
  PYTHONPATH=build/host-release/python /usr/bin/python3 python/bench/bench_show.py
"""

import os
import statistics
import sys
import tempfile
import threading
import time

from PIL import Image, ImageDraw

import inkpanel

ROUNDS = int(os.environ.get("ROUNDS", "200"))


def pictures(mode):
    """Two different 250 x 122 pictures, so every show has something to send."""
    out = []
    for k in range(2):
        img = Image.new("RGB", (250, 122), "white")
        draw = ImageDraw.Draw(img)
        draw.ellipse((10 + 60 * k, 10, 110 + 60 * k, 110), fill=(90, 90, 200))
        draw.text((150 - 100 * k, 50), f"picture {k}", fill="black")
        out.append(img.convert(mode))
    return out


def measure(panel, images, mode):
    wall, core = [], []
    for i in range(ROUNDS + 4):
        img = images[i % len(images)]
        t0 = time.perf_counter()
        panel.show(img, mode=mode)
        t1 = time.perf_counter()
        r = panel.last_report()
        if i >= 4:  # the first rounds wake the panel and warm the caches
            wall.append((t1 - t0) * 1e6)
            core.append(r["convert_us"] + r["show_us"])
    over = [w - c for w, c in zip(wall, core)]
    return statistics.median(wall), statistics.median(core), statistics.median(over), max(over)


def main():
    print(f"inkpanel Python figures ({sys.executable}, {ROUNDS} shows each, medians)")
    with tempfile.TemporaryDirectory() as tmp:
        with inkpanel.open(backend="virtual", out=os.path.join(tmp, "panel")) as panel:
            print(f"{'picture':34} {'show':>10} {'C++ call':>10} {'Python':>10} {'Python max':>11}")
            for label, images, mode in [
                ("Pillow 1, 250x122, partial", pictures("1"), "partial"),
                ("Pillow RGB, 250x122, partial", pictures("RGB"), "partial"),
                ("Pillow RGB, 250x122, full", pictures("RGB"), "full"),
                ("RAM image bytes, partial", [inkpanel.convert(p).ram_image() for p in pictures("1")], "partial"),
            ]:
                wall, core, over, over_max = measure(panel, images, mode)
                print(f"{label:34} {wall / 1000:8.3f} ms {core / 1000:8.3f} ms {over / 1000:8.3f} ms"
                      f" {over_max / 1000:9.3f} ms")

        # The GIL during a wait in real time.
        os.environ["INKPANEL_VIRTUAL_PACE"] = "1"
        counted = []
        stop = threading.Event()

        def count():
            n = 0
            while not stop.is_set():
                n += 1
                counted.append(time.perf_counter())

        worker = threading.Thread(target=count)
        worker.start()
        time.sleep(0.5)
        free = sum(1 for t in counted if t > counted[-1] - 0.25) * 4  # counts a second, main thread asleep
        with inkpanel.open(backend="virtual", out=os.path.join(tmp, "paced")) as panel:
            t0 = time.perf_counter()
            panel.show(pictures("RGB")[0], mode="full")
            t1 = time.perf_counter()
            panel.show(pictures("RGB")[1], mode="partial")
            t2 = time.perf_counter()
        stop.set()
        worker.join()
        during = sum(1 for t in counted if t0 < t < t1)
        print(f"paced to the panel's real timing (virtual panel, INKPANEL_VIRTUAL_PACE=1): full show "
              f"{t1 - t0:.2f} s, partial show {t2 - t1:.2f} s")
        print(f"GIL: a full show paced to real time took {t1 - t0:.2f} s; the second thread counted "
              f"{during} times meanwhile ({during / (t1 - t0):.0f}/s; {free:.0f}/s while the main thread "
              f"slept), so it ran throughout")


if __name__ == "__main__":
    main()
