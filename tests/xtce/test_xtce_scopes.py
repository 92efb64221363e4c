"""Nested SpaceSystems as scopes: references by plain name, relative and absolute path, public names,
and one definition from several documents."""

import pickle
import posixpath

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from bitrove_xtce.model.scopes import normalized
from conftest import CCSDS_HEADER, ccsds, pack_bits

XTCE = "http://www.omg.org/spec/XTCE/20180204"
HEADER_TYPES = "".join(f'<IntegerParameterType name="U{n}"><IntegerDataEncoding sizeInBits="{n}"/></IntegerParameterType>'
                       for n in sorted({bits for _, bits in CCSDS_HEADER}))
HEADER = (f'<TelemetryMetaData><ParameterTypeSet>{HEADER_TYPES}</ParameterTypeSet><ParameterSet>'
          + "".join(f'<Parameter name="{name}" parameterTypeRef="U{bits}"/>' for name, bits in CCSDS_HEADER)
          + '</ParameterSet><ContainerSet><SequenceContainer name="CCSDSPacket" abstract="true"><EntryList>'
          + "".join(f'<ParameterRefEntry parameterRef="{name}"/>' for name, _ in CCSDS_HEADER)
          + "</EntryList></SequenceContainer></ContainerSet></TelemetryMetaData>")


def subsystem(name, word_bits, parameters, base, apid_ref, apid, entries):
    """A nested SpaceSystem with its own type `Word`, parameters (name, type reference) and a container HK."""
    return (f'<SpaceSystem name="{name}"><TelemetryMetaData><ParameterTypeSet>'
            f'<IntegerParameterType name="Word"><IntegerDataEncoding sizeInBits="{word_bits}"/></IntegerParameterType>'
            '</ParameterTypeSet><ParameterSet>'
            + "".join(f'<Parameter name="{p}" parameterTypeRef="{t}"/>' for p, t in parameters)
            + f'</ParameterSet><ContainerSet><SequenceContainer name="HK"><BaseContainer containerRef="{base}">'
              f'<RestrictionCriteria><Comparison parameterRef="{apid_ref}" value="{apid}"/></RestrictionCriteria>'
              '</BaseContainer><EntryList>'
            + "".join(f'<ParameterRefEntry parameterRef="{e}"/>' for e in entries)
            + "</EntryList></SequenceContainer></ContainerSet></TelemetryMetaData></SpaceSystem>")


# The header fields encode() is not given: version, type, secondary-header flag, flags, count.
HEADER_RAW = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}

# Two SpaceSystems that both define a type Word, a parameter MODE and a container HK.
POWER = subsystem("Power", 8, [("MODE", "Word"), ("VOLTS", "../U16")], "/Sat/CCSDSPacket", "../PKT_APID", 1,
                  ["MODE", "./VOLTS"])
THERMAL = subsystem("Thermal", 16, [("MODE", "Word"), ("TEMP", "/Sat/Power/Word")], "../CCSDSPacket", "PKT_APID", 2,
                    ["Thermal/MODE", "TEMP", "VOLTS"])
SCOPED = f'<SpaceSystem xmlns="{XTCE}" name="Sat">{HEADER}{POWER}{THERMAL}</SpaceSystem>'.encode()

# (APID, body, container, values) with the bits written by hand.
PACKETS = [
    (1, pack_bits((0x12, 8), (0x3456, 16)), "/Sat/Power/HK", {"/Sat/Power/MODE": 0x12, "VOLTS": 0x3456}),
    (2, pack_bits((0xABCD, 16), (0x7F, 8), (0x0102, 16)), "/Sat/Thermal/HK",
     {"/Sat/Thermal/MODE": 0xABCD, "TEMP": 0x7F, "VOLTS": 0x0102}),
]


@pytest.fixture(scope="module")
def scoped():
    return bitrove_xtce.load(SCOPED)


