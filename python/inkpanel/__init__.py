"""Drive the 2.13-inch black-and-white e-paper panel (250 x 122) from Python.

    import inkpanel
    from PIL import Image, ImageDraw

    with inkpanel.open(backend="virtual", out="panel") as panel:
        image = Image.new("1", panel.size, 1)
        ImageDraw.Draw(image).text((10, 10), "Hello", fill=0)
        panel.show(image)

inkpanel.open() picks a back end: "linux" (the kernel's spidev and GPIO
character device; no root), "bcm2835" (the bcm2835 library) or "virtual" (a
model of the panel that writes its pictures into a folder). panel.show()
takes a Pillow image of any mode and size, a NumPy array, a Canvas, or the
panel's 4000-byte RAM image, and returns when the panel shows it. The panel
goes to deep sleep when the `with` block ends, also on an exception.

The pictures go through the same C++ conversion as the `inkpanel` command
(fit, grey, dither), so both give the panel the same bytes.
"""

from __future__ import annotations

import operator
import os
import warnings

from . import _inkpanel
from ._inkpanel import (
    BLACK,
    HEIGHT,
    RAM_IMAGE_BYTES,
    WHITE,
    WIDTH,
    BusyTimeoutError,
    Canvas,
    DevicePermissionError,
    Error,
    FontError,
    LineBusyError,
    NoDeviceError,
    PanelLockedError,
    SettingError,
    TransferError,
)

__all__ = [
    "open", "Panel", "Canvas", "convert", "BLACK", "WHITE", "WIDTH", "HEIGHT", "RAM_IMAGE_BYTES",
    "Error", "SettingError", "NoDeviceError", "DevicePermissionError", "LineBusyError",
    "BusyTimeoutError", "PanelLockedError", "TransferError", "FontError",
]



def _rebuilt_error(cls, message, errno, strerror):
    """An Error as pickled: its class and message, and errno and strerror,
    which OSError keeps outside the instance's __dict__ and its pickle."""
    error = cls(message)
    error.errno, error.strerror = errno, strerror
    return error


def _reduce_error(self):
    return _rebuilt_error, (type(self), str(self), self.errno, self.strerror)


# Through a process pool or multiprocessing a failure arrives whole.
Error.__reduce__ = _reduce_error

# Text: fonts (shipped bitmap fonts, font files, families) and text metrics.
from ._inkpanel import Font, TextMetrics  # noqa: E402

__all__ += ["Font", "TextMetrics"]

# show()'s modes by name: the C++ side's one table of them (Update, session.h).
_MODES = _inkpanel._UPDATE_MODES


def _listed(names):
    """'"a", "b" or "c"': a set of names as the messages list them."""
    quoted = [f'"{name}"' for name in names]
    return ", ".join(quoted[:-1]) + " or " + quoted[-1]


# The memory a picture's conversion may take beside the caller's own copy of
# it, in MiB, as the command's --max-memory.
_MAX_MEMORY = _inkpanel._DEFAULT_MAX_MEMORY_MIB


