"""A panel belongs to the process that opened it. A child of os.fork() shares
the parent's descriptors and lock: what it does with the parent's panel, and
its own end, must not put that panel to sleep, write its files or let go of
its lock; and a fork while another thread shows does not leave the child
unable to open a panel of its own. Each case runs in a fresh interpreter."""

import json

import pytest

from conftest import run_python

# The parent opens the panel and shows, then forks; the child does `action`
# with the parent's panel and ends as a Python program ends (finalizers run).
# The parent then reports what it finds.
CHILD_OF_AN_OPEN_PANEL = r"""
import inkpanel, json, os, subprocess, sys
from PIL import Image
folder, action = sys.argv[1], sys.argv[2]
panel = inkpanel.open(backend="virtual", out=folder)
panel.show(Image.new("1", panel.size, 0), mode="full")
pid = os.fork()
if pid == 0:
    try:
        if action == "show":
            panel.show(Image.new("1", panel.size, 1), mode="partial")
        elif action == "sleep":
            panel.sleep()
        elif action == "close":
            panel.close()
        print(json.dumps({"child": "ok"}), flush=True)
    except inkpanel.Error as e:
        print(json.dumps({"child": type(e).__name__, "message": str(e)}), flush=True)
    sys.exit(0)
_, status = os.waitpid(pid, 0)
third = subprocess.run([sys.executable, "-c",
                        "import inkpanel, sys\n"
                        "try:\n"
                        "    inkpanel.open(backend='virtual', out=sys.argv[1], wait=0).close(); print('opened')\n"
                        "except inkpanel.PanelLockedError:\n"
                        "    print('locked')\n", folder], capture_output=True, text=True)
found = {"status": status, "third": third.stdout.strip() or third.stderr,
         "files_written": os.path.exists(os.path.join(folder, "last.png")),
         "asleep": panel.virtual_asleep()}
panel.show(Image.new("L", panel.size, 128), mode="partial")
found["report"] = panel.last_report()["update"]
panel.close()
print(json.dumps(found))
"""

FORK_MESSAGE = "before os.fork(): only that process drives it; open the panel in the process that uses it"


@pytest.mark.parametrize("action,child", [
    ("nothing", "ok"),
    ("show", "Error"),
    ("sleep", "Error"),
    ("close", "ok"),  # the child lets go of its copy only
])
def test_a_child_of_fork_leaves_the_parents_panel_alone(tmp_path, action, child):
    result = run_python(CHILD_OF_AN_OPEN_PANEL.replace("sys.argv[1], sys.argv[2]",
                                                       repr(str(tmp_path / "panel")) + ", " + repr(action)))
    assert result.returncode == 0, result.stderr
    lines = [json.loads(line) for line in result.stdout.strip().splitlines()]
    said, found = lines[0], lines[-1]
    assert said["child"] == child, said
    if child == "Error":
        assert said["message"].startswith("the panel was opened by process ") and FORK_MESSAGE in said["message"]
    assert found["status"] == 0, found
    # The parent still holds the lock: the child's end did not let go of it.
    assert found["third"] == "locked", found
    # Nothing was written or put to sleep for the parent by the child.
    assert not found["files_written"] and not found["asleep"], found
    assert found["report"] == "partial", found


# A thread of the parent is inside a show (the driver's lock held, the
# virtual panel paced to real time) when the main thread forks. The child
# has no such thread: it must still open, use and close a panel of its own,
# and end.
FORK_DURING_A_SHOW = r"""
import inkpanel, os, sys, threading, time
from PIL import Image
os.environ["INKPANEL_VIRTUAL_PACE"] = "1"
os.environ["INKPANEL_VIRTUAL_BUSY_FULL_US"] = "2000000"
parent = inkpanel.open(backend="virtual", out=sys.argv[1] + "/parent")
started = threading.Event()
def show():
    started.set()
    parent.show(Image.new("1", parent.size, 0), mode="full")
worker = threading.Thread(target=show)
worker.start()
started.wait()
time.sleep(0.3)
pid = os.fork()
if pid == 0:
    own = inkpanel.open(backend="virtual", out=sys.argv[1] + "/child")
    own.show(Image.new("1", own.size, 0), mode="full")
    own.close()
    os.write(1, b"child done\n")
    os._exit(0)
for _ in range(300):
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        break
    time.sleep(0.1)
else:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    status = "hung"
worker.join()
parent.close()
print("child status", status)
"""


def test_a_fork_during_another_threads_show_leaves_the_child_able_to_open(tmp_path):
    result = run_python(FORK_DURING_A_SHOW.replace("sys.argv[1]", repr(str(tmp_path))))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-2:] == ["child done", "child status 0"], result.stdout
    assert (tmp_path / "child" / "last.png").exists()
