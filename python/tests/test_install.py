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



def test_type_stubs_name_the_sets_the_module_takes():
    # The stubs spell out the modes, turns and font sizes for type checkers;
    # the module's tables are the ones that count, so the two must agree.
    import ast
    import re

    import inkpanel

    stub = ast.parse((Path(inkpanel.__file__).parent / "__init__.pyi").read_text())
    literals = {}
    for node in stub.body:
        if isinstance(node, ast.Assign) and isinstance(node.value, ast.Subscript):
            if getattr(node.value.value, "id", None) == "Literal":
                literals[node.targets[0].id] = tuple(ast.literal_eval(node.value.slice))
    assert literals["Mode"] == inkpanel._inkpanel._UPDATE_MODES

    def refusal(call):
        try:
            call()
        except ValueError as e:
            return str(e)
        raise AssertionError("not refused")

    listed = re.match(r"rotation is (.*), not 45$", refusal(lambda: inkpanel.Canvas(rotation=45))).group(1)
    assert tuple(int(d) for d in listed.replace(" or ", ", ").split(", ")) == literals["Rotation"]
    for degrees in literals["Rotation"]:
        assert inkpanel.Canvas(rotation=degrees).rotation == degrees
    listed = re.findall(r"(\d+) \(\d+ x \d+ cells\)", refusal(lambda: inkpanel.Canvas.text_width("x", 14)))
    assert tuple(int(s) for s in listed) == literals["FontSize"]
    for size in literals["FontSize"]:
        assert inkpanel.Canvas.measure("x", font=size).height == size
