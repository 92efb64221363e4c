"""Names and scopes of a definition: every SpaceSystem is a scope, every named item has a full path.

One pass over the document tree(s) before anything is built records each SpaceSystem's path
(`/Root/Sub`) and each named item under its full path (`/Root/Sub/NAME`), by kind. A reference is then
resolved from the SpaceSystem where it is written:

- an absolute path (`/Root/Sub/NAME`) names exactly that item;
- a path that steps through '.' or '..' (`../NAME`, `./NAME`, `../Other/NAME`) is taken from the
  reference's own SpaceSystem only;
- a plain name and a downward path (`NAME`, `Sub/NAME`) are looked up from the reference's own
  SpaceSystem, then from each SpaceSystem around it, outward to the root;
- a plain name or downward path found nowhere on that way, but matching exactly one item elsewhere (a
  sibling SpaceSystem, another document), names that item: real documents rely on it. Several such
  matches are an XtceDefinitionError naming the candidates.

Several documents are one tree: SpaceSystems with the same path are one scope.
"""

from __future__ import annotations

import functools
import warnings
from collections import Counter
from dataclasses import dataclass, field
from typing import Iterable, Iterator, Optional, Union

from lxml import etree

from bitrove_xtce.model.problems import XtceDefinitionError, XtceDefinitionWarning
from bitrove_xtce.model.xml_source import is_xtce_namespace, place

# (metadata element, set element) -> the kind of the named items the set holds. A SpaceSystem is one name
# space for telemetry and commanding: a parameter type or parameter in CommandMetaData is visible to both.
SETS = {
    ("TelemetryMetaData", "ParameterTypeSet"): "parameter_type",
    ("TelemetryMetaData", "ParameterSet"): "parameter",
    ("TelemetryMetaData", "ContainerSet"): "container",
    ("CommandMetaData", "ParameterTypeSet"): "parameter_type",
    ("CommandMetaData", "ParameterSet"): "parameter",
    ("CommandMetaData", "ArgumentTypeSet"): "argument_type",
    ("CommandMetaData", "MetaCommandSet"): "meta_command",
    ("CommandMetaData", "CommandContainerSet"): "command_container",
}
KINDS = tuple(dict.fromkeys(SETS.values()))
# What each kind's set holds: an element of another namespace is read as a member only under these names.
MEMBERS = {"parameter_type": "ParameterType", "parameter": "Parameter", "container": "SequenceContainer",
           "argument_type": "ArgumentType", "meta_command": "MetaCommand", "command_container": "CommandContainer"}
# Kinds whose items a Definition shows by public name (short where unique, else the full path).
PUBLIC_KINDS = ("parameter", "container", "meta_command")
# What a message calls each kind.
LABELS = {"parameter_type": "type", "parameter": "parameter", "container": "container",
          "argument_type": "argument type", "meta_command": "meta-command", "command_container": "command container"}


def local_name(element: etree._Element) -> str:
    """An element's name without its namespace."""
    tag = element.tag
    return tag.rpartition("}")[2] if isinstance(tag, str) else ""


@functools.lru_cache(maxsize=1024)
def xtce_tag(tag: str) -> bool:
    """Whether an element's tag is in no namespace or an XTCE one."""
    return tag[0] != "{" or is_xtce_namespace(tag[1:tag.find("}")])


@dataclass(slots=True)
class Item:
    """One named item: its full path, the path of its SpaceSystem, its element and its document."""

    path: str
    scope: str
    element: etree._Element
    document: int
    name: str             # its own name (a name may hold a '/', which a reference then reads as a path)
    section: str          # TelemetryMetaData or CommandMetaData

    def where(self) -> str:
        """Element name, line (and document, when there are several), for messages."""
        return place(self.element)


