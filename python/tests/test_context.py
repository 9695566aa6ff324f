"""The panel goes to deep sleep when the `with` block ends, normally or by an
exception, and what it shows carries over to the next open."""

import pytest
from PIL import Image, ImageDraw

import inkpanel
from conftest import run_python


def picture(text):
    img = Image.new("1", (250, 122), 1)
    ImageDraw.Draw(img).text((10, 10), text, fill=0)
    return img


def last_log_line(folder):
    lines = (folder / "log.txt").read_text().splitlines()
    return [line for line in lines if line.strip() and not line.startswith("#")][-1]


class Boom(Exception):
    pass


@pytest.mark.parametrize("raises", [False, True], ids=["normal exit", "exception"])
def test_with_block_leaves_the_panel_asleep(vdir, raises):
    panel = None
    try:
        with inkpanel.open(backend="virtual", out=vdir) as panel:
            panel.show(picture("one"))
            assert not panel.asleep and not panel.virtual_asleep()
            if raises:
                raise Boom("in the block")
    except Boom as e:
        assert raises and str(e) == "in the block"  # the block's own exception comes through
    assert panel.closed and panel.asleep
    assert panel.virtual_asleep()  # the controller model is in deep sleep, not just the session's idea
    assert "deep sleep" in last_log_line(vdir)
    assert (vdir / "last.png").exists()


def test_sleep_then_show_wakes_the_panel(vdir):
    with inkpanel.open(backend="virtual", out=vdir) as panel:
        panel.show(picture("one"))
        panel.sleep()
        assert panel.asleep and panel.virtual_asleep()
        panel.show(picture("two"), mode="partial")
        assert not panel.virtual_asleep()
        assert panel.last_report()["woke"]
        assert panel.last_image().tobytes() == picture("two").tobytes()
    # After the block (a notebook's next cell): what it showed when closed,
    # asleep.
    assert panel.closed and panel.virtual_asleep()
    assert panel.last_image().tobytes() == picture("two").tobytes()


def test_the_next_open_knows_the_picture_and_updates_partially(vdir):
    with inkpanel.open(backend="virtual", out=vdir) as panel:
        panel.show(picture("one"), mode="full")
    with inkpanel.open(backend="virtual", out=vdir) as panel:
        assert panel.shown().to_image().tobytes() == picture("one").tobytes()
        panel.show(picture("two"))
        report = panel.last_report()
        assert report["update"] == "partial" and report["sent"]
        assert panel.last_image().tobytes() == picture("two").tobytes()
        panel.show(picture("two"))
        assert not panel.last_report()["sent"]  # nothing changed: nothing sent


def wire_events(folder):
    """The virtual panel's events.txt as (time in us, kind, value) tuples."""
    events = []
    for line in (folder / "events.txt").read_text().splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0].isdigit():
            events.append((int(parts[0]), parts[1], int(parts[2], 0)))
    return events


def test_report_bytes_and_virtual_time_agree_with_the_wire(vdir):
    # The virtual panel's clock starts at the open and moves only with the
    # wire, the delays and BUSY: the shows take the spans of virtual time their
    # reports say, one after the other, and their bytes are the SPI events in them.
    shows = [("one", "full"), ("two", "full"), ("three", "partial")]
    reports = []
    with inkpanel.open(backend="virtual", out=vdir) as panel:
        for text, mode in shows:
            panel.show(picture(text), mode=mode)
            reports.append(panel.last_report())
    events = wire_events(vdir)
    spi = [t for t, kind, _ in events if kind == "SPI"]
    assert [r["update"] for r in reports] == [mode for _, mode in shows]
    assert reports[0]["woke"] and not reports[1]["woke"]
    start = 0
    for (text, mode), r in zip(shows, reports):
        end = start + r["virtual_us"]
        assert r["bytes"] == sum(start <= t < end for t in spi), (text, r)
        # The next byte on the wire (the next show's first, or the power-off's)
        # goes out the moment this show's time is up.
        assert min(t for t in spi if t >= end) == end, (text, r)
        start = end
    # A full update of a panel that is up: the RAM picture and a few commands,
    # 2 s of BUSY; and after the last show only the power-off and deep sleep.
    assert 4000 < reports[1]["bytes"] < 4100 and reports[1]["busy_ms"] >= 2000
    assert reports[0]["bytes"] > reports[1]["bytes"]  # the initialisation came first
    after = [t for t in spi if t >= start]
    assert 0 < len(after) <= 8
    log = (vdir / "log.txt").read_text()
    assert log.count("0x24 RAM write 4000 bytes") == 2 and "frame 3" in log


def test_a_closed_panel_refuses_work(vdir):
    panel = inkpanel.open(backend="virtual", out=vdir)
    panel.show(picture("one"))
    assert "virtual panel:" in panel.close()
    assert panel.close() == ""  # twice is fine
    with pytest.raises(inkpanel.Error, match="the panel is closed"):
        panel.show(picture("two"))
    # The lock went with close(): another open succeeds at once.
    with inkpanel.open(backend="virtual", out=vdir, wait=0) as again:
        assert again.backend == "virtual"


CTRL_C = """
import os, signal, inkpanel
panel = inkpanel.open(backend=os.environ["BACKEND"], out=os.environ["OUT"], wait=0)
try:
    os.kill(os.getpid(), signal.SIGINT)
    for _ in range(1000):
        pass
    print("signal swallowed")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
finally:
    panel.close()
"""


@pytest.mark.parametrize("backend", ["virtual", "bcm2835"])
def test_ctrl_c_stays_with_python_after_open(tmp_path, backend):
    result = run_python(CTRL_C, env={"BACKEND": backend, "OUT": str(tmp_path / "out"),
                                     "XDG_RUNTIME_DIR": str(tmp_path)})
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["KeyboardInterrupt"]


def test_auto_mode_refreshes_fully_every_so_often(vdir):
    with inkpanel.open(backend="virtual", out=vdir, full_every=2) as panel:
        done = []
        for k in range(6):
            panel.show(picture(f"frame {k}"))  # mode "auto"
            done.append(panel.last_report()["update"])
    # The first is full (nothing known yet), then two partial ones before each full one.
    assert done == ["full", "partial", "partial", "full", "partial", "partial"]
