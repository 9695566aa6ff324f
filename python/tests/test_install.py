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


def public(names):
    return {n for n in names if not n.startswith("_")}


def test_type_stubs_cover_the_module():
    import ast

    import inkpanel

    stub = ast.parse((Path(inkpanel.__file__).parent / "__init__.pyi").read_text())
    top = {}
    for node in stub.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            top[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            top[node.target.id] = node
        elif isinstance(node, ast.Assign):
            top[node.targets[0].id] = node
    assert set(inkpanel.__all__) <= set(top), set(inkpanel.__all__) - set(top)
    for cls in (inkpanel.Panel, inkpanel.Canvas):
        members = set()
        for node in top[cls.__name__].body:
            if isinstance(node, ast.FunctionDef):
                members.add(node.name)
            elif isinstance(node, ast.AnnAssign):
                members.add(node.target.id)
        assert public(dir(cls)) - {"__init__"} <= members, (cls.__name__, public(dir(cls)) - members)
