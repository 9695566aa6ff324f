"""Each failure of a back end arrives as its own exception class, with the back
end's message: the virtual panel in this process, the kernel back end in a
child process over the simulated kernel interface (sim/linux)."""

import errno
import json
import math
import os
import subprocess
import sys
import warnings

import pytest
from PIL import Image

import inkpanel
from conftest import preloaded_env, run_python

WHITE = Image.new("1", (250, 122), 1)


def test_lock_held_by_another_user_of_the_panel(vdir):
    with inkpanel.open(backend="virtual", out=vdir):
        with pytest.raises(inkpanel.PanelLockedError) as caught:
            inkpanel.open(backend="virtual", out=vdir, wait=0)
    # The holder is this very program (a panel opened before and not closed).
    assert f"in use by this process, pid {os.getpid()} (" in str(caught.value)
    # What to do names open()'s argument, not the command's option.
    assert str(caught.value).endswith(f"(lock on {vdir / 'lock'}); try again later or wait longer with wait=SECONDS")


def test_busy_stuck_is_a_busy_timeout(vdir, monkeypatch):
    monkeypatch.setenv("INKPANEL_VIRTUAL_BUSY_STUCK", "1")
    with pytest.raises(inkpanel.BusyTimeoutError, match="did not become ready .*BUSY") as caught:
        with inkpanel.open(backend="virtual", out=vdir) as panel:
            panel.show(WHITE)
    assert isinstance(caught.value, TimeoutError)
    # Putting the panel to sleep on the way out failed the same way; the
    # block's exception stays the one raised, with a note about the other.
    assert any("while closing the panel" in note and "did not power down" in note
               for note in caught.value.__notes__)


def _file(tmp_path):
    (tmp_path / "file").write_text("not a folder")
    return tmp_path / "file", None


def _under_a_file(tmp_path):
    (tmp_path / "file").write_text("not a folder")
    return tmp_path / "file" / "panel", None


def _read_only(tmp_path):
    (tmp_path / "panel").mkdir(mode=0o555)
    return tmp_path / "panel", "root writes in a read-only folder"


def _in_a_read_only_folder(tmp_path):
    (tmp_path / "ro").mkdir(mode=0o555)
    return tmp_path / "ro" / "panel", "root makes folders in a read-only folder"


def _lock_a_symlink(tmp_path):
    (tmp_path / "panel").mkdir()
    (tmp_path / "panel" / "lock").symlink_to(tmp_path / "elsewhere")
    return tmp_path / "panel", None


# The virtual panel's folder or its lock cannot be used: NoDeviceError with
# the errno of the call that failed, the message as the command prints it.
FOLDER_CASES = [
    # make the folder, the message's part, errno
    (_file, "for the virtual panel: Not a directory", errno.ENOTDIR),
    (_under_a_file, "for the virtual panel: Not a directory", errno.ENOTDIR),
    (_read_only, "for the virtual panel: cannot write in it: Permission denied", errno.EACCES),
    (_in_a_read_only_folder, "for the virtual panel: Permission denied", errno.EACCES),
]


@pytest.mark.parametrize("make,message,errno_value", FOLDER_CASES, ids=[c[0].__name__[1:] for c in FOLDER_CASES])
def test_unusable_virtual_folder_is_no_device(tmp_path, make, message, errno_value):
    out, not_as_root = make(tmp_path)
    if not_as_root and os.geteuid() == 0:
        pytest.skip(not_as_root)
    with pytest.raises(inkpanel.NoDeviceError) as caught:
        inkpanel.open(backend="virtual", out=out)
    assert isinstance(caught.value, FileNotFoundError)
    assert message in str(caught.value), str(caught.value)
    assert caught.value.errno == errno_value and caught.value.strerror == os.strerror(errno_value)
    assert not str(caught.value).startswith("[Errno")


def test_a_link_as_the_out_folder_is_refused_unless_trusted(tmp_path):
    # Someone else may have made the link (a shared working folder, /tmp):
    # out= is refused as a link, naming the argument that says one means it.
    docs = tmp_path / "docs"
    docs.mkdir()
    (docs / "log.txt").write_text("my log")
    (tmp_path / "panel").symlink_to(docs)
    with pytest.raises(inkpanel.NoDeviceError) as caught:
        inkpanel.open(backend="virtual", out=tmp_path / "panel")
    assert "for the virtual panel: it is a symbolic link (to " + str(docs) + ")" in str(caught.value)
    assert "give trust_out=True if you mean to use this one" in str(caught.value), str(caught.value)
    assert caught.value.errno == errno.ELOOP
    assert sorted(p.name for p in docs.iterdir()) == ["log.txt"]
    with inkpanel.open(backend="virtual", out=tmp_path / "panel", trust_out=True) as panel:
        panel.show(panel.canvas())
    assert (docs / "last.png").exists() and (docs / "log.txt").read_text() != "my log"