@dataclass
class Scopes:
    """The SpaceSystems and named items of one or more documents (see the module's text for the rules)."""

    systems: list[str] = field(default_factory=list)                       # every scope path, in order
    items: dict[str, dict[str, Item]] = field(default_factory=dict)        # kind -> full path -> item
    # kind -> last path part -> paths: made on the first lookup that needs it (see last_parts), as most
    # definitions resolve every reference on the way out from where it is written.
    by_last: dict[str, dict[str, list[str]]] = field(default_factory=dict)
    public: dict[str, dict[str, str]] = field(default_factory=dict)        # kind -> full path -> public name

    @classmethod
    def of(cls, roots: Iterable[etree._Element]) -> "Scopes":
        """Record the scopes and named items of every root SpaceSystem, in document order."""
        scopes = cls(items={kind: {} for kind in KINDS + ("space_system",)})
        roots = list(roots)
        for document, root in enumerate(roots):
            scopes._record(root, document)
        scopes._warn_unread_containers(roots)
        for kind in KINDS:
            public = {path: item.name for path, item in scopes.items[kind].items()}
            if len(set(public.values())) < len(public):       # some names are shared: those go by their path
                counts = Counter(public.values())
                for path, name in public.items():
                    if counts[name] > 1:
                        public[path] = path
            scopes.public[kind] = public
        return scopes

    def _record(self, root: etree._Element, document: int) -> None:
        """Walk one document's SpaceSystems without recursion (a deep tree is no RecursionError)."""
        stack: list[tuple[etree._Element, str]] = [(root, "")]
        while stack:
            system, outer = stack.pop()
            name = system.get("name")
            if not name:
                raise XtceDefinitionError(f"SpaceSystem without a name: {place(system)}")
            path = f"{outer}/{name}"
            if path not in self.items["space_system"]:
                self.items["space_system"][path] = Item(path, outer, system, document, name, "")
                self.systems.append(path)
            nested = []
            for part in system:
                part_name = local_name(part)
                if part_name == "SpaceSystem":
                    nested.append((part, path))
                    continue
                for item_set in part:
                    kind = SETS.get((part_name, local_name(item_set)))
                    if kind is None:
                        continue
                    items, prefix = self.items[kind], path + "/"
                    for element in item_set:
                        tag = element.tag
                        # an XTCE element (the answer for each tag is kept: a set holds thousands)
                        if isinstance(tag, str) and (xtce_tag(tag) or self._is_member(kind, element)):
                            name = element.get("name")
                            full = prefix + name if name else ""
                            if full and full not in items:        # a new named item, the common case, inline
                                items[full] = Item(full, path, element, document, name, part_name)
                            else:                  # no name, or defined before: _add says what that means
                                self._add(kind, element, path, document, part_name)
            stack.extend(reversed(nested))

    @staticmethod
    def _is_member(kind: str, element: etree._Element) -> bool:
        """Whether a set's child is one of its members: an XTCE element, or one of another namespace named
        as the set's members are (read as XTCE); any other element of another namespace is an extension,
        left out with a warning naming it."""
        tag = element.tag
        if not isinstance(tag, str) or tag[0] != "{" or is_xtce_namespace(tag[1:tag.find("}")]):
            return True
        name = local_name(element)
        if name == MEMBERS[kind] or (kind.endswith("_type") and name.endswith(MEMBERS[kind])):
            return True
        warnings.warn(XtceDefinitionWarning(f"{place(element)} is not an XTCE element ({tag}) and is not read"),
                      stacklevel=6)
        return False

    def _warn_unread_containers(self, roots: list[etree._Element]) -> None:
        """A SequenceContainer that is not where XTCE puts one (a TelemetryMetaData's ContainerSet) is not
        read: say so, naming it, rather than give a definition without it in silence."""
        read = {id(item.element) for item in self.items["container"].values()}
        unread = [element for root in roots for element in root.iter("{*}SequenceContainer")
                  if id(element) not in read]
        if unread:
            listed = ", ".join(f"{element.get('name')!r}, {place(element)}" for element in unread[:10])
            more = f" and {len(unread) - 10} more" if len(unread) > 10 else ""
            warnings.warn(XtceDefinitionWarning(
                f"{len(unread)} SequenceContainer elements outside a TelemetryMetaData's ContainerSet are not "
                f"read: {listed}{more}"), stacklevel=5)

    def _add(self, kind: str, element: etree._Element, scope: str, document: int, section: str) -> None:
        """Record one member of a set; members without a name (MetaCommandRef, comments) are not items. A
        SpaceSystem's TelemetryMetaData and CommandMetaData share one name space: an item both define is
        read from the first, with a warning, as generated documents often repeat their types there."""
        name = element.get("name")
        if name is None:          # (_record passes elements only, never comments)
            return
        if not name:
            raise XtceDefinitionError(f"{LABELS[kind]} with an empty name: {place(element)}")
        path = f"{scope}/{name}"
        items = self.items[kind]
        known = items.get(path)
        if known is not None and known.section != section:
            warnings.warn(XtceDefinitionWarning(f"{LABELS[kind]} {path!r} of {place(element)} is also defined in "
                                                f"{known.section}, {place(known.element)}, which is the one read"),
                          stacklevel=6)
            return
        if known is not None:
            raise XtceDefinitionError(f"{LABELS[kind]} {path!r} defined twice: {place(element)}, first at "
                                      f"{place(known.element)}")
        items[path] = Item(path, scope, element, document, name, section)

    # Looking things up ------------------------------------------------------------------------

    def last_parts(self, kind: str) -> dict[str, list[str]]:
        """The full paths of the items of a kind by the last part of their name, in document order."""
        found = self.by_last.get(kind)
        if found is None:
            found = self.by_last[kind] = {}
            for path, item in self.items[kind].items():
                name = item.name
                found.setdefault(name if "/" not in name else name.rpartition("/")[2], []).append(path)
        return found

    def of_kind(self, kind: str) -> Iterator[Item]:
        """The items of a kind, in document order."""
        return iter(self.items[kind].values())

    def public_name(self, kind: str, path: str) -> str:
        """The name a Definition shows for an item: its own name where that is unique, else its path."""
        return self.public[kind][path]

    def find(self, kinds: Union[str, tuple[str, ...]], reference: str, scope: str,
             element: Optional[etree._Element] = None, who: str = "reference",
             missing_ok: bool = False) -> Optional[tuple[str, str]]:
        """(kind, full path) of the item `reference` names when written in SpaceSystem `scope`;
        XtceDefinitionError naming `who`, the element and line when it names several, or none (None
        instead where `missing_ok`)."""
        kinds = (kinds,) if isinstance(kinds, str) else kinds
        text = (reference or "").strip()
        if text and "/" not in text and text not in (".", ".."):
            # a plain name, the common case: in its own SpaceSystem, else the nearest one around it
            outer = scope
            while outer:
                path = f"{outer}/{text}"
                for kind in kinds:
                    if path in self.items[kind]:
                        return kind, path
                outer = outer.rpartition("/")[0]
        at = f": {place(element)}" if element is not None else ""
        what = " or ".join(LABELS[kind] for kind in kinds)
        if not text or text.endswith("/"):
            raise XtceDefinitionError(f"{who} names no {what} ({reference!r}){at}")
        steps = any(part in (".", "..") for part in text.split("/"))
        if text.startswith("/"):
            starts = [""]
        elif steps:
            starts = [scope]
        else:
            starts, outer = [], scope
            while outer:
                starts.append(outer)
                outer = outer.rpartition("/")[0]
        if "/" not in text and text not in (".", ".."):         # a plain name, not found on the way out above
            starts = []
        for start in starts:
            path = normalized(start, text)
            if path is None:
                continue
            for kind in kinds:
                if path in self.items[kind]:
                    return kind, path
        if not text.startswith("/") and not steps:
            # Found nowhere on the way out: a unique item of that name (and path tail) anywhere else.
            tail = "/" + "/".join(p for p in text.split("/") if p)
            name = tail.rpartition("/")[2]
            candidates = [(kind, path) for kind in kinds for path in self.last_parts(kind).get(name, ())
                          if path.endswith(tail)]
            if len(candidates) == 1:
                return candidates[0]
            if candidates:
                raise XtceDefinitionError(f"{who} names {what} {text!r}, which is not in {scope} or around it and "
                                          "is ambiguous: it may be " + ", ".join(path for _, path in candidates) + at)
        if missing_ok:
            return None
        raise XtceDefinitionError(f"{who} names an unknown {what} {text!r}{at}")

    def resolve(self, kinds: Union[str, tuple[str, ...]], reference: str, scope: str,
                element: Optional[etree._Element] = None, who: str = "reference") -> str:
        """The full path of the item `reference` names from SpaceSystem `scope` (see find())."""
        found = self.find(kinds, reference, scope, element, who)
        assert found is not None
        return found[1]


