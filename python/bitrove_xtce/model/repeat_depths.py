"""How many RepeatEntries enclose each parameter, per container chain: a repeated parameter's value is the
list of its repeats (nested once per enclosing repeat), so its value's shape, and the array type that gives
it, belong to the chain of containers that decodes the packet. A parameter may be repeated in one chain and
placed once in another (a container that is both a packet of its own and repeated inside another); only a
chain that places it at two depths is refused, since its one value could not be both."""

from __future__ import annotations

from typing import Any, Optional

from bitrove_xtce.model.parts import ContainerEntry, ParameterEntry, ParameterType


def wrapped(ptype: ParameterType, depth: int) -> ParameterType:
    """The type of a value repeated `depth` times over: a list of lists ... of `ptype` values."""
    for _ in range(depth):
        ptype = ParameterType(ptype.name, "array", None, element=ptype)
    return ptype


def declared(ptype: Any) -> Any:
    """The type a repeated value's items have: `ptype` without the list levels wrapped() added."""
    while getattr(ptype, "kind", None) == "array" and ptype.encoding is None and not ptype.dimensions \
            and ptype.element is not None and ptype.element.name == ptype.name:
        ptype = ptype.element
    return ptype


class TypeTable(dict):
    """parameter -> the type of the values some container chains' packets hold; made once and never changed
    afterwards. `memo` holds what readers work out from the types once (each column's dtype, which
    parameters are structured), kept with the table so that it goes when the definition goes."""

    __slots__ = ("memo",)

    def __init__(self, *args: Any) -> None:
        super().__init__(*args)
        self.memo: dict[Any, Any] = {}


class RepeatDepths:
    """The repeat depths of a set of containers. `common`: parameter -> depth (> 0) of the parameters that
    every chain placing them places at that one depth. `varying`: container -> ((parameter, depth > 0), ...)
    of the parameters whose depth differs between chains, as the chain ending in that container places
    them (a parameter it places at depth 0, or not at all, is not listed). A container whose chain places
    a parameter at two depths gets a deferred error naming it."""

    __slots__ = ("common", "varying")

    def __init__(self, containers: dict[str, Any], root: Optional[str] = None) -> None:
        self.common: dict[str, int] = {}
        self.varying: dict[str, tuple[tuple[str, int], ...]] = {}
        if not any(entry.repeat is not None for container in containers.values() for entry in container.entries):
            return                 # every parameter is at depth 0 everywhere (most definitions)
        own = _Placements(containers, _repeated_somewhere(containers))
        chains: dict[str, dict[str, int]] = {}         # container -> depths its chain gives the repeated ones
        for name, container in containers.items():
            depths: dict[str, int] = {}
            clash = None
            for link in _chain(containers, name, root):
                for parameter, found in own.of(link).items():
                    for depth in found:
                        if depths.setdefault(parameter, depth) != depth and clash is None:
                            clash = parameter
            if clash is not None:
                container.deferred_error = container.deferred_error or (
                    f"{container.describe()} cannot be decoded: parameter {clash!r} is placed both inside and outside "
                    f"repeated entries")
                continue
            chains[name] = depths
        seen: dict[str, set[int]] = {}
        for depths in chains.values():
            for parameter, depth in depths.items():
                seen.setdefault(parameter, set()).add(depth)
        self.common = {parameter: next(iter(found)) for parameter, found in seen.items()
                       if len(found) == 1 and 0 not in found}
        varying = {parameter for parameter, found in seen.items() if len(found) > 1}
        for name, depths in chains.items():
            placed = tuple(sorted((p, d) for p, d in depths.items() if d and p in varying))
            if placed:
                self.varying[name] = placed

    def repeated_in(self, container: str) -> frozenset:
        """The parameters whose values in a packet of `container` are lists of repeats."""
        return frozenset(self.common).union(name for name, _ in self.varying.get(container, ()))

    def types(self, declared: dict[str, Any]) -> "TypeTable":
        """`declared` (parameter -> type) with the parameters of one depth everywhere wrapped to it: the
        types of every chain that places no parameter of varying depth repeated."""
        types = TypeTable(declared)
        for name, depth in self.common.items():
            if name in types:
                types[name] = wrapped(types[name], depth)
        return types