def open(backend=None, *, spi=None, gpiochip=None, pins=None, out=None, spi_hz=0,
         wait=5.0, rotation=0, full_every=10, max_memory=_MAX_MEMORY, trust_out=False,
         mqtt=None, panel=None, mqtt_user=None, mqtt_password_file=None, mqtt_ca=None):
    """Open the panel and return a Panel (a context manager).

    backend   "linux", "bcm2835" or "virtual" (anything else: SettingError);
              None: "linux" when the SPI node exists or spi, gpiochip or pins
              is given, else "virtual" with a UserWarning saying so (as the
              inkpanel command chooses and notes)
    spi       spidev node for "linux" (default INKPANEL_SPIDEV or /dev/spidev0.0)
    gpiochip  GPIO chip for "linux" (default: the chip whose lines are named
              GPIO17, GPIO25, GPIO24)
    pins      (RST, DC, BUSY) line offsets, Broadcom numbers on a Pi; None:
              INKPANEL_PINS, else (17, 25, 24)
    out       the virtual panel's folder (default ./inkpanel-virtual); a folder
              that is a symbolic link, or that others can write in and so could
              have made or could swap (another user's, or everyone's and not
              sticky), is refused with NoDeviceError unless trust_out=True
    spi_hz    SPI clock, 0 for the back end's default
    wait      seconds to wait for another process to let go of the panel
              (math.inf: as long as it takes)
    rotation  0 (landscape 250 x 122), 90, 180 or 270 (portrait 122 x 250)
    full_every  mode "auto": a full refresh after this many partial ones
    max_memory  MiB show() may take to convert a picture (default 48, as the
              command's --max-memory): a larger one is refused with what it needs

    mqtt      a panel on an MQTT broker instead, fed by its `inkpanel serve
              --mqtt URL --name NAME`: "mqtt://HOST[:PORT]" or
              "mqtts://HOST[:PORT]" (TLS, the certificate verified), with
              panel=NAME; each show() and sleep() is one request, answered
              by the service within wait seconds (the back end is "mqtt")
    mqtt_user, mqtt_password_file, mqtt_ca
              the broker's login: the user, the file holding the password
              (one line; never the password itself), the CA certificate

    Raises NoDeviceError, DevicePermissionError, LineBusyError,
    PanelLockedError or SettingError with the back end's message.
    """
    if mqtt is not None or panel is not None:
        return _open_remote(backend, locals())
    if pins is None:
        pin_text = ""
    elif isinstance(pins, str):
        pin_text = pins
    else:
        pins = tuple(pins)
        if len(pins) != 3 or not all(isinstance(p, int) for p in pins):
            raise ValueError("pins is (RST, DC, BUSY), three line numbers")
        pin_text = ",".join(str(p) for p in pins)
    rotation, full_every, spi_hz = (_whole(name, value, allowed, listed) for name, value, allowed, listed in (
        ("rotation", rotation, (0, 90, 180, 270), "0, 90, 180 or 270"),
        ("full_every", full_every, range(65536), "0..65535"),
        ("spi_hz", spi_hz, range(2 ** 32), "0 (the back end's default) or the SPI clock in Hz")))
    max_memory = _whole("max_memory", max_memory, range(1, 65537), "1..65536 (MiB)")
    core = _inkpanel._Panel(backend or "", _path_bytes("spi", spi), _path_bytes("gpiochip", gpiochip),
                            pin_text, _path_bytes("out", out), spi_hz, float(wait), rotation, full_every,
                            bool(trust_out))
    # What the command prints as a note on stderr (the virtual panel chosen
    # because there is no SPI node, a wait for another process) is a warning here.
    for note in core.open_notes:
        warnings.warn("inkpanel: " + note, stacklevel=2)
    return Panel(core, max_memory)


def _open_remote(backend, given):
    """open(mqtt=URL, panel=NAME): the panel's service on a broker, through the
    command's MQTT client; a setting of a local panel is refused here."""
    if given["mqtt"] is None or given["panel"] is None:
        raise ValueError("mqtt=URL and panel=NAME go together (the broker and the panel's name on it)")
    local = [name for name, default in (("backend", None), ("spi", None), ("gpiochip", None),
                                        ("pins", None), ("out", None), ("spi_hz", 0),
                                        ("trust_out", False)) if given[name] != default]
    if local:
        raise ValueError(f"{', '.join(local)}: a setting of a local panel, not of one on a broker (mqtt=)")
    texts = {}
    for name in ("mqtt", "panel", "mqtt_user"):
        value = given[name]
        if value is not None and not isinstance(value, str):
            raise TypeError(f"{name} is a str, not {type(value).__name__}")
        texts[name] = value or ""
    rotation = _whole("rotation", given["rotation"], (0, 90, 180, 270), "0, 90, 180 or 270")
    max_memory = _whole("max_memory", given["max_memory"], range(1, 65537), "1..65536 (MiB)")
    core = _inkpanel._Remote(texts["mqtt"], texts["panel"], texts["mqtt_user"],
                             _path_bytes("mqtt_password_file", given["mqtt_password_file"]),
                             _path_bytes("mqtt_ca", given["mqtt_ca"]), float(given["wait"]), rotation)
    return _RemotePanel(core, max_memory)