@pytest.mark.parametrize("apid, body, container, values", PACKETS)
def test_each_scope_reads_its_own_names(scoped, apid, body, container, values):
    [packet] = scoped.packets(ccsds(apid, body))
    assert packet.flags == () or not packet.flags
    assert packet.container == container
    assert {k: v for k, v in packet.values.items() if k not in dict(CCSDS_HEADER)} == values
    assert scoped.encode(container, values, raw=HEADER_RAW) == ccsds(apid, body)


def test_read_columns_equal_packets(scoped):
    stream = b"".join(ccsds(apid, body, sequence=i) for i, (apid, body, _, _) in enumerate(PACKETS * 3))
    columns = scoped.read(stream)
    for container in ("/Sat/Power/HK", "/Sat/Thermal/HK"):
        expected = [p.values for p in scoped.packets(stream) if p.container == container]
        assert len(expected) == 3
        assert {name: list(column) for name, column in columns[container].items()} == \
            {name: [values[name] for values in expected] for name in expected[0]}


@pytest.mark.parametrize("public, path", [
    ("VOLTS", "/Sat/Power/VOLTS"), ("PKT_APID", "/Sat/PKT_APID"),
    ("/Sat/Power/MODE", "/Sat/Power/MODE"), ("/Sat/Thermal/MODE", "/Sat/Thermal/MODE"),
])
def test_parameters_answer_to_public_name_and_full_path(scoped, public, path):
    parameter = scoped.parameters[path]
    assert parameter is scoped.parameters[public] and parameter.name == public and parameter.path == path
    assert path in scoped.parameters and public in scoped.parameters
    assert "MODE" not in scoped.parameters                      # the short name stands in two scopes
    assert scoped.containers["/Sat/CCSDSPacket"] is scoped.containers["CCSDSPacket"]
    assert bitrove_xtce.load(SCOPED, root="/Sat/CCSDSPacket").root == "CCSDSPacket"


def test_same_type_name_in_two_scopes_keeps_its_own_size(scoped):
    bits = {name: scoped.parameters[name].type.encoding.bits
            for name in ("/Sat/Power/MODE", "/Sat/Thermal/MODE", "TEMP")}
    assert bits == {"/Sat/Power/MODE": 8, "/Sat/Thermal/MODE": 16, "TEMP": 8}


def swap(document, old, new):
    assert old in document
    return document.replace(old, new, 1)


@pytest.mark.parametrize("old, new, message", [
    # A plain name that two sibling scopes define, used where neither is in scope.
    (b'<ParameterRefEntry parameterRef="TEMP"/>', b'<ParameterRefEntry parameterRef="Power/MODE"/>'
     b'<ParameterRefEntry parameterRef="MODE"/><ParameterRefEntry parameterRef="Cooling/MODE"/>',
     r"entry names an unknown parameter 'Cooling/MODE'"),
    (b'<ParameterRefEntry parameterRef="PKT_LEN"/>', b'<ParameterRefEntry parameterRef="PKT_LEN"/>'
     b'<ParameterRefEntry parameterRef="MODE"/>', None),
    (b'<ParameterRefEntry parameterRef="TEMP"/>', b'<ParameterRefEntry parameterRef="../MODE"/>',
     r"entry names an unknown parameter '../MODE'"),
    (b'<Comparison parameterRef="PKT_APID"', b'<Comparison parameterRef="/Sat/Power/PKT_APID"',
     r"comparison names an unknown parameter '/Sat/Power/PKT_APID': <Comparison> at line"),
    (b'parameterTypeRef="../U16"', b'parameterTypeRef="../../../U16"', r"unknown type '../../../U16'"),
    (b'<BaseContainer containerRef="../CCSDSPacket">', b'<BaseContainer containerRef="Nowhere/CCSDSPacket">',
     r"unknown container 'Nowhere/CCSDSPacket'"),
    (b'<Parameter name="VOLTS"', b'<Parameter name="MODE"',
     r"parameter '/Sat/Power/MODE' defined twice: <Parameter> at line 1, first at <Parameter> at line 1"),
])
def test_references_that_name_nothing_or_twice_are_refused(old, new, message):
    document = swap(SCOPED, old, new)
    if message is None:
        # MODE, used in the root scope, is in neither the root nor around it, and stands in two sub-scopes.
        message = r"entry names parameter 'MODE', which is not in /Sat .*ambiguous: it may be /Sat/Power/MODE, " \
                  r"/Sat/Thermal/MODE: <ParameterRefEntry> at line"
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=message):
        bitrove_xtce.load(document)