class _Placements:
    """Each container's own placements (its entries, and those of the containers it places, which do not
    bring their base containers' entries): parameter -> the set of depths, each worked out once. Only the
    parameters of `repeated` are followed: one placed at depth 0 everywhere can clash nowhere, and most
    parameters of a definition are."""

    def __init__(self, containers: dict[str, Any], repeated: set[str]) -> None:
        self.containers, self.repeated = containers, repeated
        self.found: dict[str, dict[str, set[int]]] = {}
        self.busy: set[str] = set()

    def of(self, name: str) -> dict[str, set[int]]:
        found = self.found.get(name)
        if found is not None:
            return found
        container = self.containers.get(name)
        if container is None or name in self.busy:      # unknown, or a cycle: both refused elsewhere
            return {}
        self.busy.add(name)
        found = {}
        for entry in container.entries:
            extra = 1 if entry.repeat is not None else 0
            if isinstance(entry, ContainerEntry):
                for parameter, depths in self.of(entry.container).items():
                    found.setdefault(parameter, set()).update(depth + extra for depth in depths)
            elif isinstance(entry, ParameterEntry) and entry.parameter.name in self.repeated:
                found.setdefault(entry.parameter.name, set()).add(extra)
        self.busy.discard(name)
        self.found[name] = found
        return found


def _repeated_somewhere(containers: dict[str, Any]) -> set[str]:
    """The parameters some RepeatEntry encloses: repeated themselves, or placed by a container that is
    repeated (or placed, at any depth, inside one)."""
    names: set[str] = set()
    pending: list[str] = []
    for container in containers.values():
        for entry in container.entries:
            if entry.repeat is not None:
                if isinstance(entry, ParameterEntry):
                    names.add(entry.parameter.name)
                elif isinstance(entry, ContainerEntry):
                    pending.append(entry.container)
    seen: set[str] = set()
    while pending:
        name = pending.pop()
        if name in seen or name not in containers:
            continue
        seen.add(name)
        for entry in containers[name].entries:
            if isinstance(entry, ParameterEntry):
                names.add(entry.parameter.name)
            elif isinstance(entry, ContainerEntry):
                pending.append(entry.container)
    return names


def _chain(containers: dict[str, Any], name: str, root: Optional[str]) -> list[str]:
    """The containers whose entries a packet of `name` holds: its base containers up to the root (or the
    top of its own chain), as PacketDecoder.chain walks them."""
    chain = [name]
    while containers[chain[-1]].base is not None and chain[-1] != root and len(chain) <= len(containers):
        if containers[chain[-1]].base not in containers:
            break
        chain.append(containers[chain[-1]].base)
    return chain


class ChainTypes:
    """container -> the types of the values its packets hold: `types` (RepeatDepths.types) with the
    parameters of varying depth wrapped as that container's chain places them; one dict per distinct
    placing, shared by the containers that place alike."""

    __slots__ = ("types", "varying", "made")

    def __init__(self, types: dict[str, Any], depths: RepeatDepths) -> None:
        self.types, self.varying = types, depths.varying
        self.made: dict[tuple, dict[str, Any]] = {(): types}

    def key(self, container: Optional[str]) -> tuple:
        """What sets the types of `container`'s packets apart: () for most containers."""
        return self.varying.get(container, ()) if container is not None else ()

    def __call__(self, container: Optional[str]) -> dict[str, Any]:
        key = self.varying.get(container, ()) if container is not None else ()
        found = self.made.get(key)
        if found is None:
            found = TypeTable(self.types)
            for name, depth in key:
                found[name] = wrapped(found[name], depth)
            self.made[key] = found
        return found