def _whole(name, value, allowed, listed):
    """A whole-number setting of open(): an int (or a float or NumPy number
    that is one), or a str read by the C++ side's one reader, as the command
    and the INKPANEL_* variables read theirs (digits, or 0x and hex digits; no
    sign, space or underscore: " 5" and "" are refused everywhere); refused
    with its own value when it is not whole or not allowed: the C++ side's
    refusal of a number beyond its type names its own arguments."""
    number = None
    if isinstance(value, str):
        number = _inkpanel._read_whole(value)
    else:
        try:
            number = int(value)
        except (TypeError, ValueError, OverflowError):  # None, NaN, inf
            number = None
        if number is not None and number != value:  # 1.5
            number = None
    if number is None or number not in allowed:
        raise ValueError(f"{name} is {listed}, not {value!r}")
    return number


def _path_bytes(name, path):
    """A path argument (str, bytes or os.PathLike; None: empty) as the bytes the OS sees."""
    if path is None:
        return b""
    try:
        path = os.fsencode(os.fspath(path))
    except TypeError:
        raise TypeError(f"{name} is a path (str, bytes or os.PathLike), not {type(path).__name__}") from None
    if b"\0" in path:
        raise ValueError(f"{name}: a path cannot hold a NUL character: {path!r}")
    return path


def _failure(message):
    """An Error found here rather than by a system call: errno and strerror None,
    as on the module's other failures that were no system call's."""
    error = Error(message)
    error.errno = error.strerror = None
    return error


