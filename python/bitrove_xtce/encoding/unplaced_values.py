"""The one check that every value a caller gives is written into the packet built from it: a value for a
parameter the packet does not have, or whose entry an include condition leaves out, would be lost in
silence (the packet would not read back as given), so it is refused."""

from __future__ import annotations

from typing import Any, Iterable

from bitrove_xtce.decoding.packet_decoder import PacketDecoder
from bitrove_xtce.model.member_paths import split_path
from bitrove_xtce.model.parts import Container
from bitrove_xtce.model.problems import XtceEncodeError


class LeftOut(XtceEncodeError):
    """A value given for a parameter of the packet whose entry an include condition leaves out."""

    def __init__(self, parameter: str, given: str, value: Any) -> None:
        # parameter: the parameter left out; given: the name it was given under (it or a member path of it)
        super().__init__(f"parameter {given!r}: {value!r} given, but the include condition of its entry leaves "
                         f"it out of this packet")
        self.parameter, self.given, self.value = parameter, given, value


def chain_names(decoder: PacketDecoder, containers: Iterable[Container]) -> list[str]:
    """Every parameter the entries of `containers` may place, their inner containers' included."""
    return list(dict.fromkeys(name for container in containers for name in decoder.placed_names(container)))


def refuse_unplaced(decoder: PacketDecoder, containers: list[Container], asked: dict[str, Any],
                    placed: set[str]) -> None:
    """Refuse the first of the values `asked` (name -> value as given) that the packet built did not write:
    LeftOut when the packet has its parameter but an include condition left it out; a member path
    (PARAM.member) of a parameter written whole, which writes nothing; else a name the packet lacks."""
    known = None
    for name, value in asked.items():
        if name in placed:
            continue
        if known is None:
            known = chain_names(decoder, containers)
        found = split_path(name, known)
        if found is not None and found[0] not in placed:
            raise LeftOut(found[0], name, value)
        if found is not None:
            raise XtceEncodeError(f"parameter {name!r}: values are given for whole parameters; give {found[0]!r} "
                                  f"(an aggregate as a dict of its members, an array as a list of its elements)")
        raise XtceEncodeError(f"container {containers[-1].name!r} has no parameter {name!r} (its parameters: "
                              f"{', '.join(known) or 'none'})")