def test_a_link_planted_as_the_lock_file_is_a_warning_and_the_panel_works(tmp_path):
    # The virtual panel is locked by its folder too: what is planted as its
    # lock file is named, not a reason to fail every run.
    out, _ = _lock_a_symlink(tmp_path)
    with pytest.warns(UserWarning, match="lock is a symbolic link of uid .*the panel is locked through its folder"):
        with inkpanel.open(backend="virtual", out=out) as panel:
            panel.show(panel.canvas())
    assert (out / "lock").is_symlink() and not (tmp_path / "elsewhere").exists()


@pytest.mark.parametrize("kwargs,text", [
    ({"backend": "usb"}, "backend is"),
    ({"pins": (17, 25)}, "pins is"),
    ({"rotation": 45}, "rotation is"),
])
def test_bad_arguments(kwargs, text, vdir):
    with pytest.raises(ValueError, match=text):
        inkpanel.open(out=vdir, **kwargs)


# A whole-number setting that is not whole or beyond its range is named with
# the value given: spi_hz=-1 and rotation=2**40 were TypeErrors naming the
# module's internal _Panel and its arguments; rotation=1.7 was refused as "not
# 1" and full_every=1.5 taken as 1.
@pytest.mark.parametrize("kwargs,message", [
    ({"spi_hz": -1}, "spi_hz is 0 (the back end's default) or the SPI clock in Hz, not -1"),
    ({"spi_hz": 2 ** 32}, "spi_hz is 0 (the back end's default) or the SPI clock in Hz, not 4294967296"),
    ({"spi_hz": 1e20}, "spi_hz is 0 (the back end's default) or the SPI clock in Hz, not 1e+20"),
    ({"spi_hz": math.inf}, "spi_hz is 0 (the back end's default) or the SPI clock in Hz, not inf"),
    ({"rotation": 2 ** 40}, "rotation is 0, 90, 180 or 270, not 1099511627776"),
    ({"rotation": 1.7}, "rotation is 0, 90, 180 or 270, not 1.7"),
    ({"full_every": 1.5}, "full_every is 0..65535, not 1.5"),
    ({"full_every": 2 ** 40}, "full_every is 0..65535, not 1099511627776"),
    ({"full_every": -1}, "full_every is 0..65535, not -1"),
])
def test_a_whole_number_setting_out_of_range_is_named_with_its_value(kwargs, message, vdir):
    with pytest.raises(ValueError) as caught:
        inkpanel.open(backend="virtual", out=vdir, **kwargs)
    assert type(caught.value) is ValueError and str(caught.value) == message
    assert not vdir.exists(), "nothing is touched for a refused setting"


# The panel's rotation set later is checked as open() checks it: 2**40 was a
# TypeError about the internal _Panel's arguments.
@pytest.mark.parametrize("degrees,message", [(2 ** 40, "rotation is 0, 90, 180 or 270, not 1099511627776"),
                                             (1.7, "rotation is 0, 90, 180 or 270, not 1.7"),
                                             (45, "rotation is 0, 90, 180 or 270, not 45")])
def test_a_rotation_set_later_that_cannot_be_is_named(vdir, degrees, message):
    with inkpanel.open(backend="virtual", out=vdir) as panel:
        with pytest.raises(ValueError) as caught:
            panel.rotation = degrees
        assert str(caught.value) == message and panel.rotation == 0
        panel.rotation = 270
        assert panel.size == (122, 250)


def test_unknown_backend_is_a_setting_error(vdir):
    with pytest.raises(inkpanel.SettingError, match='backend is "linux", "bcm2835" or "virtual", not "usb"') as caught:
        inkpanel.open(backend="usb", out=vdir)
    assert isinstance(caught.value, ValueError)