class Panel:
    """An open panel. Use it in a `with` block, or call close() at the end."""

    def __init__(self, core, max_memory=_MAX_MEMORY):
        self._core = core
        self._max_memory = max_memory

    # -- context manager ---------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        try:
            self.close()
        except Error as failure:
            if exc is None:
                raise
            # The block's own exception is the one to see; say what else happened.
            if hasattr(exc, "add_note"):  # Python 3.11 and later
                exc.add_note(f"inkpanel: while closing the panel: {failure}")
        return False

    def __del__(self):
        core = getattr(self, "_core", None)
        if core is not None and not core.closed:
            # A failure here can be raised to no one: Python reports it
            # through sys.unraisablehook ("Exception ignored in ..."), errno
            # and all, instead of it being lost. Use a with block or close()
            # to get it as an exception.
            core.close()

    # -- properties ----------------------------------------------------------

    @property
    def size(self):
        """(width, height): (250, 122) at rotation 0 and 180, (122, 250) at 90 and 270."""
        return self._core.size

    @property
    def width(self):
        return self._core.size[0]

    @property
    def height(self):
        return self._core.size[1]

    @property
    def rotation(self):
        """0, 90, 180 or 270, clockwise from landscape; pictures are fitted to size."""
        return self._core.rotation

    @rotation.setter
    def rotation(self, degrees):
        self._core.rotation = _whole("rotation", degrees, (0, 90, 180, 270), "0, 90, 180 or 270")

    @property
    def backend(self):
        """"linux", "bcm2835" or "virtual"; "service" through `inkpanel serve`, "mqtt" on a broker."""
        return self._core.backend

    @property
    def device(self):
        """What the panel is reached through, e.g. "/dev/spidev0.0"."""
        return self._core.device

    @property
    def asleep(self):
        """True when the panel is in deep sleep (or was not woken by this process)."""
        return self._core.asleep

    @property
    def closed(self):
        return self._core.closed

    # -- showing -------------------------------------------------------------

    def show(self, image, mode="auto", *, dither="floyd-steinberg", threshold=128, invert=False,
             fit="contain"):
        """Show a picture and return when the panel shows it.

        image  a Pillow Image (any mode, any size), a NumPy array (H x W grey
               or bool, H x W x 3 RGB, H x W x 4 RGBA; uint8), a Canvas, or
               4000 bytes in the controller's RAM-image layout
        mode   "full" (whole panel, flashes), "partial" (only the changed
               window, no flash) or "auto" (partial, with a full refresh now
               and then)
        dither "floyd-steinberg", "atkinson", "ordered" or "threshold"
        threshold  grey level below which a pixel is black (0..256)
        invert     swap black and white
        fit    "contain" (whole picture, white bars), "cover" (fill, crop),
               "stretch", or "none" (at its own size, centred; Canvas.paste
               puts a picture at its own size where you want it)

        Nothing changed: nothing is sent. Raises BusyTimeoutError,
        TransferError or another Error with the back end's message.
        """
        if mode not in _MODES:
            raise ValueError(f"mode is {_listed(_MODES)}, not {mode!r}")
        if isinstance(image, Canvas):
            self._core.show_canvas(image, mode)
            return
        if isinstance(image, (bytes, bytearray, memoryview)):
            self._core.show_ram_image(image, mode)
            return
        threshold = _picture_settings(dither, threshold, invert, fit)
        pixels = _reduced(image, self.rotation, fit, self._max_memory)
        self._core.show_reduced(pixels, mode, dither, threshold, invert, fit)

    def canvas(self):
        """A white Canvas of the panel's size and rotation to draw on and show."""
        return Canvas(self.rotation)

    def shown(self):
        """A Canvas of what this process knows the panel shows (white when unknown)."""
        return self._core.shown()

    def sleep(self):
        """Power off and deep sleep; the picture stays. The next show wakes the panel."""
        self._core.sleep()

    def close(self):
        """Sleep the panel and let go of it; the virtual panel writes its files.

        Returns the virtual panel's summary of what it wrote where ("" otherwise).
        """
        return self._core.close()

    def last_report(self):
        """What the last show did: update, sent, woke, restored, window, box, busy_ms, bytes, virtual_us,
        convert_us, show_us.

        window is (first X byte, last X byte, first line, last line) on the panel, both ends included (a
        full update: (0, 15, 0, 249), the whole panel); box is the same window on the canvas shown, as
        (x, y, width, height) with its rotation applied; nothing sent: both all 0.
        """
        return self._core.report()

    # -- the virtual panel ---------------------------------------------------

    def last_image(self):
        """What the virtual panel shows now (after close(): what it showed then),
        as a Pillow image of mode "1" and size panel.size."""
        canvas = self._core.virtual_picture()
        if canvas is None:
            raise _failure(f"last_image() needs the virtual panel; this is {self.device}")
        return canvas.to_image()

    def virtual_asleep(self):
        """Virtual panel: True when its controller model is in deep sleep."""
        asleep = self._core.virtual_asleep()
        if asleep is None:
            raise _failure(f"virtual_asleep() needs the virtual panel; this is {self.device}")
        return asleep

    def __repr__(self):
        state = "closed" if self.closed else ("asleep" if self.asleep else "awake")
        return f"<inkpanel.Panel {self.backend} {self.device!r} {self.size[0]}x{self.size[1]} {state}>"


class _RemotePanel(Panel):
    """A panel on an MQTT broker (open(mqtt=URL, panel=NAME)): show() converts the
    picture here as for a local panel and sends what the panel is to show; the
    panel's service answers each request. Closing leaves the panel to its service."""

    def show(self, image, mode="auto", *, dither="floyd-steinberg", threshold=128, invert=False,
             fit="contain"):
        if mode not in _MODES:
            raise ValueError(f"mode is {_listed(_MODES)}, not {mode!r}")
        canvas = convert(image, self.rotation, dither=dither, threshold=threshold, invert=invert, fit=fit,
                         max_memory=self._max_memory)
        self._core.show_canvas(canvas, mode)

    show.__doc__ = Panel.show.__doc__


