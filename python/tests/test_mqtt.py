"""inkpanel.open(mqtt=URL, panel=NAME): a panel on an MQTT broker, fed by its
`inkpanel serve --mqtt URL --name NAME`. A real Mosquitto on 127.0.0.1 at a
free port with a password file, started by the test (as the command's MQTT
tests start theirs), and the service on a virtual panel."""

import os
import re
import signal
import socket
import subprocess
import time

import pytest
from PIL import Image, ImageDraw

import inkpanel

COMMAND = os.environ.get("INKPANEL_COMMAND")
MOSQUITTO = "/usr/sbin/mosquitto"
USER, PASSWORD = "panel", "s3cret-Word"

pytestmark = pytest.mark.skipif(not COMMAND or not os.path.exists(MOSQUITTO),
                                reason="needs INKPANEL_COMMAND (ctest sets it) and Debian's mosquitto")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def certificates(d):
    """A CA made here and a certificate for 127.0.0.1 it signed (openssl): (ca, cert, key)."""
    ca, ca_key, cert, key, csr = (d / n for n in ("ca.pem", "ca.key", "server.pem", "server.key", "server.csr"))
    (d / "ext").write_text("subjectAltName=IP:127.0.0.1\n")
    quiet = dict(check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
                    "-days", "2", "-subj", "/CN=inkpanel test CA"], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=127.0.0.1"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", cert, "-days", "2", "-extfile", d / "ext"], **quiet)
    return ca, cert, key