def test_virtual_panel_by_default_is_a_warning(vdir, tmp_path, monkeypatch):
    # No SPI node: the command's note on stderr is a Python warning here.
    monkeypatch.setenv("INKPANEL_SPIDEV", str(tmp_path / "no-spidev"))
    with pytest.warns(UserWarning) as caught:
        with inkpanel.open(out=vdir) as panel:
            assert panel.backend == "virtual"
    assert len(caught) == 1
    text = str(caught[0].message)
    assert f"there is no SPI node {tmp_path / 'no-spidev'}" in text
    assert "showing on the virtual panel in" in text and text.endswith("/ (last.png); backend= to choose")
    assert "--" not in text, text
    assert caught[0].filename == __file__  # points at the caller's line
    # Chosen on purpose: not a word.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with inkpanel.open(backend="virtual", out=vdir):
            pass


def test_bad_pin_setting_is_a_setting_error(vdir):
    with pytest.raises(inkpanel.SettingError, match="pins"):
        inkpanel.open(backend="linux", pins="17,x,24")


# The kernel back end in a child process: the simulated kernel interface
# replaces the system calls, so a setting per case makes the device missing,
# forbidden, busy or broken. The child reports the exception as JSON: its
# class, str(), errno and strerror.
CHILD = """
import json, inkpanel
from PIL import Image

def report(e):
    return {"class": type(e).__name__, "message": str(e), "errno": e.errno, "strerror": e.strerror}

try:
    with inkpanel.open(backend="linux", wait=0) as panel:
        panel.show(Image.new("1", (250, 122), 0), mode="full")
        try:
            panel.last_image()  # an Error of the module's own, no system call's
        except inkpanel.Error as e:
            found_here = report(e)
    print(json.dumps({"class": "OK", "message": panel.device, "errno": None, "strerror": None,
                      "found_here": found_here}))
except inkpanel.Error as e:
    print(json.dumps(report(e)))
"""

# The SPI messages of a full show from a blank cache: 1 to 35 wake the panel
# and show the picture (31 the 4000 bytes of the RAM), 36 to 40 power it down.
# The fake kernel fails the n-th with EIO.
LINUX_CASES = [
    # settings, exception, message, errno
    ({"SPIDEVS": "/dev/spidev1.0"}, "NoDeviceError", "/dev/spidev0.0", errno.ENOENT),
    ({"DENY": "/dev/spidev0.0"}, "DevicePermissionError", "/dev/spidev0.0", errno.EACCES),
    ({"DENY": "/dev/gpiochip0"}, "DevicePermissionError", "no permission to open /dev/gpiochip0", errno.EACCES),
    ({"BOARD": "none"}, "NoDeviceError", "no GPIO chip has lines named GPIO17", None),
    ({"CLAIMED": "24=spi0 CS0"}, "LineBusyError", 'GPIO line 24 (GPIO24) on /dev/gpiochip0 is in use by "spi0 CS0"',
     errno.EBUSY),
    ({"BUSY_STUCK": "1"}, "BusyTimeoutError", "did not become ready", None),
    ({"FAIL_TRANSFER": "3"}, "TransferError", "SPI transfer of 1 byte on /dev/spidev0.0 failed", errno.EIO),
    ({"FAIL_TRANSFER": "31"}, "TransferError", "SPI transfer of 4000 bytes on /dev/spidev0.0 failed", errno.EIO),
    ({"FAIL_TRANSFER": "39"}, "TransferError", "SPI transfer of 1 byte on /dev/spidev0.0 failed", errno.EIO),
    ({}, "OK", "/dev/spidev0.0", None),
]


def linux_sim_env(tmp_path, settings):
    env = {"INKPANEL_LINUXSIM_" + k: v for k, v in settings.items()}
    env.setdefault("INKPANEL_LINUXSIM_SPIDEVS", "/dev/spidev0.0")
    env["INKPANEL_LINUXSIM_OUT"] = str(tmp_path / "sim")
    env["XDG_RUNTIME_DIR"] = str(tmp_path)  # the picture cache of the real panel
    return env


def child_report(code, env):
    result = run_python(code, env=env, linux_sim=True)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("settings,exception,message,errno_value", LINUX_CASES,
                         ids=[c[1] + ("-" + "-".join(c[0]) + "-" + "-".join(c[0].values()) if c[0] else "")
                              for c in LINUX_CASES])