def convert(image, rotation=0, *, dither="floyd-steinberg", threshold=128, invert=False, fit="contain",
            max_memory=_MAX_MEMORY):
    """The Canvas panel.show(image) would send, without a panel (max_memory as open() takes it)."""
    if isinstance(image, Canvas):  # show() sends its RAM image as it is
        image = image.ram_image()
    if isinstance(image, (bytes, bytearray, memoryview)):
        canvas = Canvas(rotation)
        canvas.load_ram_image(image)
        return canvas
    threshold = _picture_settings(dither, threshold, invert, fit)
    try:
        rotation = operator.index(rotation)
    except TypeError:
        raise TypeError(f"rotation is an int, not {type(rotation).__name__}") from None
    if rotation not in (0, 90, 180, 270):
        raise ValueError(f"rotation is 0, 90, 180 or 270, not {rotation}")
    max_memory = _whole("max_memory", max_memory, range(1, 65537), "1..65536 (MiB)")
    pixels = _reduced(image, rotation, fit, max_memory)
    return _inkpanel.convert_reduced(pixels, rotation, dither, threshold, invert, fit)


def _picture_settings(dither, threshold, invert, fit):
    """Checks the settings of show() and convert() before the pixels go to the
    C++ side, whose refusal of an argument's type would quote every byte of
    the picture in its message. Returns the threshold as an int."""
    for name, value in (("dither", dither), ("fit", fit)):
        if not isinstance(value, str):
            raise TypeError(f"{name} is a str, not {type(value).__name__}")
    if not hasattr(type(invert), "__bool__"):
        raise TypeError(f"invert is True or False, not {type(invert).__name__}")
    try:
        threshold = operator.index(threshold)
    except TypeError:
        raise TypeError(f"threshold is an int 0..256, not {type(threshold).__name__}") from None
    if not 0 <= threshold <= 256:
        raise ValueError(f"threshold {threshold} is outside 0..256")
    return threshold


def _canvas_to_image(canvas):
    """The canvas as a Pillow image of mode "1", in the canvas's own coordinates."""
    from PIL import Image

    return Image.frombytes("1", canvas.size, canvas._rows())


def _canvas_repr_png(canvas):
    """PNG of the canvas, so a notebook shows it."""
    import io

    out = io.BytesIO()
    canvas.to_image().save(out, format="PNG")
    return out.getvalue()


def _canvas_paste(canvas, image, x=0, y=0, *, dither="floyd-steinberg", threshold=128, invert=False,
                  opaque=True):
    """Draw a picture at its own size with its top-left corner at (x, y), without scaling it.

    image is a Pillow Image or a NumPy array, as show() takes them (or another Canvas, drawn as
    draw() draws it); it is dithered as show() dithers, the part beyond the canvas cut off.
    opaque False draws only its black pixels, so transparent or white parts leave the canvas as it is.
    """
    for name, value in (("x", x), ("y", y)):
        try:
            operator.index(value)
        except TypeError:
            raise TypeError(f"{name} is an int, not {type(value).__name__}") from None
    if isinstance(image, Canvas):
        canvas.draw(x, y, image, opaque=bool(opaque))
        return
    if isinstance(image, (bytes, bytearray, memoryview)):
        raise TypeError("paste() takes a Pillow Image, a NumPy array or a Canvas; a RAM image has no size of "
                        "its own (Canvas.draw_ram_image draws one)")
    threshold = _picture_settings(dither, threshold, invert, "none")
    x, y = operator.index(x), operator.index(y)
    # Only the rows that land on the canvas go over (a picture much taller costs no more).
    width, height, layout, strip = _strips_of(image)
    top, bottom = max(0, -y), min(height, canvas.height - y)
    if bottom <= top or x >= canvas.width or x + width <= 0:
        return
    _inkpanel.paste(canvas, x, y + top, strip(top, bottom), width, bottom - top, layout, dither, threshold,
                    bool(invert), bool(opaque))


