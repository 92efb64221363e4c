"""Reading an XTCE document safely: no entity expansion, no DTD, no network, no huge trees."""

from __future__ import annotations

import functools
import io
import os
import re
from typing import Any, Optional

from lxml import etree

from bitrove_xtce.model.problems import XtceDefinitionError

# The namespaces of XTCE 1.0/1.1, 1.2 and 1.3 and the 1.1 schema's dated one, without scheme and trailing parts
# (1.3 keeps the elements of 1.2 under their names, and its documents are read as 1.2 ones are):
# tools write them over http or https, with or without "www.", with a trailing slash or with the schema
# file's name appended (".../SpaceSystem.xsd", ".../SpaceSystemV1.1.xsd", ".../06-11-06.xsd"). A document
# without a namespace is read the same way.
XTCE_NAMESPACES = ("omg.org/space/xtce", "omg.org/spec/xtce/20180204", "omg.org/spec/xtce/20061101",
                   "omg.org/spec/xtce/20250214")
_SPELLING = re.compile(r"^(?:https?://)?(?:www\.)?(.*?)(?:/[^/]*\.xsd)?/*$", re.IGNORECASE)


@functools.lru_cache(maxsize=256)
def is_xtce_namespace(namespace: str) -> bool:
    """True for every spelling of an XTCE namespace, and for no namespace. A document names few
    namespaces and each of its elements asks: the answers are kept."""
    if not namespace:
        return True
    found = _SPELLING.match(namespace.strip())
    return found is not None and found.group(1).lower() in XTCE_NAMESPACES


def _parser() -> etree.XMLParser:
    """A parser that never expands an entity, loads a DTD or touches the network."""
    return etree.XMLParser(resolve_entities=False, no_network=True, load_dtd=False, dtd_validation=False,
                           huge_tree=False, remove_comments=True, remove_pis=True)


def document_bytes(source: Any) -> bytes:
    """The bytes of an XTCE document given as a path, a binary file object or bytes."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source)
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as f:
            return f.read()
    if hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, bytes):
            raise TypeError("an XTCE file object must be opened in binary mode")
        return data
    raise TypeError(f"cannot read an XTCE document from {type(source).__name__}")


def read_document(source: Any, name: Optional[str] = None) -> etree._Element:
    """Parse `source` (a path, a binary file object or bytes) and return the root SpaceSystem element.
    `name` (a document among several) is given in messages about its elements (see place())."""
    data = document_bytes(source)
    try:
        tree = etree.parse(io.BytesIO(data), _parser(), base_url=name)
    except etree.XMLSyntaxError as error:
        raise XtceDefinitionError(f"XTCE document is not well-formed XML: {error}") from None
    if tree.docinfo.doctype or tree.docinfo.system_url or tree.docinfo.public_id:
        # A DTD is where entity definitions live; XTCE never needs one.
        raise XtceDefinitionError("XTCE document declares a DTD (entities are refused)")
    root = tree.getroot()
    for element in root.iter(etree.Entity):
        raise XtceDefinitionError(f"XTCE document uses the entity &{element.name}; (line {element.sourceline})")
    namespace = etree.QName(root).namespace or ""
    if not is_xtce_namespace(namespace):
        raise XtceDefinitionError(f"unknown XTCE namespace {namespace!r} (line {root.sourceline})")
    if etree.QName(root).localname != "SpaceSystem":
        raise XtceDefinitionError(f"root element is {etree.QName(root).localname}, not SpaceSystem "
                                  f"(line {root.sourceline})")
    return root


def place(element: etree._Element) -> str:
    """An element's name and line, for messages, and its document's name where it was given one."""
    name = element.tag.rpartition("}")[2] if isinstance(element.tag, str) else "?"
    document = element.getroottree().docinfo.URL
    return f"<{name}> at line {element.sourceline}" + (f" of {document}" if document else "")