def normalized(start: str, reference: str) -> Optional[str]:
    """`reference` taken from scope path `start` with '.', '..' and repeated '/' applied; None when '..'
    climbs above the root."""
    parts = [] if reference.startswith("/") else [p for p in start.split("/") if p]
    for part in reference.split("/"):
        if part in ("", "."):
            continue
        if part == "..":
            if not parts:
                return None
            parts.pop()
        else:
            parts.append(part)
    return "/" + "/".join(parts)


class NameTable(dict):
    """A dict keyed by public names that also answers to full paths (`table["/Root/Sub/NAME"]`);
    iterating it gives the public names only."""

    def __init__(self, items: Iterable = (), aliases: Optional[dict[str, str]] = None) -> None:
        super().__init__(items)
        self.aliases: dict[str, str] = dict(aliases or {})     # full path -> public name

    def __missing__(self, key: str):
        public = self.aliases.get(key) if isinstance(key, str) else None
        if public is None or public == key:
            raise KeyError(key)
        return self[public]

    def __contains__(self, key: object) -> bool:
        return dict.__contains__(self, key) or (isinstance(key, str) and self.aliases.get(key) in self.keys())

    def get(self, key, default=None):
        try:
            return self[key]
        except KeyError:
            return default

    def __reduce__(self):
        return (NameTable, (dict(self), self.aliases))