def start_broker(d, tls=None):
    """Mosquitto with logins from its password file only (over TLS with
    tls=(ca, cert, key)): (process, URL)."""
    subprocess.run(["mosquitto_passwd", "-c", "-b", str(d / "passwords"), USER, PASSWORD], check=True)
    for _ in range(20):
        port = free_port()
        tls_conf = f"cafile {tls[0]}\ncertfile {tls[1]}\nkeyfile {tls[2]}\n" if tls else ""
        (d / "mosquitto.conf").write_text(
            f"listener {port} 127.0.0.1\nallow_anonymous false\npassword_file {d / 'passwords'}\n"
            f"persistence false\nset_tcp_nodelay true\nuser root\n" + tls_conf)
        proc = subprocess.Popen([MOSQUITTO, "-c", str(d / "mosquitto.conf")], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        for _ in range(500):
            if port_open(port) or proc.poll() is not None:
                break
            time.sleep(0.01)
        if proc.poll() is None:
            break
    else:
        pytest.fail("mosquitto did not start: " + proc.stderr.read().decode())
    return proc, f"{'mqtts' if tls else 'mqtt'}://127.0.0.1:{port}"


@pytest.fixture
def broker(tmp_path):
    """Mosquitto with logins from its password file only; its URL."""
    d = tmp_path / "broker"
    d.mkdir()
    proc, url = start_broker(d)
    yield url
    proc.kill()
    proc.wait()


@pytest.fixture
def password_file(tmp_path):
    p = tmp_path / "password"
    p.write_text(PASSWORD + "\n")
    p.chmod(0o600)
    return p


def retained_state(url, name):
    """The panel's retained state as the broker keeps it (mosquitto_sub)."""
    port = url.rsplit(":", 1)[1]
    r = subprocess.run(["mosquitto_sub", "-p", port, "-h", "127.0.0.1", "-u", USER, "-P", PASSWORD,
                        "-t", f"inkpanel/{name}/state", "-C", "1", "-W", "2"],
                       capture_output=True, text=True)
    return r.stdout


class Service:
    """inkpanel serve --mqtt on a virtual panel in `panel`."""

    def __init__(self, url, name, panel, password_file, env=None):
        self.panel = panel
        full_env = dict(os.environ, INKPANEL_VIRTUAL_PACE="0", **(env or {}))
        self.proc = subprocess.Popen(
            [COMMAND, "--backend", "virtual", "--out", str(panel), "serve", "--mqtt", url,
             "--name", name, "--mqtt-user", USER, "--mqtt-password-file", str(password_file)],
            stderr=subprocess.PIPE, env=full_env)
        for _ in range(200):
            if '"online"' in retained_state(url, name):
                return
            time.sleep(0.05)
        self.stop()
        pytest.fail("the service did not come online: " + self.err)

    def stop(self):
        self.proc.terminate()
        _, err = self.proc.communicate(timeout=30)
        self.err = err.decode()
        return self.proc.returncode

    def shown(self):
        return Image.open(self.panel / "last.png").convert("1")


@pytest.fixture
def service(broker, password_file, tmp_path):
    s = Service(broker, "desk", tmp_path / "panel", password_file)
    yield s
    assert s.stop() == 143, s.err


def remote(broker, password_file, **kw):
    kw.setdefault("panel", "desk")
    kw.setdefault("wait", 20)
    return inkpanel.open(mqtt=broker, mqtt_user=USER, mqtt_password_file=password_file, **kw)


def picture(size, text):
    img = Image.new("L", size, 255)
    draw = ImageDraw.Draw(img)
    draw.ellipse((5, 5, size[0] // 2, size[1] - 5), fill=90)
    draw.text((size[0] // 2, 10), text, fill=0)
    return img


def pixels(img):
    return list(img.convert("1").getdata())


@pytest.mark.parametrize("rotation", [0, 90, 180])
def test_the_service_shows_what_a_local_panel_would(broker, password_file, service, tmp_path, rotation):
    """The same picture through the broker and on a local virtual panel: the
    same pixels on the glass, for every rotation; the service's report comes back."""
    with remote(broker, password_file, rotation=rotation) as panel:
        assert panel.backend == "mqtt" and "desk" in panel.device
        img = picture(panel.size, f"turned {rotation}")
        panel.show(img, dither="atkinson")
        report = panel.last_report()
        assert report["sent"] and report["update"] == "full" and report["bytes"] > 4000
        assert report["window"] == (0, 15, 0, 249)
        sent = inkpanel.convert(img, rotation, dither="atkinson")
        assert pixels(panel.shown().to_image()) == pixels(sent.to_image())
        # A small change: a partial refresh of its window only.
        draw = ImageDraw.Draw(img)
        draw.rectangle((2, 2, 12, 12), fill=0)
        panel.show(img, mode="partial", dither="atkinson")
        report = panel.last_report()
        assert report["update"] == "partial" and not report["woke"] and 0 < report["bytes"] < 1000
        assert report["box"][2] < panel.size[0] and report["show_us"] > 0
    local = tmp_path / "local"
    with inkpanel.open(backend="virtual", out=local, rotation=rotation) as panel:
        panel.show(img, dither="atkinson")
    assert pixels(service.shown()) == pixels(Image.open(local / "last.png"))


def test_canvas_ram_image_and_sleep(broker, password_file, service):
    with remote(broker, password_file) as panel:
        canvas = panel.canvas()
        canvas.rect(10, 10, 100, 50, inkpanel.BLACK, fill=True)
        panel.show(canvas)
        assert pixels(service.shown()) == pixels(canvas.to_image())
        blank = bytes([0xFF]) * inkpanel.RAM_IMAGE_BYTES
        panel.show(blank)
        assert pixels(service.shown()) == [255] * (250 * 122)
        panel.sleep()
        assert panel.asleep
    assert "\npower 0 1\n" in (service.panel / "state.txt").read_text()
    with pytest.raises(inkpanel.Error, match="closed"):
        panel.show(blank)


def test_a_failure_on_the_panel_raises_its_class(broker, password_file, tmp_path):
    """The service's status picks the exception: BUSY stuck high on the
    service's panel is BusyTimeoutError here, as on a local panel."""
    s = Service(broker, "stuck", tmp_path / "stuck", password_file, {"INKPANEL_VIRTUAL_BUSY_STUCK": "1"})
    try:
        with remote(broker, password_file, panel="stuck") as panel:
            with pytest.raises(inkpanel.BusyTimeoutError, match="BUSY") as e:
                panel.show(panel.canvas())
            assert isinstance(e.value, TimeoutError)
    finally:
        s.stop()


@pytest.mark.parametrize("settings,error,message", [
    (dict(panel="nobody", wait=1), inkpanel.PanelLockedError,
     "no answer from the panel nobody within 1 s (the request was published; is its service running? "
     "wait=SECONDS gives it longer)"),
    (dict(mqtt="mqtt://127.0.0.1:1"), inkpanel.NoDeviceError,
     "cannot reach the broker at 127.0.0.1:1: Connection refused"),
    (dict(mqtt_password_file="wrong"), inkpanel.NoDeviceError,
     "refused the login: not authorised (mqtt_user, mqtt_password_file)"),
    (dict(mqtt_password_file="missing"), inkpanel.SettingError,
     "mqtt_password_file: .*missing does not exist"),
    (dict(mqtt_user=None), inkpanel.SettingError, "mqtt_password_file needs mqtt_user"),
    (dict(mqtt_ca="ca.pem"), inkpanel.SettingError, "mqtt_ca needs an mqtts:// URL"),
])
def test_failures_name_the_arguments(broker, password_file, tmp_path, settings, error, message):
    wrong = tmp_path / "wrong"
    wrong.write_text("not-the-password\n")
    wrong.chmod(0o600)
    files = {"wrong": wrong, "missing": tmp_path / "missing"}
    kw = dict(mqtt=broker, panel="desk", wait=20, mqtt_user=USER, mqtt_password_file=password_file)
    kw.update(settings)
    if kw["mqtt_password_file"] in files:
        kw["mqtt_password_file"] = files[kw["mqtt_password_file"]]
    with pytest.raises(error) as e:
        with inkpanel.open(**kw) as panel:
            panel.show(panel.canvas())
    assert re.search(message if ".*" in message else re.escape(message), str(e.value)), str(e.value)
    assert PASSWORD not in str(e.value) and "not-the-password" not in str(e.value)


@pytest.mark.parametrize("settings,message", [
    (dict(mqtt="http://127.0.0.1"), "mqtt: expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"),
    (dict(mqtt="mqtt://user:pw@127.0.0.1"), "mqtt: no user or password in the URL; give mqtt_user and "
                                            "mqtt_password_file instead"),
    (dict(panel="no spaces"), "the panel's name must be 1 to 64 letters"),
])
def test_settings_refused_at_open(settings, message):
    kw = dict(mqtt="mqtt://127.0.0.1", panel="desk")
    kw.update(settings)
    with pytest.raises(inkpanel.SettingError) as e:
        inkpanel.open(**kw)
    assert message in str(e.value)
    assert isinstance(e.value, ValueError)


@pytest.mark.parametrize("settings", [dict(mqtt="mqtt://127.0.0.1"), dict(panel="desk"),
                                      dict(mqtt="mqtt://127.0.0.1", panel="desk", backend="virtual"),
                                      dict(mqtt="mqtt://127.0.0.1", panel="desk", out="x")])
def test_mqtt_and_panel_go_together_and_alone(settings):
    with pytest.raises(ValueError):
        inkpanel.open(**settings)


def test_no_password_argument():
    with pytest.raises(TypeError):
        inkpanel.open(mqtt="mqtt://127.0.0.1", panel="desk", mqtt_password="x")


def test_ctrl_c_ends_the_wait_for_an_answer(broker, password_file):
    """A signal whose handler raises (Ctrl-C) ends the wait with that exception,
    not with the PanelLockedError the wait's end would give."""
    def interrupt(signum, frame):
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, interrupt)
    try:
        with remote(broker, password_file, panel="nobody", wait=120) as panel:
            signal.setitimer(signal.ITIMER_REAL, 0.3)
            with pytest.raises(KeyboardInterrupt):
                panel.show(panel.canvas())
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)


def test_tls_with_the_ca_given(tmp_path, password_file):
    """Over TLS the broker's certificate is verified: against mqtt_ca it is
    accepted (the service over TLS too), without it (the system's CAs) refused.
    The service may not be subscribed yet when the show goes out: the broker's
    copy is carried out at its start, and the next attempt is answered."""
    d = tmp_path / "tls"
    d.mkdir()
    tls = certificates(d)
    proc, url = start_broker(d, tls)
    try:
        with pytest.raises(inkpanel.NoDeviceError, match="certificate did not verify \\(mqtt_ca, the host name"):
            with inkpanel.open(mqtt=url, panel="desk", mqtt_user=USER, mqtt_password_file=password_file,
                               wait=5) as panel:
                panel.show(panel.canvas())
        service = subprocess.Popen(
            [COMMAND, "--backend", "virtual", "--out", str(d / "panel"), "serve", "--mqtt", url, "--name", "desk",
             "--mqtt-user", USER, "--mqtt-password-file", str(password_file), "--mqtt-ca", str(tls[0])],
            stderr=subprocess.PIPE, env=dict(os.environ, INKPANEL_VIRTUAL_PACE="0"))
        try:
            with inkpanel.open(mqtt=url, panel="desk", mqtt_user=USER, mqtt_password_file=password_file,
                               mqtt_ca=os.fsencode(tls[0]), wait=20) as panel:
                img = picture(panel.size, "over TLS")
                panel.show(img)
                assert panel.last_report()["sent"]
            assert pixels(Image.open(d / "panel" / "last.png")) == pixels(inkpanel.convert(img).to_image())
        finally:
            service.terminate()
            _, err = service.communicate(timeout=30)
            assert service.returncode == 143, err
    finally:
        proc.kill()
        proc.wait()