def test_kernel_back_end_errors(tmp_path, linux_sim_available, settings, exception, message, errno_value):
    got = child_report(CHILD, linux_sim_env(tmp_path, settings))
    assert got["class"] == exception, got
    assert message in got["message"], got
    # The errno of the failed call, as OSError carries it; str() stays the
    # message with what to do.
    assert got["errno"] == errno_value, got
    assert got["strerror"] == (os.strerror(errno_value) if errno_value else None), got
    assert not got["message"].startswith("[Errno"), got
    if exception == "OK":
        assert got["found_here"] == {"class": "Error", "errno": None, "strerror": None,
                                     "message": "last_image() needs the virtual panel; this is /dev/spidev0.0"}


def test_exception_classes_are_os_errors_with_errno():
    for cls in (inkpanel.NoDeviceError, inkpanel.DevicePermissionError, inkpanel.LineBusyError,
                inkpanel.BusyTimeoutError, inkpanel.TransferError):
        assert issubclass(cls, OSError) and issubclass(cls, inkpanel.Error)
    # except OSError as e: e.errno works as for the system's own failures.
    with pytest.raises(OSError) as caught:
        raise inkpanel.TransferError("SPI transfer failed")
    assert caught.value.errno is None and str(caught.value) == "SPI transfer failed"


# A transfer that fails while the panel is in use: the command ends with the
# no-device status and the kernel I/O library's message, as before the cause
# was kept; Python raises TransferError with the same message and EIO.
IN_USE_CASES = [
    # the failing SPI message, the message
    ("3", "SPI transfer of 1 byte on /dev/spidev0.0 failed: Input/output error"),  # waking the panel
    ("31", "SPI transfer of 4000 bytes on /dev/spidev0.0 failed: Input/output error"),  # the picture
    ("39", "SPI transfer of 1 byte on /dev/spidev0.0 failed: Input/output error"),  # powering down
]


def run_command(args, env):
    """The inkpanel command over the simulated kernel interface."""
    return subprocess.run([os.environ["INKPANEL_COMMAND"], *args], env=preloaded_env(env), capture_output=True,
                          text=True, timeout=60)


@pytest.mark.parametrize("fail,message", IN_USE_CASES, ids=[c[0] for c in IN_USE_CASES])
def test_transfer_failing_in_use(tmp_path, linux_sim_available, fail, message):
    if not os.environ.get("INKPANEL_COMMAND"):
        pytest.skip("the inkpanel command is not built")
    picture = tmp_path / "black.png"
    Image.new("1", (250, 122), 0).save(picture)
    env = linux_sim_env(tmp_path / "command", {"FAIL_TRANSFER": fail})
    (tmp_path / "command").mkdir()
    result = run_command(["show", "--backend", "linux", "--wait", "0", str(picture)], env)
    assert result.returncode == 4, result.stderr
    assert "inkpanel: " + message in result.stderr.splitlines(), result.stderr

    (tmp_path / "python").mkdir()
    got = child_report(CHILD, linux_sim_env(tmp_path / "python", {"FAIL_TRANSFER": fail}))
    assert got == {"class": "TransferError", "message": message, "errno": errno.EIO,
                   "strerror": os.strerror(errno.EIO)}


def test_command_demo_stops_at_a_failed_link(tmp_path, linux_sim_available):
    # The 50th SPI message fails during the demo's stages: the clock face does
    # not run on after them over the dead link, and the command ends as show
    # does.
    if not os.environ.get("INKPANEL_COMMAND"):
        pytest.skip("the inkpanel command is not built")
    ended = []
    for seconds in ("0", "5"):
        (tmp_path / seconds).mkdir()
        result = run_command(["demo", "--backend", "linux", "--wait", "0", "--seconds", seconds],
                             linux_sim_env(tmp_path / seconds, {"FAIL_TRANSFER": "50"}))
        assert result.returncode == 4, result.stderr
        assert "inkpanel: SPI transfer of 1 byte on /dev/spidev0.0 failed: Input/output error" in \
            result.stderr.splitlines(), result.stderr
        ended += [line for line in result.stderr.splitlines() if line.startswith("linux sim: program ended at")]
    assert len(ended) == 2 and ended[0] == ended[1], ended


# The hints name open()'s arguments (or the variable a value came from),
# never the command's options.
CHILD_ARGS = """
import inkpanel, json, os
try:
    inkpanel.open(backend="linux", wait=0, **json.loads(os.environ["ARGS"])).close()
    print("OK")
except inkpanel.Error as e:
    print(type(e).__name__ + ":", e)
"""

