"""Python's inkpanel module on the real kernel's node (tests/vm/init.sh, suite
main). Prints init.sh's lines, one a case (IPVM result NAME ok|FAIL ...), and
ends with status 1 when a case failed.

  python_client.py service PID   as the user, while `inkpanel serve` (PID)
                                 holds the panel: open() goes through it
  python_client.py faults PID PULL  as root: a fault of the panel through the
                                 service, then the service ended under an open
                                 panel (PULL: sysfs pull of the BUSY line)
  python_client.py direct        with no service: open() takes the panel itself

What reaches the wire is counted by the kernel: the SPI node's statistics
(bytes sent) must grow by exactly the bytes the answer reports."""

import os
import signal
import socket
import struct
import sys
import time

import inkpanel

SOCKET = "/run/inkpanel/spidev0.0.sock"
STATS = "/sys/bus/spi/devices/spi0.0/statistics/bytes"
failed = False


def case(name, check):
    """Runs one case; an exception or a false answer fails it."""
    global failed
    try:
        why = check()
    except Exception as e:  # a case fails with what went wrong, the next one runs
        why = f"{type(e).__name__}: {e}"
    if why:
        failed = True
        print(f"IPVM result {name} FAIL {why}", flush=True)
    else:
        print(f"IPVM result {name} ok", flush=True)


def wire_bytes():
    with open(STATS) as f:
        return int(f.read())


