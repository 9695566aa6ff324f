# Type stubs of the inkpanel module (python/inkpanel/__init__.py and the
# extension _inkpanel), for editors and type checkers.
from os import PathLike
from typing import Any, Literal, Optional, Sequence, Tuple, Union, overload

from PIL import Image as _PILImage

BLACK: int  # 0
WHITE: int  # 1
WIDTH: int  # 250: landscape width, the panel's lines
HEIGHT: int  # 122: landscape height, pixels along panel X
RAM_IMAGE_BYTES: int  # 4000

Backend = Literal["linux", "bcm2835", "virtual"]
Mode = Literal["auto", "full", "partial"]
DitherName = Literal["floyd-steinberg", "atkinson", "ordered", "threshold"]
FitName = Literal["contain", "cover", "stretch", "none"]
Rotation = Literal[0, 90, 180, 270]
FontSize = Literal[12, 16]
# A Pillow Image of any mode and size, a NumPy array (H x W, H x W x 3, H x W x 4;
# uint8 or bool), a Canvas, or 4000 bytes in the controller's RAM-image layout.
Picture = Union[_PILImage.Image, Any, "Canvas", bytes, bytearray, memoryview]

class Error(Exception):
    """Any failure of the panel or its back end."""

    # The errno of the system call that failed and its text (os.strerror);
    # None when the failure was no system call's. str() is the message.
    errno: Optional[int]
    strerror: Optional[str]

class FontError(Error, OSError):
    """A font that cannot be had: a family that is not installed, a file that cannot be read or is no font."""

class SettingError(Error, ValueError):
    """A setting (pins, device path, environment) that cannot be used."""

class NoDeviceError(Error, FileNotFoundError):
    """The panel's device is missing: SPI not enabled, no GPIO chip, no virtual folder."""

class DevicePermissionError(Error, PermissionError):
    """The device exists but this user may not open it (groups spi, gpio)."""

class LineBusyError(Error, OSError):
    """A GPIO line of the panel is held by another program."""

class BusyTimeoutError(Error, TimeoutError):
    """The panel did not become ready: BUSY stayed high."""

class PanelLockedError(Error):
    """Another process holds the panel and did not let go in time."""

class TransferError(Error, OSError):
    """A transfer to the panel failed on an open device."""

class Font:
    """A font: a shipped bitmap font by name, a font file or a family (FreeType, fontconfig)."""

    def __init__(
        self, name: Union[str, bytes, PathLike[str], PathLike[bytes]], size: Optional[int] = None
    ) -> None: ...
    @property
    def ascent(self) -> int: ...
    @property
    def descent(self) -> int: ...
    @property
    def line_height(self) -> int: ...
    @property
    def name(self) -> str: ...
    @staticmethod
    def builtin_names() -> str: ...

class TextMetrics:
    """Where a text's ink lies, from its x and its first baseline."""

    left: int
    width: int
    ascent: int
    descent: int
    height: int
    lines: int
    advance: int

Align = Literal["left", "centre", "center", "right"]
Anchor = Literal["top", "baseline"]

