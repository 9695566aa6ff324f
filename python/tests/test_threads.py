"""The GIL is released while the panel works: another Python thread keeps
running during show(). The virtual panel is paced to real time here
(INKPANEL_VIRTUAL_PACE=1) so that show() really waits."""

import threading
import time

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