ENABLE_SPI = ("enable SPI (dtparam=spi=on in /boot/firmware/config.txt, or raspi-config: Interface Options, SPI), "
              "reboot")

HINT_CASES = [
    # settings, open()'s arguments, exception, the end of the message
    ({"LINUXSIM_SPIDEVS": "none"}, {}, "NoDeviceError", ENABLE_SPI + ", or give the node with spi="),
    ({"SPIDEV": "/dev/spidev3.1"}, {}, "NoDeviceError", ENABLE_SPI + ", or give the node with INKPANEL_SPIDEV"),
    ({}, {"gpiochip": "/dev/gpiochip7"}, "NoDeviceError", "(No such file or directory): give one of /dev/gpiochip* with gpiochip="),
    ({"LINUXSIM_BOARD": "x86"}, {}, "NoDeviceError", "give the chip and its lines with gpiochip= and pins="),
    ({"LINUXSIM_CLAIMED": "24=spi0 CS0"}, {}, "LineBusyError", "or pick other lines with pins="),
    ({"LINUXSIM_CLAIMED": "24=spi0 CS0", "PINS": "17,25,24"}, {}, "LineBusyError",
     "or pick other lines with INKPANEL_PINS"),
    ({"LINUXSIM_DENY": "/dev/spidev0.0"}, {}, "DevicePermissionError",
     "no permission to open /dev/spidev0.0: add yourself to group spi (sudo usermod -aG spi $USER) and log in again"),
    ({}, {"pins": "17,17,24"}, "SettingError", "pins: pins '17,17,24': RST, DC and BUSY need three different lines"),
    ({"PINS": "17,25"}, {}, "SettingError", "INKPANEL_PINS: pins '17,25': expected RST,DC,BUSY line offsets, e.g. 17,25,24"),
    ({}, {"spi_hz": 5}, "SettingError", "spi_hz: SPI clock '5': expected Hz, a whole number of 1000 or more"),
]


@pytest.mark.parametrize("settings,args,exception,ending", HINT_CASES)
def test_kernel_hints_name_the_arguments(tmp_path, linux_sim_available, settings, args, exception, ending):
    env = {"INKPANEL_" + k: v for k, v in settings.items()}
    env.setdefault("INKPANEL_LINUXSIM_SPIDEVS", "/dev/spidev0.0")
    env["INKPANEL_LINUXSIM_OUT"] = str(tmp_path / "sim")
    env["XDG_RUNTIME_DIR"] = str(tmp_path)
    env["ARGS"] = json.dumps(args)
    result = run_python(CHILD_ARGS, env=env, linux_sim=True)
    assert result.returncode == 0, result.stderr
    line = result.stdout.strip().splitlines()[-1]
    assert line.split(":")[0] == exception, line
    assert line.endswith(ending), line
    assert "--" not in line, line


# Under the simulated kernel each process is a machine of its own: a run
# beside another (two test runs on one computer) never finds its panel
# locked by the other, while two opens of one node in one process exclude
# each other as on the kernel.
HOLDS_THE_PANEL = """
import inkpanel, sys
panel = inkpanel.open(backend="linux", wait=0)
print("open", flush=True)
sys.stdin.readline()
panel.close()
"""

OPENS_TWICE = """
import inkpanel
first = inkpanel.open(backend="linux", wait=0)
try:
    inkpanel.open(backend="linux", wait=0).close()
    print("opened twice")
except inkpanel.PanelLockedError:
    print("locked")
first.close()
"""


