"""Arguments at their limits: a wait for the panel's lock that lasts (forever,
or longer than nanoseconds can count) while other panels of the process go
on, paths of every type Python has for them, and sizes that do not fit an
int."""

import fcntl
import math
import os
import pathlib
import threading
import time

import pytest
from PIL import Image

import inkpanel

BLACK = Image.new("1", (250, 122), 0)


def hold_lock(folder):
    """Takes the virtual panel's lock in folder as another process would (a
    flock on its own open file) and returns the file; closing it lets go."""
    folder.mkdir(parents=True, exist_ok=True)
    f = (folder / "lock").open("a")
    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    return f


def run_in_thread(fn):
    """Starts fn in a thread; returns (thread, results) where results gets
    ("ok", value) or ("error", exception)."""
    results = []

    def body():
        try:
            results.append(("ok", fn()))
        except BaseException as e:  # noqa: BLE001 - handed to the test
            results.append(("error", e))

    t = threading.Thread(target=body, daemon=True)
    t.start()
    return t, results


@pytest.mark.parametrize("wait", [math.inf, 1e300, 1e10])
def test_a_long_wait_for_one_panel_does_not_hold_up_another(tmp_path, wait):
    held = hold_lock(tmp_path / "held")
    other = inkpanel.open(backend="virtual", out=tmp_path / "free")
    try:
        waiter, opened = run_in_thread(lambda: inkpanel.open(backend="virtual", out=tmp_path / "held",
                                                             wait=wait))
        time.sleep(0.3)
        assert waiter.is_alive() and not opened, f"wait={wait} did not wait: {opened}"
        # The waiting open must not keep the other panel from working and closing.
        for step in (lambda: other.show(BLACK, mode="full"), other.close):
            worker, done = run_in_thread(step)
            worker.join(30)
            assert done and done[0][0] == "ok", f"{step} on another panel stalled behind the waiting open"
        assert other.closed and (tmp_path / "free" / "last.png").exists()
        assert waiter.is_alive(), "the waiter gave up while the lock was held"
    finally:
        # Letting go first also ends a wait that would hold up other.close().
        held.close()
        other.close()
    waiter.join(30)
    assert len(opened) == 1 and opened[0][0] == "ok", opened
    panel = opened[0][1]
    assert panel.device.endswith("held")
    panel.close()


@pytest.mark.parametrize("wait", [math.nan, -1.0, -math.inf])
def test_a_wait_that_is_no_number_of_seconds_is_refused(vdir, wait):
    with pytest.raises(ValueError, match=r"wait is a number of seconds.*math\.inf"):
        inkpanel.open(backend="virtual", out=vdir, wait=wait)
    assert not vdir.exists(), "nothing is touched for a refused setting"


