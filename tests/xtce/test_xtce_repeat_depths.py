"""A parameter placed inside repeated entries by one container and once by another: each container chain
gives its packets' values their own shape (a list of repeats, or one value), in packets(), decode(), read()
and encode(); only one chain placing a parameter at two depths is refused."""

import pytest
from hypothesis import given, strategies as st

import bitrove_xtce
from conftest import as_lists, ccsds, columns_of, one_container_xtce, quietly


def ref(name, inner=""):
    return f'<ParameterRefEntry parameterRef="{name}">{inner}</ParameterRefEntry>'


def repeat(count):
    return f"<RepeatEntry><Count><FixedValue>{count}</FixedValue></Count></RepeatEntry>"


def repeated(container, count=2):
    return f'<ContainerRefEntry containerRef="{container}">{repeat(count)}</ContainerRefEntry>'


def container(name, *entries, base=None, apid=None, field="PKT_APID"):
    criteria = f'<RestrictionCriteria><Comparison parameterRef="{field}" value="{apid}"/></RestrictionCriteria>'
    below = f'<BaseContainer containerRef="{base}">{criteria if apid is not None else ""}</BaseContainer>' if base else ""
    return f'<SequenceContainer name="{name}"><EntryList>{"".join(entries)}</EntryList>{below}</SequenceContainer>'


def packet(name, apid, *entries):
    return container(name, *entries, base="CCSDSPacket", apid=apid)


COUNT = '<DynamicValue><ParameterInstanceRef parameterRef="count"/>{}</DynamicValue>'
TYPES = ('<BinaryParameterType name="Data"><BinaryDataEncoding><SizeInBits>'
         + COUNT.format('<LinearAdjustment slope="8"/>') + '</SizeInBits></BinaryDataEncoding></BinaryParameterType>'
         '<ArrayParameterType name="Values" arrayTypeRef="U8"><DimensionList><Dimension><StartingIndex><FixedValue>0'
         '</FixedValue></StartingIndex><EndingIndex>' + COUNT.format('<LinearAdjustment intercept="-1"/>')
         + '</EndingIndex></Dimension></DimensionList></ArrayParameterType>')
CONTAINERS = "".join([
    container("binary_entry", ref("count"), ref("data")),
    packet("binary_packet", 1, repeated("binary_entry"), ref("tail")),
    container("array_entry", ref("count"), '<ArrayParameterRefEntry parameterRef="values"/>'),
    packet("array_packet", 2, repeated("array_entry"), ref("tail")),
    packet("selection_packet", 3, ref("count"), ref("count"), ref("data"), ref("tail")),
    packet("twice", 4, ref("count"), ref("data"), ref("count"), ref("data"), ref("tail")),
    packet("tagged", 6, ref("tag", repeat(2))),
    container("outer", repeated("binary_entry")),
    packet("nested", 8, repeated("outer"), ref("tail")),
    # a chain that places `count` both once and in repeats: its packets have no one value for it
    packet("clash_packet", 5, ref("count"), repeated("binary_entry")),
    packet("counted", 7, ref("count"), ref("tail")),
    container("deeper", repeated("binary_entry"), base="counted", apid=99, field="tail"),
])
PARAMETERS = [("count", "U8"), ("data", "Data"), ("values", "Values"), ("tail", "U8"), ("tag", "U8")]


@pytest.fixture(scope="module")
def definition():
    return bitrove_xtce.load(one_container_xtce(TYPES, PARAMETERS, CONTAINERS, []))


# id: (APID, body bytes, container, values expected: worked out by hand)
CASES = {
    "binary repeats": (1, b"\x01A\x02BC\x09", "binary_packet", {"count": [1, 2], "data": [b"A", b"BC"], "tail": 9}),
    "array repeats": (2, b"\x01\x05\x02\x06\x07\x09", "array_packet", {"count": [1, 2], "values": [[5], [6, 7]],
                                                                       "tail": 9}),
    "an empty repeat": (2, b"\x00\x02\x06\x07\x01", "array_packet", {"count": [0, 2], "values": [[], [6, 7]],
                                                                     "tail": 1}),
    # placed twice: the packet holds the last one, and `data` is sized by the count before it
    "count placed twice": (3, b"\x05\x02AB\x09", "selection_packet", {"count": 2, "data": b"AB", "tail": 9}),
    "sizes from the latest count": (4, b"\x01A\x02BC\x09", "twice", {"count": 2, "data": b"BC", "tail": 9}),
    "repeats of repeats": (8, b"\x01A\x02BC\x00\x01D\x09", "nested", {"count": [[1, 2], [0, 1]],
                                                                   "data": [[b"A", b"BC"], [b"", b"D"]], "tail": 9}),
    "a parameter repeated wherever it is placed": (6, b"\x03\x04", "tagged", {"tag": [3, 4]}),
}
# The cases whose values are each placed once: the packet is built again from them byte for byte.
PLACED_ONCE = {"binary repeats", "array repeats", "an empty repeat", "repeats of repeats",
               "a parameter repeated wherever it is placed"}


