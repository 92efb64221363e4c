"""Every spelling of the XTCE namespaces, documents that mix prefixes and namespaces, and elements of
other namespaces: read as XTCE, or warned about by name, never left out in silence."""

import re
import warnings

import pytest

import bitrove_xtce
from conftest import as_lists, ccsds, columns_of, one_container_xtce, pack_bits

BODY = pack_bits((0xA, 4), (0x5, 4), (0x1234, 16))
VALUES = {"A": 0xA, "B": 0x5, "C": 0x1234}
DOCUMENT = one_container_xtce("", [("A", "U4"), ("B", "U4"), ("C", "U16")])
DECLARATION = b' xmlns="http://www.omg.org/spec/XTCE/20180204"'


def in_namespace(namespace, prefix=None):
    """DOCUMENT with its elements in `namespace` (None: no namespace), written with `prefix` if given."""
    document = DOCUMENT.replace(DECLARATION, b"")
    if prefix:
        document = re.sub(rb"<(/?)(\w)", rb"<\1" + prefix.encode() + rb":\2", document)
    if namespace is None:
        return document
    attribute = f' xmlns{":" + prefix if prefix else ""}="{namespace}"'.encode()
    return document.replace(b"SpaceSystem ", b"SpaceSystem" + attribute + b" ", 1)


def decoded(document):
    """The packet's container and values; read() gives the same, and encode() builds the packet again."""
    definition = bitrove_xtce.load(document)
    data = ccsds(5, BODY)
    [packet] = definition.packets(data)
    assert as_lists(definition.read(data)) == columns_of([packet])
    assert definition.encode(packet.container, packet.values) == data
    return packet.container, {name: packet.values[name] for name in VALUES}


SPELLINGS = [
    "http://www.omg.org/space/xtce",                                  # 1.0 and 1.1
    "http://www.omg.org/spec/XTCE/20180204",                          # 1.2
    "https://www.omg.org/spec/XTCE/20180204/",
    "https://www.omg.org/spec/XTCE/20061101",
    "http://www.omg.org/spec/XTCE/20180204/SpaceSystem.xsd",          # the schema file as a namespace
    "http://www.omg.org/space/xtce/SpaceSystemV1.1.xsd",
    "http://www.omg.org/spec/XTCE/20250214",                          # 1.3
    "https://www.omg.org/spec/XTCE/20250214/SpaceSystem.xsd",
    None,
]


@pytest.mark.parametrize("namespace, prefix", [(namespace, prefix) for namespace in SPELLINGS
                                               for prefix in (None, "xtce") if namespace or not prefix])
def test_every_namespace_spelling_reads_the_same(namespace, prefix):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert decoded(in_namespace(namespace, prefix)) == ("CCSDSPacket", VALUES)


@pytest.mark.parametrize("namespace", ["http://example.com/not-xtce", "http://www.omg.org/space/xtce2",
                                       "http://www.omg.org/space/xtce/extra/SpaceSystem.xsd"])
def test_a_root_of_another_namespace_is_refused(namespace):
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="unknown XTCE namespace"):
        bitrove_xtce.load(in_namespace(namespace))


def test_mixed_prefixes_and_namespaces_read_as_one_document():
    # The root with a 1.0 prefix, TelemetryMetaData in 1.2 by default, the ParameterSet in no namespace,
    # one parameter in a foreign namespace but named as XTCE names a parameter.
    document = in_namespace("http://www.omg.org/space/xtce", "xtce")
    document = document.replace(b"<xtce:TelemetryMetaData>",
                                b'<TelemetryMetaData xmlns="http://www.omg.org/spec/XTCE/20180204">')
    document = document.replace(b"</xtce:TelemetryMetaData>", b"</TelemetryMetaData>")
    document = re.sub(rb"<(/?)xtce:(ParameterSet|Parameter )", rb"<\1\2", document)
    document = document.replace(b'<Parameter name="C"', b'<ext:Parameter xmlns:ext="urn:tool" name="C"')
    assert b"<xtce:Parameter " not in document and b"<ext:Parameter" in document
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert decoded(document) == ("CCSDSPacket", VALUES)


@pytest.mark.parametrize("old, new, named", [
    # An extension element among the parameters is left out, by name.
    (b'<Parameter name="A"', b'<ext:Note xmlns:ext="urn:tool" name="x"/><Parameter name="A"', r"\{urn:tool\}Note"),
    # A container out of place is not read, and said so.
    (b"</TelemetryMetaData>", b'</TelemetryMetaData><SequenceContainer name="Lost"/>', r"'Lost', <SequenceContainer> at line 1"),
    # A type repeated in CommandMetaData (one name space with TelemetryMetaData): the first is read.
    (b"</TelemetryMetaData>", b'</TelemetryMetaData><CommandMetaData><ParameterTypeSet><IntegerParameterType name="U4">'
     b'<IntegerDataEncoding sizeInBits="8"/></IntegerParameterType></ParameterTypeSet></CommandMetaData>',
     r"type '/TEST/U4' of <IntegerParameterType> at line 1 is also defined in TelemetryMetaData"),
])
def test_what_is_not_read_is_named_in_a_warning(old, new, named):
    assert old in DOCUMENT
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning, match=named):
        assert decoded(DOCUMENT.replace(old, new, 1)) == ("CCSDSPacket", VALUES)
