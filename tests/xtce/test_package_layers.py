"""The package's layers: model, then decoding, then encoding, then the face (definition and the package
itself), then the tools that users run on it. No module imports from a layer above its own, not even
inside a function."""

import ast
import pathlib

import pytest

PACKAGE = pathlib.Path(__file__).resolve().parents[2] / "python" / "bitrove_xtce"
LAYERS = {"_native": 0, "model": 1, "decoding": 2, "encoding": 3, "definition": 4, "": 4, "tools": 5, "dask": 5,
          "__main__": 5}
MODULES = sorted(PACKAGE.rglob("*.py"))


def layer(dotted: str) -> int:
    """The layer of bitrove_xtce.<dotted> (its first part names it; the package itself is the face)."""
    first = dotted.split(".")[0]
    return LAYERS[first if first != "__init__" else ""]


def imported(path: pathlib.Path):
    """The bitrove_xtce modules that `path` imports anywhere in it, as dotted names below the package."""
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if isinstance(node, ast.Import):
            names = [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            names = [node.module + "." + alias.name for alias in node.names]
        else:
            continue
        for name in names:
            if name == "bitrove_xtce" or name.startswith("bitrove_xtce."):
                yield name.partition(".")[2]


@pytest.mark.skipif(not MODULES, reason="source tree not present")
@pytest.mark.parametrize("path", MODULES, ids=lambda p: str(p.relative_to(PACKAGE)))
def test_no_module_imports_from_a_layer_above_its_own(path):
    own = layer(".".join(path.relative_to(PACKAGE).with_suffix("").parts))
    for name in imported(path):
        assert layer(name) <= own, f"{path.relative_to(PACKAGE)} imports bitrove_xtce.{name}"
