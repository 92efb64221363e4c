"""A dict whose entries are made when first looked up: a definition of thousands of parameters or
containers pays, at its first packet, only for the entries that packet meets."""

from __future__ import annotations

from typing import Any, Callable, Collection, Iterator


class LazyTable(dict):
    """Name -> make(name) for each name of `names`, made on its first lookup and kept. Membership,
    length and iteration are those of `names` (iteration in their order), as if every entry were made;
    a name outside `names` is a KeyError. Entries may also be stored ahead (table[name] = value).
    Two threads that look a name up at once may both make it; the entry stored last is kept, and both
    are equal, as `make` depends on the name alone."""

    __slots__ = ("names", "make")

    def __init__(self, names: Collection[str], make: Callable[[str], Any]) -> None:
        super().__init__()
        self.names, self.make = names, make

    def __missing__(self, name: str) -> Any:
        if name not in self.names:
            raise KeyError(name)
        value = self.make(name)
        dict.__setitem__(self, name, value)
        return value

    def get(self, name: str, default: Any = None) -> Any:
        if name not in self.names:
            return default
        return self[name]

    def __contains__(self, name: object) -> bool:
        return name in self.names

    def __len__(self) -> int:
        return len(self.names)

    def __iter__(self) -> Iterator[str]:
        return iter(self.names)

    def keys(self) -> Any:
        return list(self.names)

    def values(self) -> Any:
        return [self[name] for name in self.names]

    def items(self) -> Any:
        return [(name, self[name]) for name in self.names]

    def __eq__(self, other: object) -> bool:
        return dict(self.items()) == other

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return f"{type(self).__name__}({len(self.names)} names, {dict.__len__(self)} made)"
