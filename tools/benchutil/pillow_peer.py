#!/usr/bin/python3
"""The benchmarks' peer: the command's picture conversion done with Pillow.

Decode (a JPEG at the DCT scale that still covers the fitted size, as the
imaging library's decoder does; a large PNG reduced by whole k x k blocks),
grey, fit onto the 250 x 122 canvas (contain: the whole picture on white;
cover: filled and cropped), Floyd-Steinberg to black and white (Pillow's
default for mode "1"), and the controller's 4000-byte RAM image (250 lines of
16 bytes, bit 7 first, 1 = white).

    pillow_peer.py --check                    exit 0 when Pillow imports
    pillow_peer.py PICTURE [--repeat N] [--fit contain|cover] [--full-size]

prints the CPU time of each conversion in milliseconds, one line, as the
imaging benchmark's children do.
"""

import sys
import time

W, H = 250, 122


def fitted(w, h, fit):
    s = min(W / w, H / h) if fit == "contain" else max(W / w, H / h)
    return max(1, round(w * s)), max(1, round(h * s))


def convert(path, fit, full_size):
    from PIL import Image

    with Image.open(path) as im:
        size = fitted(im.width, im.height, fit)
        if not full_size and im.format == "JPEG":
            im.draft("L", size)
        im = im.convert("L")
        if not full_size and im.format != "JPEG":
            k = max(1, min(im.width // size[0], im.height // size[1]))
            if k > 1:
                im = im.reduce(k)
        im = im.resize(size, Image.Resampling.BOX)
    canvas = Image.new("L", (W, H), 255)
    if fit == "contain":
        canvas.paste(im, ((W - size[0]) // 2, (H - size[1]) // 2))
    else:
        left, top = (size[0] - W) // 2, (size[1] - H) // 2
        canvas.paste(im.crop((left, top, left + W, top + H)))
    bw = canvas.convert("1")  # Floyd-Steinberg
    # Panel orientation: 122 pixels across (padded to 128), line 249 first.
    ram = Image.new("1", (128, W), 1)
    ram.paste(bw.transpose(Image.Transpose.ROTATE_90), (0, 0))
    data = ram.tobytes()
    assert len(data) == 16 * W
    return data


def main(argv):
    if argv == ["--check"]:
        import PIL.Image  # noqa: F401
        return 0
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    path, repeat, fit, full_size = argv[0], 1, "contain", False
    rest = argv[1:]
    while rest:
        if rest[0] == "--repeat" and len(rest) > 1:
            repeat, rest = max(1, int(rest[1])), rest[2:]
        elif rest[0] == "--fit" and len(rest) > 1 and rest[1] in ("contain", "cover"):
            fit, rest = rest[1], rest[2:]
        elif rest[0] == "--full-size":
            full_size, rest = True, rest[1:]
        else:
            print(f"pillow_peer.py: unknown argument {rest[0]!r}", file=sys.stderr)
            return 2
    from PIL import Image

    Image.preinit()  # the format plugins load here, not in the first timed run
    times = []
    for _ in range(repeat):
        t0 = time.process_time()
        convert(path, fit, full_size)
        times.append((time.process_time() - t0) * 1e3)
    print(" ".join(f"{t:.3f}" for t in times))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