class Canvas:
    """A 1-bit picture of the whole panel that can be drawn on at any pixel."""

    def __init__(self, rotation: Rotation = 0, background: int = 1) -> None: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def size(self) -> Tuple[int, int]: ...
    rotation: int
    def pixel(self, x: int, y: int) -> int: ...
    def set_pixel(self, x: int, y: int, color: int = 0) -> None: ...
    def fill(self, color: int = 1) -> None: ...
    def invert(self) -> None: ...
    def line(self, x0: int, y0: int, x1: int, y1: int, color: int = 0) -> None: ...
    def rect(self, x: int, y: int, width: int, height: int, color: int = 0, fill: bool = False) -> None: ...
    def circle(self, cx: int, cy: int, radius: int, color: int = 0, fill: bool = False) -> None: ...
    @overload
    def text(self, x: int, y: int, text: str, font: FontSize = 16, scale: int = 1, color: int = 0,
             opaque: bool = False) -> int: ...
    @overload
    def text(self, x: int, y: int, text: str, font: Union[FontSize, Font] = 16, scale: int = 1,
             color: int = 0, opaque: bool = False, align: Align = "left", anchor: Anchor = "top",
             line_spacing: int = 0) -> int: ...
    def text_box(self, x: int, y: int, width: int, text: str, font: Union[FontSize, Font] = 16,
                 scale: int = 1, color: int = 0, opaque: bool = False, align: Align = "left",
                 anchor: Anchor = "top", line_spacing: int = 0) -> int: ...
    @staticmethod
    def measure(text: str, font: Union[FontSize, Font] = 16, scale: int = 1, line_spacing: int = 0,
                width: int = 0) -> TextMetrics: ...
    @staticmethod
    def text_width(text: str, font: FontSize = 16, scale: int = 1) -> int: ...
    def draw(self, x: int, y: int, source: "Canvas", opaque: bool = True) -> None: ...
    def draw_ram_image(self, x: int, y: int, image: Union[bytes, bytearray, memoryview], x_pixels: int,
                       lines: int, opaque: bool = True) -> None: ...
    def ram_image(self) -> bytes: ...
    def load_ram_image(self, image: Union[bytes, bytearray, memoryview]) -> None: ...
    def copy(self) -> "Canvas": ...
    def paste(self, image: Union[_PILImage.Image, Any, "Canvas"], x: int = 0, y: int = 0, *,
              dither: DitherName = "floyd-steinberg", threshold: int = 128, invert: bool = False,
              opaque: bool = True) -> None:
        """A picture at its own size, its top-left corner at (x, y), dithered as show() dithers."""
    def to_image(self) -> _PILImage.Image:
        """The canvas as a Pillow image of mode "1", in the canvas's own coordinates."""
    def __eq__(self, other: object) -> bool: ...

class Panel:
    """An open panel; a context manager that puts the panel to sleep on exit."""

    def __enter__(self) -> "Panel": ...
    def __exit__(self, exc_type: Any, exc: Any, tb: Any) -> Literal[False]: ...
    @property
    def size(self) -> Tuple[int, int]: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    rotation: int
    @property
    def backend(self) -> str: ...
    @property
    def device(self) -> str: ...
    @property
    def asleep(self) -> bool: ...
    @property
    def closed(self) -> bool: ...
    def show(self, image: Picture, mode: Mode = "auto", *, dither: DitherName = "floyd-steinberg",
             threshold: int = 128, invert: bool = False, fit: FitName = "contain") -> None: ...
    def canvas(self) -> Canvas: ...
    def shown(self) -> Canvas: ...
    def sleep(self) -> None: ...
    def close(self) -> str: ...
    def last_report(self) -> dict: ...
    def last_image(self) -> _PILImage.Image: ...
    def virtual_asleep(self) -> bool: ...

def open(backend: Optional[Backend] = None, *, spi: Union[str, bytes, PathLike, None] = None,
         gpiochip: Union[str, bytes, PathLike, None] = None,
         pins: Union[Sequence[int], str, None] = None, out: Union[str, bytes, PathLike, None] = None,
         spi_hz: int = 0, wait: float = 5.0, rotation: Rotation = 0, full_every: int = 10,
         max_memory: int = 48, trust_out: bool = False, mqtt: Optional[str] = None,
         panel: Optional[str] = None, mqtt_user: Optional[str] = None,
         mqtt_password_file: Union[str, bytes, PathLike, None] = None,
         mqtt_ca: Union[str, bytes, PathLike, None] = None) -> Panel: ...

def convert(image: Picture, rotation: Rotation = 0, *, dither: DitherName = "floyd-steinberg",
            threshold: int = 128, invert: bool = False, fit: FitName = "contain",
            max_memory: int = 48) -> Canvas: ...
