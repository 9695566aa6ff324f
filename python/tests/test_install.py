"""cmake --install puts an importable package into the interpreter's site
folder under the prefix."""

import os
import subprocess
from pathlib import Path

from conftest import run_python


def test_install_gives_an_importable_package(tmp_path):
    build = Path(os.environ["INKPANEL_BUILD_DIR"])
    subprocess.run(["cmake", "--install", str(build), "--component", "python", "--prefix", str(tmp_path)],
                   check=True, capture_output=True)
    site = tmp_path / os.environ["INKPANEL_PYTHON_DIR"]
    files = sorted(p.name for p in (site / "inkpanel").iterdir())
    assert files[:2] == ["__init__.py", "__init__.pyi"] and "py.typed" in files
    assert any(f.startswith("_inkpanel.cpython-") and f.endswith(".so") for f in files)
    env = {"PYTHONPATH": str(site)}
    result = run_python("import inkpanel; print(inkpanel.__file__); print(inkpanel.Canvas().size)", env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [str(site / "inkpanel" / "__init__.py"), "(250, 122)"]
