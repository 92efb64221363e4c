"""The source layout that the build relies on: the Python-free core under src/core includes
nothing but the standard library and its own headers, so other engines can link it alone."""

import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORE = ROOT / "src" / "core"
CORE_FILES = sorted(p for p in CORE.rglob("*") if p.suffix in {".hpp", ".cpp"})
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8"))


@pytest.mark.skipif(not CORE_FILES, reason="source tree not present")
@pytest.mark.parametrize("path", CORE_FILES, ids=lambda p: str(p.relative_to(CORE)))
def test_core_file_includes_only_the_core_and_the_standard_library(path):
    for delimiter, name in includes(path):
        if delimiter == '"':
            assert name.startswith("core/") and (CORE.parent / name).is_file(), f"{path.name} includes {name}"
        else:  # <...>: standard headers only, which have no extension and no directory
            assert "." not in name and "/" not in name, f"{path.name} includes <{name}>"