def test_a_name_found_only_in_a_sibling_scope_is_used_when_unique(scoped):
    # Thermal's HK places VOLTS, defined only in Power.
    assert scoped.containers["/Sat/Thermal/HK"].entries[-1].parameter is scoped.parameters["/Sat/Power/VOLTS"]


ROOT_ONLY = f'<SpaceSystem xmlns="{XTCE}" name="Sat">{HEADER}</SpaceSystem>'.encode()
PAYLOAD = (f'<SpaceSystem xmlns="{XTCE}" name="Payload">'
           + subsystem("Camera", 8, [("MODE", "Word"), ("GAIN", "/Sat/U16")], "/Sat/CCSDSPacket", "/Sat/PKT_APID", 3,
                       ["MODE", "GAIN"])[len('<SpaceSystem name="Camera">'):]).encode()
SAT_POWER = f'<SpaceSystem xmlns="{XTCE}" name="Sat">{POWER}</SpaceSystem>'.encode()


@pytest.mark.parametrize("documents, apid, body, container, values", [
    ((ROOT_ONLY, PAYLOAD), 3, pack_bits((5, 8), (0xBEEF, 16)), "HK", {"MODE": 5, "GAIN": 0xBEEF}),
    # The same root SpaceSystem in two documents is one scope.
    ((SAT_POWER, ROOT_ONLY), 1, pack_bits((7, 8), (9, 16)), "HK", {"MODE": 7, "VOLTS": 9}),
])
def test_several_documents_are_one_definition(tmp_path, documents, apid, body, container, values):
    paths = []
    for i, document in enumerate(documents):
        paths.append(tmp_path / f"part{i}.xml")
        paths[-1].write_bytes(document)
    definition = bitrove_xtce.load(paths)
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="unknown"):
        bitrove_xtce.load(documents[0] if documents[0] is PAYLOAD or documents[0] is SAT_POWER else documents[1])
    copy = pickle.loads(pickle.dumps(definition))
    for each in (definition, copy):
        [packet] = each.packets(ccsds(apid, body))
        assert (packet.container, {k: packet.values[k] for k in values}) == (container, values)
        assert each.encode(container, values, raw=HEADER_RAW) == ccsds(apid, body)
    assert copy.document == definition.document == tuple(documents)


@pytest.mark.parametrize("as_paths, named", [(True, "of part1.xml"), (False, "of document 2")])
def test_an_error_in_one_of_several_documents_names_it(tmp_path, as_paths, named):
    broken = PAYLOAD.replace(b'parameterTypeRef="/Sat/U16"', b'parameterTypeRef="/Sat/U17"')
    sources = [ROOT_ONLY, broken]
    if as_paths:
        for i, document in enumerate(sources):
            (tmp_path / f"part{i}.xml").write_bytes(document)
        sources = [tmp_path / "part0.xml", tmp_path / "part1.xml"]
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=f"unknown type '/Sat/U17': <Parameter> at line 1 {named}$"):
        bitrove_xtce.load(sources)


PARTS = st.lists(st.sampled_from(["a", "b", "c", ".", ".."]), min_size=1, max_size=8)


@given(start=st.lists(st.sampled_from(["x", "y"]), min_size=1, max_size=4), parts=PARTS, absolute=st.booleans())
def test_paths_resolve_like_posix_paths(start, parts, absolute):
    reference = ("/" if absolute else "") + "/".join(parts)
    scope = "/" + "/".join(start)
    expected = posixpath.normpath(posixpath.join(scope, reference))
    climbs = False
    depth = 0 if absolute else len(start)
    for part in parts:
        depth += -1 if part == ".." else 0 if part == "." else 1
        climbs = climbs or depth < 0
    assert normalized(scope, reference) == (None if climbs else expected)


