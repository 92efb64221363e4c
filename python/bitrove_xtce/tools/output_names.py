"""File names for containers' tables that no two containers can share, on any file system.

Letters, digits, `-` and `_` are kept; every other character (`.`, `/`, `%`, spaces, accented letters) is
written as %XX of its UTF-8 bytes, so distinct names give distinct file names. A container's full path
(`/MISSION/PAYLOAD/HK`, the name of a container whose plain name two SpaceSystems share) is written with
its parts joined by `.` (`MISSION.PAYLOAD.HK`): only paths give a `.`, so no plain name can meet one.
Where two names differ only in letter case (one file on a case-insensitive file system), each upper-case
letter of those names is written as `^` and the letter in lower case, which keeps them apart there too."""

from __future__ import annotations

import string

KEPT = frozenset(string.ascii_letters + string.digits + "-_")


def escaped_part(name: str) -> str:
    """`name` with every character outside KEPT as %XX of its UTF-8 bytes."""
    return "".join(c if c in KEPT else "".join(f"%{b:02X}" for b in c.encode("utf-8")) for c in name)


def escaped(name: str) -> str:
    """A path's escaped parts joined by `.`; any other name escaped whole."""
    parts = name[1:].split("/")
    if name.startswith("/") and len(parts) > 1 and all(parts):
        return ".".join(escaped_part(part) for part in parts)
    return escaped_part(name)


def case_marked(name: str) -> str:
    """An escaped name with each upper-case letter as ^ and the letter in lower case."""
    return "".join(f"^{c.lower()}" if c.isupper() else c for c in name)


def table_names(containers: list[str], suffix: str) -> dict[str, str]:
    """{container: file name} for the containers of one definition (all of them, so that a container's
    file name does not depend on which others are written)."""
    bases = {name: escaped(name) for name in containers}
    folded: dict[str, int] = {}
    for base in bases.values():
        folded[base.lower()] = folded.get(base.lower(), 0) + 1
    return {name: (case_marked(base) if folded[base.lower()] > 1 else base) + suffix for name, base in bases.items()}
