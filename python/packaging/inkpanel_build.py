"""Build back end of `pip install .` (pyproject.toml at the top of the clone).

The wheel holds the package python/inkpanel/ and the extension _inkpanel, built
by CMake as a native Pi build (INKPANEL_TARGET=rpi, the build a Pi owner runs;
on another Linux machine the same build stands in for it) against the
system's libraries, for the interpreter that runs pip (a venv's python is
Debian's /usr/bin/python3 with the venv's site folder). It needs nothing from
a package index: no build requirements, so pip works offline, with or without
--no-build-isolation. What the build needs comes from Debian's packages (see
python/README.md): cmake, ninja-build, g++, pkg-config, python3-dev,
pybind11-dev and the libraries of the top README's native build.

The CMake build folder is build/pip-<wheel tag>/ in the clone (a second
install builds only what changed); INKPANEL_PIP_BUILD_DIR names another.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import platform
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tomllib
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
NAME = "inkpanel"


def _project() -> dict:
    with open(ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _version() -> str:
    # One version for the whole project: the one of the top CMakeLists.txt.
    m = re.search(r"project\(inkpanel VERSION ([0-9][0-9.]*)", (ROOT / "CMakeLists.txt").read_text())
    if not m:
        raise RuntimeError("CMakeLists.txt: no project(inkpanel VERSION ...)")
    return m.group(1)


def _tag() -> str:
    impl = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{impl}-{impl}-{platform}"


def _dist_info() -> str:
    return f"{NAME}-{_version()}.dist-info"


def _metadata() -> str:
    p = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {NAME}", f"Version: {_version()}"]
    if "description" in p:
        lines.append(f"Summary: {p['description']}")
    if "requires-python" in p:
        lines.append(f"Requires-Python: {p['requires-python']}")
    return "\n".join(lines) + "\n"


def _wheel_file() -> str:
    return f"Wheel-Version: 1.0\nGenerator: inkpanel_build\nRoot-Is-Purelib: false\nTag: {_tag()}\n"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    d = Path(metadata_directory) / _dist_info()
    d.mkdir(parents=True, exist_ok=True)
    (d / "METADATA").write_text(_metadata())
    (d / "WHEEL").write_text(_wheel_file())
    return d.name


def _build_dir() -> Path:
    given = os.environ.get("INKPANEL_PIP_BUILD_DIR")
    return Path(given) if given else ROOT / "build" / f"pip-{_tag()}"


def _build() -> Path:
    """Configures and builds the module; the folder of the built package."""
    build = _build_dir()
    configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DINKPANEL_TARGET=rpi",
                 "-DCMAKE_BUILD_TYPE=Release", f"-DINKPANEL_PYTHON={sys.executable}"]
    if not (build / "CMakeCache.txt").exists() and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    # Off a Pi there is no bcm2835 to drive, and Debian's static libbcm2835
    # is not position-independent there (x86-64), so no module could link it.
    if not platform.machine().startswith(("arm", "aarch64")):
        configure.append("-DINKPANEL_BCM2835=OFF")
    for tool in ("cmake", "c++"):
        if not shutil.which(tool):
            raise RuntimeError(f"inkpanel: building the module needs {tool} (see python/README.md)")
    # pip shows this output when the build fails (and with -v).
    subprocess.run(configure, check=True)
    subprocess.run(["cmake", "--build", str(build), "--target", "inkpanel_python"], check=True)
    package = build / "python" / NAME
    module = package / f"_inkpanel{sysconfig.get_config_var('EXT_SUFFIX')}"
    if not module.is_file():
        raise RuntimeError(f"inkpanel: the build made no {module} (the configure output above says why)")
    return package


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    package = _build()
    ext = sysconfig.get_config_var("EXT_SUFFIX")
    names = ["__init__.py", "__init__.pyi", "py.typed", f"_inkpanel{ext}"]
    wheel = Path(wheel_directory) / f"{NAME}-{_version()}-{_tag()}.whl"
    dist = _dist_info()
    record = []

    def add(z: zipfile.ZipFile, arcname: str, data: bytes, mode: int = 0o644) -> None:
        info = zipfile.ZipInfo(arcname, date_time=(1980, 1, 1, 0, 0, 0))
        info.external_attr = (0o100000 | mode) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append(f"{arcname},sha256={digest},{len(data)}")

    with zipfile.ZipFile(wheel, "w") as z:
        for n in names:
            add(z, f"{NAME}/{n}", (package / n).read_bytes(), 0o755 if n.endswith(".so") else 0o644)
        add(z, f"{dist}/METADATA", _metadata().encode())
        add(z, f"{dist}/WHEEL", _wheel_file().encode())
        add(z, f"{dist}/top_level.txt", f"{NAME}\n".encode())
        record.append(f"{dist}/RECORD,,")
        z.writestr(zipfile.ZipInfo(f"{dist}/RECORD", date_time=(1980, 1, 1, 0, 0, 0)), "\n".join(record) + "\n")
    return wheel.name


def build_sdist(sdist_directory, config_settings=None):
    # The files git tracks, under inkpanel-VERSION/.
    files = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], check=True, capture_output=True).stdout
    base = f"{NAME}-{_version()}"
    sdist = Path(sdist_directory) / f"{base}.tar.gz"
    with tarfile.open(sdist, "w:gz") as t:
        for f in filter(None, files.decode().split("\0")):
            if (ROOT / f).is_file():
                t.add(ROOT / f, arcname=f"{base}/{f}", recursive=False)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    return sdist.name
