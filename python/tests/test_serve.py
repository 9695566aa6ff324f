"""inkpanel.open() hands its work to `inkpanel serve` when a service holds the
panel: the back end is "service", every update goes to the service (its count
grows, its panel shows the picture), and closing leaves the service serving."""

import os
import socket
import struct
import subprocess
import time

import pytest
from PIL import Image, ImageDraw

import inkpanel

COMMAND = os.environ.get("INKPANEL_COMMAND")


def picture(text):
    img = Image.new("1", (250, 122), 1)
    ImageDraw.Draw(img).text((10, 10), text, fill=0)
    return img


def status(sock_path):
    """The service's answer to a status request: (status, pid, updates), or None."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        # The folder by its descriptor: test paths are longer than an address takes.
        d = os.open(os.path.dirname(sock_path), os.O_PATH | os.O_DIRECTORY)
        try:
            s.connect("/proc/self/fd/%d/%s" % (d, os.path.basename(sock_path)))
        finally:
            os.close(d)
        body = bytes([1]) + struct.pack("<I", 1) + bytes([5])
        s.sendall(b"INKP\x02Q\x00\x00" + struct.pack("<I", len(body)) + body)
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        return None
    finally:
        s.close()
    fields, at, answer = {}, 0, data[12:]
    while at + 5 <= len(answer):
        tag, n = answer[at], struct.unpack("<I", answer[at + 1:at + 5])[0]
        fields[tag] = answer[at + 5:at + 5 + n]
        at += 5 + n
    pid, _, updates = struct.unpack("<QQQ", fields[6])
    return fields[1][0], pid, updates


@pytest.fixture
def service(vdir):
    if not COMMAND:
        pytest.skip("INKPANEL_COMMAND is not set (ctest sets it)")
    proc = subprocess.Popen([COMMAND, "--backend", "virtual", "--out", str(vdir), "serve"],
                            stderr=subprocess.PIPE)
    sock = str(vdir / "panel.sock")
    for _ in range(1000):
        if status(sock):
            break
        time.sleep(0.005)
    yield sock
    proc.terminate()
    _, err = proc.communicate(timeout=30)
    assert proc.returncode == 143, err
    assert err == b"inkpanel: terminated (the panel was put to sleep)\n"


def test_open_uses_the_service_that_holds_the_panel(vdir, service):
    with inkpanel.open(backend="virtual", out=vdir) as panel:
        assert panel.backend == "service"
        panel.show(picture("through the service"))
        assert panel.last_report()["sent"]
        panel.show(picture("and again"), mode="partial")
        report = panel.last_report()
        assert report["update"] == "partial" and report["sent"]
        assert not report["woke"]  # the service keeps the panel awake
        assert 0 < report["bytes"] < 1000
    with inkpanel.open(backend="virtual", out=vdir) as panel:
        panel.sleep()  # deep sleep now, by the service
    state = (vdir / "state.txt").read_text()
    assert "\npower 0 1\n" in state
    assert status(service)[2] == 2  # the sleep is no update
    assert status(service)[0] == 0  # closing the panel leaves the service serving
    shown = Image.open(vdir / "last.png").convert("L")
    assert list(shown.getdata()) == list(picture("and again").convert("L").getdata())


def test_without_a_service_open_takes_the_panel_itself(vdir):
    with inkpanel.open(backend="virtual", out=vdir) as panel:
        assert panel.backend == "virtual"
        panel.show(picture("direct"))
