#!/usr/bin/python3
"""Benchmark, not a test: `inkpanel show` of JPEG photos on the virtual panel
side by side with what a Pillow user writes for the same panel (draft, then a
box-filtered fit, then Floyd-Steinberg), for the eyes and for the CPU.

For each photo it prints the size each side decodes at: inkpanel's worked
out here by its rule (the strongest of TurboJPEG's reductions n/8 that keeps
twice the fitted size; before, the fitted size alone), Pillow's as its draft
reports it; and the CPU time of each whole process (best of a few runs). It
writes the two 250 x 122 pictures beside each other, three times larger,
into OUT/NAME.png.

  compare_pillow.py INKPANEL OUT PHOTO.jpg [PHOTO.jpg ...]
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageOps

WIDTH, HEIGHT = 250, 122
RUNS = 5

PILLOW_PEER = r"""
import sys
from PIL import Image, ImageOps
im = Image.open(sys.argv[1])
# draft: the decoder's own reduction, to the smallest scale still at least this size
im.draft("L", (2 * int(sys.argv[3]), 2 * int(sys.argv[4])))
print(*im.size)
im = ImageOps.exif_transpose(im).convert("L")
im = ImageOps.pad(im, (int(sys.argv[3]), int(sys.argv[4])), Image.Resampling.BOX, color=255)
im.convert("1").save(sys.argv[2])
"""


def save_new(image, path):
    """Saves through a new temporary name beside path (mkstemp: O_EXCL, no
    link followed) renamed over it, as the project's writer does: OUT may
    be a shared folder."""
    folder, base = os.path.split(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(dir=folder, prefix="." + base + ".inkpanel-", suffix=".part")
    try:
        with os.fdopen(fd, "wb") as f:
            image.save(f, format="PNG")
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


def child_cpu_ms(cmd, env=None, fresh=None):
    """Best CPU time (user + system) of RUNS runs of cmd, and its last output;
    the folder fresh is removed before each run (a new panel each time)."""
    best, out = None, ""
    for _ in range(RUNS):
        if fresh:
            shutil.rmtree(fresh, ignore_errors=True)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        res = subprocess.run(cmd, env=env, check=True, capture_output=True, text=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        ms = 1000 * (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        best = ms if best is None else min(best, ms)
        out = res.stdout
    return best, out


def decoded(w, h, factor):
    """TurboJPEG's size at the strongest reduction n/8 (n = 1..8) of at least factor."""
    n = next((n for n in range(1, 9) if n / 8 + 1e-9 >= factor), 8)
    return -(-w * n // 8), -(-h * n // 8)


def fitted(w, h):
    s = min(WIDTH / w, HEIGHT / h)
    return max(1, round(w * s)), max(1, round(h * s))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    inkpanel, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    print(f"{'photo':<24} {'size':>11} {'fitted':>9} {'inkpanel before':>15} {'after':>11} "
          f"{'Pillow draft':>13} {'CPU inkpanel':>13} {'CPU Pillow':>11}")
    with tempfile.TemporaryDirectory() as tmp:
        for photo in sys.argv[3:]:
            name = os.path.splitext(os.path.basename(photo))[0]
            w, h = Image.open(photo).size
            fw, fh = fitted(w, h)
            env = dict(os.environ, INKPANEL_VIRTUAL_PACE="0")
            panel = os.path.join(tmp, name)
            ms_ink, _ = child_cpu_ms([inkpanel, "--backend", "virtual", "--out", panel, "show", photo], env, panel)
            peer_png = os.path.join(tmp, name + "-pillow.png")
            ms_pil, drafted = child_cpu_ms(
                [sys.executable, "-c", PILLOW_PEER, photo, peer_png, str(WIDTH), str(HEIGHT)])
            dw, dh = drafted.split()
            scale = min(WIDTH / w, HEIGHT / h)
            bw, bh = decoded(w, h, scale)
            aw, ah = decoded(w, h, 2 * scale)
            print(f"{name:<24} {w:>5} x {h:<5} {fw:>3} x {fh:<3} {bw:>7} x {bh:<5} {aw:>5} x {ah:<5} "
                  f"{dw:>6} x {dh:<5} {ms_ink:>10.1f} ms {ms_pil:>8.1f} ms")
            ours = Image.open(os.path.join(panel, "last.png")).convert("L")
            theirs = Image.open(peer_png).convert("L")
            sheet = Image.new("L", (2 * WIDTH + 10, HEIGHT), 128)
            sheet.paste(ours, (0, 0))
            sheet.paste(theirs, (WIDTH + 10, 0))
            save_new(sheet.resize((sheet.width * 3, sheet.height * 3), Image.Resampling.NEAREST),
                     os.path.join(out, name + ".png"))
    print("CPU: whole process, best of", RUNS, "runs; pictures: inkpanel left, Pillow right, in", out)


if __name__ == "__main__":
    main()