def test_simulated_kernels_of_two_processes_share_no_lock(tmp_path, linux_sim_available):
    (tmp_path / "holder").mkdir()
    (tmp_path / "other").mkdir()
    holder = subprocess.Popen([sys.executable, "-c", HOLDS_THE_PANEL],
                              env=preloaded_env(linux_sim_env(tmp_path / "holder", {})),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "open", holder.stderr.read()
        result = run_python(OPENS_TWICE, env=linux_sim_env(tmp_path / "other", {}), linux_sim=True)
        assert result.returncode == 0, result.stderr
        assert result.stdout.strip().splitlines()[-1] == "locked", result.stdout
    finally:
        _, err = holder.communicate("\n", timeout=60)
    assert holder.returncode == 0, err


# A failure sent to another process (a process pool, multiprocessing) keeps
# its class, message, errno and strerror.
PICKLED = """
import inkpanel, json, pickle, sys
try:
    inkpanel.open(backend="linux", wait=0, **json.loads(sys.argv[1]))
except inkpanel.Error as e:
    back = pickle.loads(pickle.dumps(e))
    print(json.dumps([[type(x).__name__, str(x), x.errno, x.strerror] for x in (e, back)]))
"""


@pytest.mark.parametrize("args,errno_value", [({"spi": "/dev/spidev9.9"}, errno.ENOENT), ({"pins": "1,1,2"}, None)])
def test_a_pickled_failure_keeps_its_errno(tmp_path, linux_sim_available, args, errno_value):
    result = subprocess.run([sys.executable, "-c", PICKLED, json.dumps(args)],
                            env=preloaded_env(linux_sim_env(tmp_path, {})), capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    sent, received = json.loads(result.stdout.strip().splitlines()[-1])
    assert sent[2] == errno_value, sent
    assert received == sent


# A bad setting is refused before the lock is taken: a panel in use by
# another holder must not hide it behind PanelLockedError (or a wait).
SETTING_WHILE_HELD = """
import inkpanel
first = inkpanel.open(backend="linux", wait=0)
try:
    inkpanel.open(backend="linux", wait=0, spi_hz=5).close()
    print("opened")
except inkpanel.Error as e:
    print(type(e).__name__ + ":", e)
first.close()
"""


def test_a_bad_setting_is_refused_while_the_panel_is_held(tmp_path, linux_sim_available):
    result = run_python(SETTING_WHILE_HELD, env=linux_sim_env(tmp_path, {}), linux_sim=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip().splitlines()[-1] == \
        "SettingError: spi_hz: SPI clock '5': expected Hz, a whole number of 1000 or more", result.stdout


# The bcm2835 back end: on the host build its library is the simulated one
# (sim/bcm2835), whose settings make its calls fail. A child process each, as
# the library keeps its state for the process.
CHILD_BCM2835 = """
import os, inkpanel
from PIL import Image
try:
    with inkpanel.open(backend="bcm2835", out=os.environ["OUT"], wait=0) as panel:
        panel.show(Image.new("1", (250, 122), 0), mode="full")
    print("OK", panel.device)
except inkpanel.Error as e:
    print(type(e).__name__ + ":", e)
"""

BCM2835_CASES = [
    ({"FAIL": "init"}, "NoDeviceError",
     "cannot reach the Pi's peripherals: run as root, or use backend=\"linux\" (spidev and GPIO character device, "
     "no root)"),
    ({"FAIL": "spi_begin"}, "NoDeviceError", "SPI0 cannot be opened (needs root; the GPIO-only /dev/gpiomem is not "
     "enough): run as root or use backend=\"linux\""),
    ({"BUSY_STUCK": "1"}, "BusyTimeoutError", "did not become ready"),
    ({}, "OK", "bcm2835 SPI0 CE0"),
]


@pytest.mark.parametrize("settings,exception,message", BCM2835_CASES,
                         ids=[c[1] + ("-" + "-".join(c[0].values()) if c[0] else "") for c in BCM2835_CASES])
def test_bcm2835_back_end_errors(tmp_path, settings, exception, message):
    env = {"INKPANEL_BCM2835_" + k: v for k, v in settings.items()}
    env["OUT"] = str(tmp_path / "sim")
    env["XDG_RUNTIME_DIR"] = str(tmp_path)  # the panel's lock and picture cache
    result = run_python(CHILD_BCM2835, env=env)
    assert result.returncode == 0, result.stderr
    line = result.stdout.strip().splitlines()[-1]
    assert line.split(":")[0].split(" ")[0] == exception, line
    assert message in line
    assert "--" not in line, line


# ---- The failure table: every kind has its class ------------------------------------

def test_every_failure_kind_raises_a_class_of_the_module():
    rows = inkpanel._inkpanel._FAILURES
    assert len(rows) >= 12
    classes = set()
    for name, status, cls in rows:
        assert hasattr(inkpanel, cls), f"{name}: no inkpanel.{cls}"
        assert issubclass(getattr(inkpanel, cls), inkpanel.Error), name
        assert getattr(inkpanel, cls).__doc__, f"inkpanel.{cls} has no doc string"
        assert status in (1, 2, 3, 4, 5, 6, 128), (name, status)
        classes.add(cls)
    # Every class the module has for a panel's failure comes from the table.
    made = {n for n, v in vars(inkpanel).items()
            if isinstance(v, type) and issubclass(v, inkpanel.Error) and v is not inkpanel.FontError}
    assert made == classes
    by_name = {name: cls for name, _, cls in rows}
    assert by_name["BUSY time-out"] == "BusyTimeoutError" and by_name["locked"] == "PanelLockedError"
    assert issubclass(inkpanel.SettingError, ValueError) and issubclass(inkpanel.NoDeviceError, FileNotFoundError)


# ---- errno from the writers: a full disk --------------------------------------------

@pytest.fixture
def small_disk(tmp_path):
    """A 2 MiB tmpfs of this test's own (root only), filled by the caller."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs root (the RLIMIT_FSIZE test covers the same route)")
    mount = tmp_path / "small"
    mount.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m,mode=0755", "tmpfs", str(mount)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip("cannot mount a tmpfs here: " + done.stderr.strip())
    try:
        yield mount
    finally:
        subprocess.run(["umount", "-l", str(mount)], check=False)


def fill(folder):
    """Writes a file in folder until the disk is full."""
    fd = os.open(folder / "filler", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError as e:
        assert e.errno == errno.ENOSPC
    finally:
        os.close(fd)


def test_a_full_disk_at_close_carries_enospc(small_disk):
    out = small_disk / "panel"
    panel = inkpanel.open(backend="virtual", out=out)
    panel.show(WHITE)
    fill(small_disk)
    with pytest.raises(inkpanel.Error) as caught:
        panel.close()
    assert type(caught.value) is inkpanel.Error, "an output that could not be written is Failed"
    assert caught.value.errno == errno.ENOSPC
    assert caught.value.strerror == os.strerror(errno.ENOSPC)
    assert str(caught.value).startswith("virtual panel: ") and "No space left on device" in str(caught.value)


def test_a_full_disk_ends_the_command_with_its_errno_in_the_message(small_disk):
    if not os.environ.get("INKPANEL_COMMAND"):
        pytest.skip("the inkpanel command is not built")
    out = small_disk / "panel"
    fill(small_disk)
    result = subprocess.run([os.environ["INKPANEL_COMMAND"], "--backend", "virtual", "--out", str(out), "clear"],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 1, result.stderr
    assert "No space left on device" in result.stderr, result.stderr
    assert result.stderr.startswith("inkpanel: virtual panel: "), result.stderr


# The same route without root: a file size limit makes write() fail with
# EFBIG (SIGXFSZ ignored), and the errno reaches the exception.
FSIZE_CHILD = r"""
import json, os, resource, signal, sys
from PIL import Image
import inkpanel
panel = inkpanel.open(backend="virtual", out=sys.argv[1])
panel.show(Image.new("1", (250, 122), 1))
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))
try:
    panel.close()
    print(json.dumps(None))
except inkpanel.Error as e:
    print(json.dumps({"class": type(e).__name__, "message": str(e), "errno": e.errno, "strerror": e.strerror}))
"""


def test_a_write_that_fails_carries_its_errno(tmp_path):
    done = subprocess.run([sys.executable, "-c", FSIZE_CHILD, str(tmp_path / "panel")], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout)
    assert got is not None, "close() wrote past the file size limit"
    assert got["class"] == "Error" and got["errno"] == errno.EFBIG, got
    assert got["strerror"] == os.strerror(errno.EFBIG) and os.strerror(errno.EFBIG) in got["message"], got


# A panel dropped without close() whose closing fails: the failure is not
# lost but reported through sys.unraisablehook, with its errno.
DROPPED_CHILD = r"""
import json, os, resource, signal, sys
from PIL import Image
import inkpanel
seen = []
sys.unraisablehook = lambda u: seen.append([type(u.exc_value).__name__, u.exc_value.errno])
panel = inkpanel.open(backend="virtual", out=sys.argv[1])
panel.show(Image.new("1", (250, 122), 1))
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))
del panel
print(json.dumps(seen))
"""


def test_a_dropped_panel_reports_what_closing_it_met(tmp_path):
    done = subprocess.run([sys.executable, "-c", DROPPED_CHILD, str(tmp_path / "panel")], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == [["Error", errno.EFBIG]], done.stderr