Canvas.paste = _canvas_paste
Canvas.to_image = _canvas_to_image
Canvas._repr_png_ = _canvas_repr_png

# Pillow modes whose pixels go to the C++ side as they are; others are
# converted by Pillow first (P and PA through their palette, with alpha).
_DIRECT = {"1": "1", "L": "L", "LA": "LA", "RGB": "RGB", "RGBA": "RGBA"}


def _reduced(image, rotation, fit, max_memory):
    """The picture handed to the C++ side a strip of rows at a time, which
    greys and reduces each as it comes: the picture is never copied whole
    (an 8000 x 8000 RGB image took 367 MiB beside its own 183 MiB before)."""
    width, height, layout, strip = _strips_of(image)
    reducer = _inkpanel._Reducer(width, height, layout, rotation, fit, max_memory << 20)
    rows = reducer.strip_rows
    for top in range(0, height, rows):
        reducer.add(strip(top, min(height, top + rows)))
    return reducer


def _strips_of(image):
    """(width, height, layout, strip) of a Pillow image or a NumPy array:
    strip(top, bottom) gives those rows as a buffer in the layout."""
    if hasattr(image, "mode") and hasattr(image, "tobytes") and hasattr(image, "size"):
        mode = image.mode
        width, height = image.size
        rows = lambda top, bottom: image.crop((0, top, width, bottom))  # noqa: E731
        if mode.startswith("I;16") or mode == "I":
            # 16-bit grey scaled to 8 bits with rounding, as libpng does for the same PNG.
            # Mode "I" is how Pillow opens a 16-bit grey PNG, and how it saves one:
            # its values are 16-bit levels (beyond 0..65535 clipped).
            import numpy as np

            def grey16(top, bottom):
                wide = np.clip(np.asarray(rows(top, bottom)), 0, 65535).astype(np.uint32)
                return np.ascontiguousarray(((wide * 255 + 32895) >> 16).astype(np.uint8))

            return width, height, "L", grey16
        if mode in _DIRECT:
            return width, height, _DIRECT[mode], lambda top, bottom: rows(top, bottom).tobytes()
        if mode in ("La", "RGBa"):  # premultiplied alpha
            target = mode.upper()
        else:
            has_alpha = mode == "PA" or (mode == "P" and "transparency" in image.info)
            target = "RGBA" if has_alpha else "RGB"
        return width, height, target, lambda top, bottom: rows(top, bottom).convert(target).tobytes()
    if hasattr(image, "__array_interface__") and hasattr(image, "dtype"):
        return _array_strips(image)
    raise TypeError("show() takes a Pillow Image, a NumPy array, a Canvas or a 4000-byte RAM image, not "
                    + type(image).__name__)


def _array_strips(array):
    import numpy as np

    if array.dtype == np.bool_:
        def to_bytes(rows):
            return rows.astype(np.uint8) * 255
    elif array.dtype != np.uint8:
        if np.issubdtype(array.dtype, np.floating):
            raise TypeError("a float array is ambiguous: give uint8 0..255 (array * 255).astype(numpy.uint8)")
        if array.size and (array.min() < 0 or array.max() > 255):
            raise ValueError("array values must lie in 0..255")

        def to_bytes(rows):
            return rows.astype(np.uint8)
    else:
        def to_bytes(rows):
            return rows
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    if array.ndim == 2:
        layout = "L"
    elif array.ndim == 3 and array.shape[2] in (2, 3, 4):
        layout = {2: "LA", 3: "RGB", 4: "RGBA"}[array.shape[2]]
    else:
        raise ValueError(f"an array of shape {array.shape}: expected H x W, H x W x 3 or H x W x 4")
    return (array.shape[1], array.shape[0], layout,
            lambda top, bottom: np.ascontiguousarray(to_bytes(array[top:bottom])))