# A tree of SpaceSystems under /R (children named A and B, three levels), each defining some of the
# parameters p and q: {system path: names it defines}.
TREES = st.dictionaries(
    st.lists(st.sampled_from("AB"), max_size=3).map(lambda parts: "/R" + "".join("/" + p for p in parts)),
    st.sets(st.sampled_from("pq")), min_size=1, max_size=10)


def tree_document(tree):
    """The XML of `tree` (every ancestor of a listed system exists, possibly defining nothing)."""
    systems = {"/".join(path.split("/")[:k]) for path in tree for k in range(2, path.count("/") + 2)}

    def element(path):
        defined = "".join(f'<Parameter name="{n}" parameterTypeRef="/R/U8"/>' for n in sorted(tree.get(path, ())))
        types = '<ParameterTypeSet><IntegerParameterType name="U8"><IntegerDataEncoding sizeInBits="8"/>' \
                '</IntegerParameterType></ParameterTypeSet>' if path == "/R" else ""
        nested = "".join(element(child) for child in sorted(systems) if child.rpartition("/")[0] == path)
        return (f'<SpaceSystem name="{path.rpartition("/")[2]}"><TelemetryMetaData>{types}<ParameterSet>{defined}'
                f'</ParameterSet></TelemetryMetaData>{nested}</SpaceSystem>')
    return element("/R").replace("<SpaceSystem", f'<SpaceSystem xmlns="{XTCE}"', 1).encode(), sorted(systems)


@settings(max_examples=60, deadline=None)
@given(tree=TREES)
def test_names_resolve_to_the_nearest_scope_outward_then_to_a_unique_one(tree):
    from lxml import etree

    from bitrove_xtce.model.scopes import Scopes

    document, systems = tree_document(tree)
    scopes = Scopes.of([etree.fromstring(document)])
    defined = {f"{s}/{n}" for s, names in tree.items() for n in names}
    for scope in systems:
        for name in "pq":
            outward = [s for s in systems if scope == s or scope.startswith(s + "/")]
            nearest = [f"{s}/{name}" for s in sorted(outward, key=len, reverse=True) if f"{s}/{name}" in defined]
            anywhere = sorted(p for p in defined if p.endswith("/" + name))
            outcome = outcome_of(scopes.resolve, "parameter", name, scope)
            if nearest:
                assert outcome == nearest[0]
            elif len(anywhere) == 1:
                assert outcome == anywhere[0]
            else:
                assert outcome == ("ambiguous" if anywhere else "unknown")
            parent = scope.rpartition("/")[0]
            expected_up = f"{parent}/{name}" if parent and f"{parent}/{name}" in defined else "unknown"
            assert outcome_of(scopes.resolve, "parameter", f"../{name}", scope) == expected_up
    for path in defined:
        assert all(scopes.resolve("parameter", path, scope) == path for scope in systems)


def outcome_of(resolve, *args):
    """What resolve() gives: the path, or "ambiguous" / "unknown" for the error it raises."""
    try:
        return resolve(*args)
    except bitrove_xtce.XtceDefinitionError as error:
        return "ambiguous" if "ambiguous" in str(error) else "unknown"


def test_a_name_holding_a_slash_is_read_as_a_path_to_itself():
    # Defined in Power as BUS/VOLTS, placed there as ./BUS/VOLTS and from Thermal as BUS/VOLTS (the one
    # item of that path tail).
    document = SCOPED.replace(b'"VOLTS"', b'"BUS/VOLTS"').replace(b'"./VOLTS"', b'"./BUS/VOLTS"')
    assert document.count(b"BUS/VOLTS") == 3
    definition = bitrove_xtce.load(document)
    apid, body, container, values = PACKETS[0]
    [packet] = definition.packets(ccsds(apid, body))
    assert packet.values["BUS/VOLTS"] == values["VOLTS"]
    assert definition.parameters["/Sat/Power/BUS/VOLTS"].name == "BUS/VOLTS"