@pytest.fixture(params=list(CASES), ids=list(CASES))
def case(request, definition):
    apid, body, name, expected = CASES[request.param]
    return definition, ccsds(apid, body), name, expected, request.param in PLACED_ONCE


def test_values_from_known_bits(case):
    definition, data, name, expected, _ = case
    [found] = definition.packets(data)
    assert (found.container, found.ok) == (name, True)
    assert {key: found.values[key] for key in expected} == expected
    assert {key: found.raw[key] for key in expected} == expected
    assert definition.decode(data).raw == found.raw


@pytest.mark.parametrize("raw", [False, True])
def test_read_gives_each_container_the_columns_of_its_packets(case, raw):
    definition, data, name, _, _ = case
    [found] = definition.packets(data)
    tables = definition.read(data + data, raw=raw)
    assert list(tables) == [name]
    columns = tables[name]
    expected = found.raw if raw else found.values
    assert set(columns) == set(expected)
    for key, value in expected.items():
        column = columns[key]
        assert (column.tolist() if hasattr(column, "tolist") else list(column)) == [value, value], key


def test_encode_builds_what_reads_back(case):
    definition, data, name, _, placed_once = case
    [found] = definition.packets(data)

    def counted(values):         # the packet length left out: counted for the packet built
        return {key: value for key, value in values.items() if key != "PKT_LEN"}
    for built in (definition.encode(name, raw=counted(found.raw)), definition.encode(name, counted(found.values))):
        assert counted(definition.decode(built).raw) == counted(found.raw)
        if placed_once:
            assert built == data


@pytest.mark.parametrize("name, body, expected", [
    ("binary_entry", b"\x02BC", {"count": 2, "data": b"BC"}),
    ("array_entry", b"\x03\x07\x08\x09", {"count": 3, "values": [7, 8, 9]}),
    ("outer", b"\x01A\x02BC", {"count": [1, 2], "data": [b"A", b"BC"]}),       # one level of repeats fewer
], ids=["binary_entry", "array_entry", "outer"])
def test_a_repeated_container_read_alone_gives_its_own_shape(definition, name, body, expected):
    found = definition.decode(body, container=name)
    assert (found.container, found.ok, found.values, found.raw) == (name, True, expected, expected)
    assert definition.encode(name, expected) == body


def test_types_give_the_declared_type_where_containers_shape_a_value_differently(definition):
    declared = {name: parameter.type for name, parameter in definition.parameters.items()}
    for name in ("count", "data", "values"):
        assert definition.types[name] is declared[name]
    tag = definition.types["tag"]          # repeated by every container that places it: a list of U8 values
    assert (tag.kind, tag.element) == ("array", declared["tag"])


@pytest.mark.parametrize("name, data", [
    ("clash_packet", ccsds(5, b"\x01\x01A\x01B\x01C")),
    ("deeper", ccsds(7, b"\x01\x63\x01A\x01B")),       # a packet of `counted` whose tail is 99
], ids=["clash_packet", "deeper"])
def test_a_chain_placing_a_parameter_at_two_depths_is_refused_naming_its_container(definition, name, data):
    message = rf"container '{name}' \(line \d+\) cannot be decoded: parameter 'count' is placed both inside and " \
              rf"outside repeated entries"
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=message):
        list(definition.packets(data))
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=message):
        definition.encode(name, {"count": 1, "data": b"A", "tail": 99})


# A command whose container places its argument once and repeated, beside one that repeats it only.
CLASHING_COMMANDS = (
    '<ArgumentTypeSet><IntegerArgumentType name="U8_T"><IntegerDataEncoding sizeInBits="8"/></IntegerArgumentType>'
    '</ArgumentTypeSet><MetaCommandSet>' + "".join(
        f'<MetaCommand name="{name}"><ArgumentList><Argument name="R" argumentTypeRef="U8_T"/></ArgumentList>'
        f'<CommandContainer name="{name}_C"><EntryList>{entries}<ArgumentRefEntry argumentRef="R">{repeat(2)}'
        '</ArgumentRefEntry></EntryList></CommandContainer></MetaCommand>'
        for name, entries in (("TWICE", '<ArgumentRefEntry argumentRef="R"/>'), ("LIST", "")))
    + '</MetaCommandSet>')


