"""The GIL is released while the panel works: another Python thread keeps
running during show(). The virtual panel is paced to real time here
(INKPANEL_VIRTUAL_PACE=1) so that show() really waits."""

import threading
import time

import pytest
from PIL import Image

import inkpanel


def test_other_threads_run_while_show_waits(vdir, monkeypatch):
    monkeypatch.setenv("INKPANEL_VIRTUAL_PACE", "1")
    monkeypatch.setenv("INKPANEL_VIRTUAL_BUSY_FULL_US", "300000")
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())

    with inkpanel.open(backend="virtual", out=vdir) as panel:
        worker = threading.Thread(target=tick)
        worker.start()
        try:
            start = time.perf_counter()
            panel.show(Image.new("1", panel.size, 0), mode="full")
            end = time.perf_counter()
        finally:
            stop.set()
            worker.join()
    assert end - start >= 0.3  # the paced refresh took real time
    during = [t for t in ticks if start < t < end]
    # With the GIL held the thread could not run at all inside the call; the
    # interpreter's switch interval (5 ms) would give it a few slices at most.
    assert len(during) > 1000
    assert during[-1] - during[0] > 0.25


def test_two_threads_share_one_panel(vdir):
    errors = []
    with inkpanel.open(backend="virtual", out=vdir) as panel:
        def show(level):
            try:
                for _ in range(3):
                    panel.show(Image.new("L", (100, 50), level), mode="partial")
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)

        threads = [threading.Thread(target=show, args=(v,)) for v in (0, 255)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not errors
        assert panel.last_image().tobytes() in (inkpanel.convert(Image.new("L", (100, 50), v)).to_image().tobytes()
                                                for v in (0, 255))


def test_two_panels_are_driven_at_once_each_its_own_picture(tmp_path, monkeypatch):
    # Each panel has its own driver and its own lock: a show that waits long
    # on one (BUSY stuck, paced to real time) holds nothing of the other,
    # which shows its pictures meanwhile; each folder gets its own picture.
    monkeypatch.setenv("INKPANEL_VIRTUAL_BUSY_STUCK", "1")
    monkeypatch.setenv("INKPANEL_VIRTUAL_PACE", "2")
    stuck = inkpanel.open(backend="virtual", out=tmp_path / "stuck")
    monkeypatch.delenv("INKPANEL_VIRTUAL_BUSY_STUCK")
    monkeypatch.delenv("INKPANEL_VIRTUAL_PACE")
    free = inkpanel.open(backend="virtual", out=tmp_path / "free")
    outcome = {}

    def wait_on_stuck():
        try:
            stuck.show(Image.new("1", stuck.size, 0), mode="full")
        except inkpanel.BusyTimeoutError as e:
            outcome["stuck"] = e

    waiting = threading.Thread(target=wait_on_stuck)
    waiting.start()
    try:
        time.sleep(0.3)  # the stuck panel's show is under way: its reset alone takes 0.4 s
        pictures = [Image.new("L", free.size, 255), Image.new("L", free.size, 0)]
        pictures[0].paste(0, (20, 10, 120, 60))
        for picture in pictures:
            free.show(picture, mode="full")
        # Every show of the free panel ended while the other panel's show
        # still waited: the two did not take turns.
        assert waiting.is_alive()
        assert free.last_image().tobytes() == inkpanel.convert(pictures[-1]).to_image().tobytes()
    finally:
        waiting.join()
    assert isinstance(outcome.get("stuck"), inkpanel.BusyTimeoutError)
    free.close()
    with pytest.raises(inkpanel.BusyTimeoutError):
        stuck.close()  # its power-down waits for BUSY too
    free_png = Image.open(tmp_path / "free" / "last.png")
    stuck_png = Image.open(tmp_path / "stuck" / "last.png")
    assert free_png.convert("1").tobytes() != stuck_png.convert("1").tobytes()
    # The free panel's trace holds two full refreshes, the stuck one's none.
    assert len(list((tmp_path / "free").glob("frame-*.png"))) == 2
    assert not list((tmp_path / "stuck").glob("frame-*.png"))