class _Where:
    """A path-like object that is neither str nor pathlib."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("kind", ["str", "bytes", "pathlib", "fspath", "bytes-fspath"])
def test_out_takes_every_kind_of_path(tmp_path, kind):
    target = tmp_path / "pvb"
    out = {
        "str": str(target),
        "bytes": os.fsencode(target),
        "pathlib": pathlib.Path(target),
        "fspath": _Where(str(target)),
        "bytes-fspath": _Where(os.fsencode(target)),
    }[kind]
    with inkpanel.open(backend="virtual", out=out) as panel:
        panel.show(BLACK)
    assert (target / "last.png").exists()
    assert sorted(os.listdir(tmp_path)) == ["pvb"], "no folder named after the object's repr"


def test_out_in_bytes_that_are_not_utf8_is_the_folder_of_those_bytes(tmp_path):
    name = b"panel-\xff"
    with inkpanel.open(backend="virtual", out=os.fsencode(tmp_path) + b"/" + name) as panel:
        panel.show(BLACK)
    assert os.listdir(os.fsencode(tmp_path)) == [name]


# A relative folder is the one in the working folder at open: after an
# os.chdir (a notebook's %cd) close wrote into a folder of that name in the new
# working folder (here another panel's), or failed where there was none.
@pytest.mark.parametrize("out,folder", [("panel", "panel"), (b"panel", "panel"),
                                        (pathlib.Path("panel"), "panel"), (None, "inkpanel-virtual")],
                         ids=["str", "bytes", "pathlib", "default"])
def test_a_relative_out_stays_the_folder_of_the_open(tmp_path, monkeypatch, out, folder):
    (tmp_path / "opened").mkdir()
    (tmp_path / "later" / folder).mkdir(parents=True)
    monkeypatch.chdir(tmp_path / "opened")
    panel = inkpanel.open(backend="virtual", out=out)
    panel.show(BLACK)
    monkeypatch.chdir(tmp_path / "later")
    summary = panel.close()
    assert (tmp_path / "opened" / folder / "last.png").exists(), summary
    assert os.listdir(tmp_path / "later" / folder) == [], "the other folder of that name is left alone"
    assert panel.device == f"virtual panel in {tmp_path / 'opened' / folder}"


@pytest.mark.parametrize("name", ["out", "spi", "gpiochip"])
@pytest.mark.parametrize("value", ["a\0b", b"a\0b", pathlib.PurePosixPath("a\0b")])
def test_a_path_with_a_nul_is_refused(tmp_path, monkeypatch, name, value):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError, match=f"{name}: a path cannot hold a NUL"):
        inkpanel.open(backend="virtual", **{name: value})
    assert os.listdir(tmp_path) == [], "nothing is made of the part before the NUL"


@pytest.mark.parametrize("value", [5, 1.5, ["panel"]])
def test_a_path_of_another_type_is_a_type_error(vdir, value):
    with pytest.raises(TypeError, match="out is a path"):
        inkpanel.open(backend="virtual", out=value)


def test_spi_in_bytes_names_the_node(tmp_path):
    node = os.fsencode(tmp_path / "spidev9.9")
    with pytest.raises(inkpanel.NoDeviceError) as caught:
        inkpanel.open(backend="linux", spi=node, wait=0)
    assert str(tmp_path / "spidev9.9") in str(caught.value)
    assert "b'" not in str(caught.value)


@pytest.mark.parametrize("x_pixels,lines,need", [
    (2**31 - 1, 2**31 - 1, 268435456 * (2**31 - 1)),
    (2**31 - 1, 1, 268435456),
    (1, 2**31 - 1, 2**31 - 1),
    (8, 2**31 - 1, 2**31 - 1),
])
def test_draw_ram_image_sizes_past_an_int_are_checked_against_the_buffer(x_pixels, lines, need):
    c = inkpanel.Canvas()
    with pytest.raises(ValueError, match=f"RAM image has {need} bytes, not 8"):
        c.draw_ram_image(0, 0, b"\xff" * 8, x_pixels, lines)
    assert c == inkpanel.Canvas(), "nothing drawn"


def test_draw_ram_image_of_one_long_row_clips_to_the_canvas():
    c = inkpanel.Canvas()
    c.draw_ram_image(0, 0, bytes(2**16), 2**19, 1)  # one line of 2^19 black pixels
    assert c.pixel(0, 0) == inkpanel.BLACK and c.pixel(0, 121) == inkpanel.BLACK
    assert c.pixel(1, 0) == inkpanel.WHITE


CTRL_C_WHILE_WAITING = """
import fcntl, os, pathlib, signal, sys, threading, time
import inkpanel
folder = pathlib.Path(sys.argv[1])
folder.mkdir(parents=True, exist_ok=True)
held = (folder / "lock").open("a")
fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
start = time.monotonic()
try:
    inkpanel.open(backend="virtual", out=folder, wait=float("inf"))
except KeyboardInterrupt:
    print(f"KeyboardInterrupt after {time.monotonic() - start:.1f} s")
"""


def test_ctrl_c_ends_an_endless_wait_with_keyboard_interrupt(tmp_path):
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", CTRL_C_WHILE_WAITING, str(tmp_path / "held")],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("KeyboardInterrupt after"), done.stdout + done.stderr


PLANTED_STATE = """
import sys, warnings
from PIL import Image
import inkpanel
black = Image.new("1", (250, 122), 0)
with warnings.catch_warnings(record=True) as noted:
    warnings.simplefilter("always")
    panel = inkpanel.open(backend="virtual", out=sys.argv[1])
print("noted:", any("state.txt is not a regular file: not read" in str(w.message) for w in noted))
panel.show(black)
print("last_image:", panel.last_image().tobytes() == black.tobytes())
panel.close()
print("asleep:", panel.virtual_asleep())
"""


def test_a_fifo_planted_as_the_state_file_neither_blocks_open_nor_last_image(tmp_path):
    # A shared virtual panel folder: someone else's FIFO in place of state.txt
    # would block whoever opens it. The back end leaves it unread and starts
    # fresh, as the command does; last_image() is that back end's own model,
    # so nothing reads the file a second time (or refuses the panel for it).
    import subprocess
    import sys
    folder = tmp_path / "shared"
    folder.mkdir()
    os.mkfifo(folder / "state.txt")
    done = subprocess.run([sys.executable, "-c", PLANTED_STATE, str(folder)], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["noted:", "True", "last_image:", "True", "asleep:", "True"], done.stdout