@pytest.mark.parametrize("document, named, usable", [
    (one_container_xtce(TYPES, PARAMETERS, CONTAINERS, []), ["container 'clash_packet'", "container 'deeper'"],
     "telemetry"),
    (one_container_xtce("", []).replace(b"</SpaceSystem>", f"<CommandMetaData>{CLASHING_COMMANDS}</CommandMetaData>"
                                                           f"</SpaceSystem>".encode()),
     ["container '/TEST/TWICE/TWICE_C'"], "command"),
], ids=["telemetry", "command"])
def test_a_chain_placing_a_parameter_at_two_depths_is_named_at_load(document, named, usable):
    """Found when the definition is loaded, not when the container is first used: the load's warning names
    every container that will fail, and only those."""
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning) as caught:
        definition = bitrove_xtce.load(document)
    (message,) = [str(w.message) for w in caught if "use what is not read" in str(w.message)]
    assert message.startswith(f"{len(named)} containers or commands use what is not read")
    assert all(f"{name} (line " in message for name in named)
    assert message.count("is placed both inside and outside repeated entries") == len(named)
    if usable == "telemetry":         # the others read and build as before (the cases above, in full)
        data = ccsds(1, b"\x01A\x02BC\x09")
        [found] = definition.packets(data)
        assert found.ok and found.values["data"] == [b"A", b"BC"]
        assert definition.encode("binary_packet", {k: v for k, v in found.raw.items() if k != "PKT_LEN"}) == data
        assert as_lists(definition.read(data)) == columns_of([found])
    else:
        packet = definition.encode_command("LIST", {"R": [3, 4]})
        assert packet == b"\x03\x04" and definition.decode_command(packet).arguments == {"R": [3, 4]}
        with pytest.raises(bitrove_xtce.XtceDefinitionError, match="TWICE_C.*inside and outside"):
            definition.encode_command("TWICE", {"R": 3})


@given(st.lists(st.binary(max_size=12), min_size=2, max_size=2), st.integers(0, 255), st.booleans())
def test_random_repeats_match_bytes_laid_out_by_hand(definition, items, tail, as_array):
    data = ccsds(2 if as_array else 1, b"".join(bytes([len(item)]) + item for item in items) + bytes([tail]))
    [found] = definition.packets(data)
    field = "values" if as_array else "data"
    expected = {"count": [len(item) for item in items], field: [list(item) if as_array else item for item in items],
                "tail": tail}
    assert found.ok and {key: found.values[key] for key in expected} == expected
    header = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}
    assert definition.encode(found.container, {**header, **expected}) == data


@pytest.mark.parametrize("raw", [False, True])
def test_the_tables_of_files_take_each_container_its_own_shape(definition, tmp_path, raw):
    from bitrove_xtce.tools.stream_tables import decode_files

    path = tmp_path / "mixed.bin"
    path.write_bytes(b"".join(ccsds(apid, body) for apid, body, _, _ in CASES.values()))
    columns, _ = decode_files(definition, [str(path)], raw=raw)
    expected = definition.read(path.read_bytes(), raw=raw)
    assert list(columns) == list(expected)

    def rows(table):              # each column's values and dtype (None for a list)
        return {key: (column.tolist(), column.dtype) if hasattr(column, "dtype") else (list(column), None)
                for key, column in table.items()}
    for name, table in expected.items():
        assert rows(columns[name]) == rows(table), name


@pytest.mark.parametrize("apid, body, name", [
    (1, b"\x02A", "binary_packet"),            # cut inside the first repeat's data
    (1, b"\x01A\x02B", "binary_packet"),       # cut inside the second repeat
    (2, b"\x01", "array_packet"),
    (6, b"\x03", "tagged"),                    # a repeated parameter cut after its first repeat
])
def test_a_packet_cut_inside_repeats_has_no_partial_lists(definition, apid, body, name):
    (found,), _ = quietly(definition.packets, ccsds(apid, body))
    assert found.container == name and found.flags == ("too_short",)
    repeated = {"count", "data", "values", "tag"}
    assert not repeated & set(found.raw) and not repeated & set(found.values)