def receive(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def ask(frame):
    """One request frame to the service; its answer's fields {tag: bytes}, or None
    when nothing answers on the socket. The answer is read by its length: a
    service that refuses a request at its header leaves the rest unread, and
    the kernel then resets the connection once the answer has been read."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(SOCKET)
    except OSError:
        s.close()
        return None
    with s:
        try:
            s.sendall(frame)
            head = receive(s, 12)
        except OSError:
            return None
        if not head:
            return None  # a service on its way out
        if head[:8] != b"INKP\x02A\x00\x00" or len(head) != 12:
            raise AssertionError(f"not an answer: {head!r}")
        body = receive(s, struct.unpack("<I", head[8:12])[0])
    fields, at = {}, 0
    while at < len(body):
        tag, n = body[at], struct.unpack("<I", body[at + 1:at + 5])[0]
        fields[tag] = body[at + 5:at + 5 + n]
        at += 5 + n
    return fields


def frame(body, version=2, length=None):
    """A request: the header (LENGTH in it when given, else the body's) and the body."""
    size = len(body) if length is None else length
    return b"INKP" + bytes([version]) + b"Q\x00\x00" + struct.pack("<I", size) + body


def field(tag, value):
    return bytes([tag]) + struct.pack("<I", len(value)) + value


def service_updates():
    """The updates the service has carried out, from its answer to a status request."""
    answer = ask(frame(field(1, b"\x05")))
    assert answer is not None, f"nothing answers on {SOCKET}"
    assert answer[1] == b"\x00", f"status request answered {answer}"
    return struct.unpack("<QQQ", answer[6])[2]


def stripes():
    """A RAM image: black stripes across the upper half of panel X."""
    picture = bytearray(b"\xff" * inkpanel.RAM_IMAGE_BYTES)
    for line in range(0, 250, 2):
        picture[line * 16:line * 16 + 8] = b"\x00" * 8
    return bytes(picture)


def figure(name, value):
    print(f"IPVM figure {name} {value}", flush=True)


def shown_through_service(panel, image, mode, want, name):
    """panel.show(image, mode): the answer's report, checked against the
    kernel's count of the bytes sent. Returns what is wrong, or None."""
    before = wire_bytes()
    panel.show(image, mode=mode)
    sent = wire_bytes() - before
    r = panel.last_report()
    figure(f"{name}_bytes", sent)
    if r["update"] != want or not r["sent"]:
        return f"report {r}"
    if r["bytes"] != sent:
        return f"the report says {r['bytes']} bytes, the SPI node sent {sent}: {r}"
    return None


def service(pid):
    panel = None
    start = {}

    def opened():
        nonlocal panel
        start["updates"] = service_updates()
        panel = inkpanel.open(wait=0)
        want = f"inkpanel serve, pid {pid}, on {SOCKET}"
        if panel.backend != "service" or panel.device != want:
            return f"backend {panel.backend!r}, device {panel.device!r} (expected {want!r})"

    case("py_open_through_service", opened)

    def picture():
        return shown_through_service(panel, stripes(), "full", "full", "py_service_full")

    case("py_show_through_service", picture)

    def partial_text():
        canvas = panel.shown()
        canvas.text(200, 106, "12:34", font=12)
        why = shown_through_service(panel, canvas, "partial", "partial", "py_service_partial")
        if why:
            return why
        r = panel.last_report()
        # The controller was left awake by the service: no reset, no RAM restored.
        if r["woke"] or r["restored"] or not 0 < r["bytes"] < 1000:
            return f"not a kept-up partial: {r}"
        if panel.shown() != canvas:
            return "shown() is not the picture sent"

    case("py_partial_text_through_service", partial_text)

    def counted():
        n = service_updates()
        if n != start["updates"] + 2:
            return f"the service counts {n} updates, {start['updates']} before the two shows"

    case("py_service_counted", counted)

    # Requests that are not one: each refused with status 2 and why, and the
    # service serves on.
    bad = [
        ("version", frame(field(1, b"\x05"), version=9), "version 9 is not known (this service speaks 2)"),
        ("tag", frame(field(1, b"\x05") + field(9, b"")), "field 9 is not known"),
        ("oversized", frame(b"", length=2 << 20),
         "a body of 2097152 bytes is over the limit of 1048576 (--max-memory of the service)"),
    ]
    for name, request, why in bad:
        def refused(request=request, why=why):
            answer = ask(request)
            want = "the panel's service refused the request: " + why
            if answer is None or answer.get(1) != b"\x02" or answer.get(2, b"").decode() != want:
                return f"answer {answer} (expected status 2, {want!r})"

        case(f"py_refused_{name}", refused)

    def serves_on():
        why = shown_through_service(panel, stripes()[::-1], "partial", "partial", "py_service_after_refusals")
        if why:
            return why
        n = service_updates()
        if n != start["updates"] + 3:
            return f"the service counts {n} updates, {start['updates']} before the three shows"

    case("py_serves_on_after_refusals", serves_on)

    def closed():
        panel.close()
        if service_updates() != start["updates"] + 3:
            return "closing the panel changed the service's count"

    case("py_close_leaves_service", closed)


def faults(pid, pull):
    panel = inkpanel.open(wait=0)

    def busy_stuck():
        with open(pull, "w") as f:
            f.write("pull-up")
        try:
            canvas = panel.shown()
            canvas.text(0, 106, "stuck", font=12)
            panel.show(canvas, mode="partial")
            return "show() returned with BUSY stuck high"
        except inkpanel.BusyTimeoutError as e:
            if "did not become ready" not in str(e):
                return f"BusyTimeoutError: {e}"
        finally:
            with open(pull, "w") as f:
                f.write("pull-down")
        # The service serves on, and the next update wakes the panel.
        before = wire_bytes()
        panel.show(stripes(), mode="full")
        if panel.last_report()["bytes"] != wire_bytes() - before:
            return f"after the time-out: {panel.last_report()}"

    case("py_busy_timeout_through_service", busy_stuck)

    def service_gone():
        os.kill(pid, signal.SIGTERM)
        for _ in range(300):
            if ask(frame(field(1, b"\x05"))) is None:
                break
            time.sleep(0.1)
        try:
            panel.show(stripes()[::-1], mode="partial")
            return "show() returned without the service"
        except inkpanel.NoDeviceError as e:
            want = f"the panel's service (pid {pid}) no longer answers on {SOCKET}; open the panel again"
            if str(e) != want:
                return f"NoDeviceError {str(e)!r} (expected {want!r})"

    case("py_service_gone", service_gone)


def direct():
    def opened():
        with inkpanel.open(wait=0) as panel:
            if panel.backend != "linux" or panel.device != "/dev/spidev0.0":
                return f"backend {panel.backend!r}, device {panel.device!r}"
            canvas = panel.canvas()
            canvas.load_ram_image(stripes())
            canvas.text(200, 106, "12:37", font=12)
            before = wire_bytes()
            panel.show(canvas, mode="partial")
            r = panel.last_report()
            sent = wire_bytes() - before
            figure("py_direct_partial_bytes", sent)
            # Taken cold: the controller is woken first.
            if r["update"] != "partial" or not r["woke"] or not r["sent"] or sent != r["bytes"]:
                return f"report {r}, the SPI node sent {sent} bytes"
        if not panel.asleep:
            return "the panel is not asleep after the with block"

    case("py_direct_without_service", opened)


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "service":
        service(int(sys.argv[2]))
    elif what == "faults":
        faults(int(sys.argv[2]), sys.argv[3])
    elif what == "direct":
        direct()
    else:
        raise SystemExit(f"unknown phase {what}")
    sys.exit(1 if failed else 0)
