"""The cross-built module in the target's interpreter, under the emulator:
it imports, draws, shows on the virtual panel, sleeps it, and reports a
missing SPI node as NoDeviceError. (No Pillow for the target here: pictures
go in as RAM-image bytes and canvases.)"""

import os
import sys
import sysconfig
import tempfile

import inkpanel

suffix = sysconfig.get_config_var("EXT_SUFFIX")
assert inkpanel._inkpanel.__file__.endswith(suffix), (inkpanel._inkpanel.__file__, suffix)

with tempfile.TemporaryDirectory() as tmp:
    with inkpanel.open(backend="virtual", out=os.path.join(tmp, "panel")) as panel:
        assert panel.size == (250, 122)
        picture = bytearray(b"\xff" * 4000)
        for line in range(0, 250, 2):
            picture[line * 16: line * 16 + 8] = b"\x00" * 8  # stripes on the upper half of panel X
        panel.show(bytes(picture), mode="full")
        assert panel._core.virtual_picture().ram_image() == bytes(picture)
        canvas = panel.canvas()
        canvas.load_ram_image(bytes(picture))
        canvas.text(100, 90, "armv7/aarch64", font=12)
        panel.show(canvas, mode="partial")
        assert panel.last_report()["update"] == "partial"
        assert panel._core.virtual_picture() == canvas
    assert panel.virtual_asleep()

# Pixel counts in 64 bits on a 32-bit target too: 65536 x 65536 grey is 4 GiB,
# which a 32-bit size_t would wrap round to the size of an empty buffer.
try:
    inkpanel._inkpanel.convert(b"", 65536, 65536, "L")
    raise SystemExit("took an empty buffer for a 65536 x 65536 picture")
except ValueError as e:
    assert "needs 4294967296 bytes, not 0" in str(e), str(e)

if not os.path.exists("/dev/spidev0.0"):
    try:
        inkpanel.open(backend="linux", wait=0)
        raise SystemExit("opened a panel without /dev/spidev0.0")
    except inkpanel.NoDeviceError as e:
        assert "/dev/spidev0.0" in str(e), str(e)

print("inkpanel module for", sysconfig.get_config_var("MULTIARCH"), "ok on Python", sys.version.split()[0])
