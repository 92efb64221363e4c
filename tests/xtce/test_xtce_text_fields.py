"""Fields whose value is text or bytes: booleans written as text or bytes, numbers written as text, string
buffers filled to their end, size tags, and binary fields of a size the decoder cannot find."""

import warnings

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from conftest import as_lists, ccsds, columns_of, one_container_xtce, pack_bits, quietly, with_commands

HEADER = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "PKT_APID": 7, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}


def text_type(kind, name, bits=32, extra="", calibrator=""):
    """A parameter type of `kind` written as UTF-8 text in a fixed buffer ended by a zero byte."""
    return (f'<{kind} name="{name}" {extra}><StringDataEncoding encoding="UTF-8"><SizeInBits><Fixed><FixedValue>'
            f'{bits}</FixedValue></Fixed><TerminationChar>00</TerminationChar></SizeInBits>{calibrator}'
            f'</StringDataEncoding></{kind}>')


DOUBLE_PLUS_ONE = ('<DefaultCalibrator><PolynomialCalibrator><Term coefficient="1" exponent="0"/>'
                   '<Term coefficient="2" exponent="1"/></PolynomialCalibrator></DefaultCalibrator>')
TEXT_TYPES = (
    text_type("BooleanParameterType", "ON_OFF", extra='oneStringValue="ON" zeroStringValue="OFF"')
    + '<BooleanParameterType name="HEX_FLAG" oneStringValue="a5" zeroStringValue="5A"><BinaryDataEncoding>'
      '<SizeInBits><FixedValue>8</FixedValue></SizeInBits></BinaryDataEncoding></BooleanParameterType>'
    + text_type("IntegerParameterType", "INT_TEXT", 48)
    + text_type("FloatParameterType", "FLOAT_TEXT", 64)
    + text_type("IntegerParameterType", "CAL_TEXT", 32, calibrator=DOUBLE_PLUS_ONE)
)
TEXT_FIELDS = [("SWITCH", "ON_OFF"), ("FLAG", "HEX_FLAG"), ("COUNT", "INT_TEXT"), ("RATE", "FLOAT_TEXT"),
               ("SCALED", "CAL_TEXT")]
TEXTS = bitrove_xtce.load(one_container_xtce(TEXT_TYPES, TEXT_FIELDS))


def text_packet(switch=b"ON\0\0", flag=b"\xa5", count=b"100\0\0\0", rate=b"-3.14\0\0\0", scaled=b"20\0\0"):
    return ccsds(7, switch + flag + count + rate + scaled)


@pytest.mark.parametrize("fields, values, written", [
    ({}, {"SWITCH": "ON", "FLAG": "a5", "COUNT": 100, "RATE": -3.14, "SCALED": 41.0}, {}),
    ({"switch": b"OFF\0", "flag": b"\x5a", "count": b"-7\0\0\0\0", "rate": b"1e3\0\0\0\0\0", "scaled": b"0\0\0\0"},
     {"SWITCH": "OFF", "FLAG": "5A", "COUNT": -7, "RATE": 1000.0, "SCALED": 1.0}, {"rate": b"1000.0\0\0"}),
    ({"switch": b"ON\0X", "count": b"123456", "rate": b"-0.03125"},         # buffers filled to their end
     {"SWITCH": "ON", "FLAG": "a5", "COUNT": 123456, "RATE": -0.03125, "SCALED": 41.0}, {"switch": b"ON\0\0"}),
])
def test_booleans_and_numbers_written_as_text(fields, values, written):
    data = text_packet(**fields)
    (packet,), caught = quietly(TEXTS.packets, data)
    assert packet.ok and not caught
    assert packet.values == {**{name: packet.raw[name] for name in HEADER}, "PKT_LEN": len(data) - 7, **values}
    assert as_lists(TEXTS.read(data)) == columns_of([packet])
    # Values are written back as their own texts, with their terminators where the buffer has room for
    # one (a text that fills it is written, and read, without); raw values as the very bytes.
    assert TEXTS.encode("CCSDSPacket", packet.values) == text_packet(**{**fields, **written})
    assert TEXTS.encode("CCSDSPacket", raw=packet.raw) == data


@pytest.mark.parametrize("fields, detail", [
    ({"switch": b"on\0\0"}, "boolean text 'on' is neither 'ON' nor 'OFF'"),
    ({"switch": b"\0\0\0\0"}, "boolean text '' is neither"),
    ({"flag": b"\x01"}, "boolean bytes 01 are neither a5 nor 5a"),
    ({"count": b"1.5\0\0\0"}, "'1.5' is not a whole number"),
    ({"count": b"0x10\0\0"}, "'0x10' is not a whole number"),
    ({"rate": b"fast\0\0\0\0"}, "'fast' is not a number"),
])
def test_any_other_text_is_a_malformed_packet(fields, detail):
    data = text_packet(**fields) + text_packet()
    packets, caught = quietly(TEXTS.packets, data)
    assert packets[0].flags == ("malformed",) and detail in packets[0].problem and packets[1].ok
    assert [w.kind for w in caught] == ["malformed"]
    columns, caught = quietly(TEXTS.read, data)
    assert [w.kind for w in caught] == ["malformed"]
    assert as_lists(columns) == columns_of(packets[1:])


def test_a_boolean_of_bytes_without_hex_texts_is_any_bit_set():
    types = ('<BooleanParameterType name="B"><BinaryDataEncoding><SizeInBits><FixedValue>16</FixedValue>'
             '</SizeInBits></BinaryDataEncoding></BooleanParameterType>')
    definition = bitrove_xtce.load(one_container_xtce(types, [("FLAG", "B")]))
    data = ccsds(7, b"\0\0") + ccsds(7, b"\0\x10")
    assert [p.values["FLAG"] for p in definition.packets(data)] == ["False", "True"]
    assert list(definition.read(data)["CCSDSPacket"]["FLAG"]) == ["False", "True"]


@given(st.integers(-9999, 99999))           # five characters and the terminator fill the six bytes
def test_integers_written_as_text_round_trip(number):
    text = str(number).encode()
    definition = TEXTS
    data = text_packet(count=text + bytes(6 - len(text)))
    (packet,) = definition.packets(data)
    assert packet.values["COUNT"] == number
    assert definition.encode("CCSDSPacket", packet.values) == data


@given(st.floats(allow_nan=False, allow_infinity=False, width=32).filter(lambda x: len(repr(x)) <= 7))
def test_floats_written_as_text_round_trip(number):
    text = repr(number).encode()
    data = text_packet(rate=text + bytes(8 - len(text)))
    (packet,) = TEXTS.packets(data)
    assert packet.values["RATE"] == float(text)
    assert TEXTS.encode("CCSDSPacket", packet.values) == data


SIZED = bitrove_xtce.load(one_container_xtce(
    '<StringParameterType name="PASCAL"><StringDataEncoding encoding="US-ASCII"><Variable maxSizeInBits="2048">'
    '<LeadingSize sizeInBitsOfSizeTag="8"/></Variable></StringDataEncoding></StringParameterType>'
    '<BinaryParameterType name="BLOB"><BinaryDataEncoding><SizeInBits><LeadingSize sizeInBitsOfSizeTag="16"/>'
    '</SizeInBits></BinaryDataEncoding></BinaryParameterType>',
    [("NAME", "PASCAL"), ("DATA", "BLOB"), ("AFTER", "U8")]))


@pytest.mark.parametrize("name, blob", [(b"", b""), (b"abc", b"\x01\x02"), (b"x" * 255, bytes(range(40)))])
def test_size_tags_count_the_bytes_after_them(name, blob):
    data = ccsds(7, bytes([len(name)]) + name + len(blob).to_bytes(2, "big") + blob + b"\x2a")
    (packet,), caught = quietly(SIZED.packets, data)
    assert packet.ok and not caught
    assert (packet.values["NAME"], packet.raw["DATA"], packet.values["AFTER"]) == (name.decode(), blob, 42)
    assert SIZED.encode("CCSDSPacket", packet.values) == data
    assert as_lists(SIZED.read(data)) == columns_of([packet])


def test_a_binary_field_whose_size_an_algorithm_finds_is_flagged():
    """A ground system writes a size of -1 for "the transform algorithm finds the size"; the algorithm is
    not run, so the packet is flagged, never an error."""
    types = ('<BinaryParameterType name="ALGO"><BinaryDataEncoding><SizeInBits><FixedValue>-1</FixedValue>'
             '</SizeInBits><FromBinaryTransformAlgorithm name="LeadingSizeDecoder"/></BinaryDataEncoding>'
             '</BinaryParameterType>')
    definition = bitrove_xtce.load(one_container_xtce(types, [("FIRST", "U8"), ("BLOB", "ALGO")]))
    data = ccsds(7, b"\x01\x02\x03") + ccsds(7, b"\x04")
    packets, caught = quietly(definition.packets, data)
    assert [p.flags for p in packets] == [("malformed",), ("malformed",)]
    assert packets[0].raw["FIRST"] == 1 and "algorithm 'LeadingSizeDecoder'" in packets[0].problem
    assert "parameter 'BLOB': binary field whose size algorithm" in packets[0].problem
    assert [w.kind for w in caught] == ["malformed", "malformed"]
    columns, caught = quietly(definition.read, data)
    assert columns == {} and len(caught) == 2
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="'BLOB'"):
        definition.encode("CCSDSPacket", {**HEADER, "FIRST": 1}, raw={"BLOB": b"\x02"})


@pytest.mark.parametrize("kind, side, algorithm", [
    ("BinaryParameterType", "TelemetryMetaData", "FromBinaryTransformAlgorithm"),
    ("BinaryArgumentType", "CommandMetaData", "ToBinaryTransformAlgorithm"),
])
def test_a_size_an_algorithm_finds_is_warned_about_at_load_by_type_element_and_line(kind, side, algorithm):
    set_tag = "ParameterTypeSet" if side == "TelemetryMetaData" else "ArgumentTypeSet"
    document = (f'<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="S"><{side}><{set_tag}>\n'
                f'<{kind} name="STAMP">\n<BinaryDataEncoding><SizeInBits><FixedValue>-1</FixedValue></SizeInBits>'
                f'<{algorithm} name="Stamper"/></BinaryDataEncoding></{kind}></{set_tag}></{side}></SpaceSystem>')
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning, match="<BinaryDataEncoding> at line 3: type 'STAMP' takes "
                                                                "its size from the algorithm 'Stamper', which is not run"):
        bitrove_xtce.load(document.encode())


def test_a_transform_algorithm_beside_a_known_size_is_named_at_load_and_the_bytes_are_the_value():
    types = ('<BinaryParameterType name="PAIR">\n<BinaryDataEncoding><SizeInBits><FixedValue>16</FixedValue>'
             '</SizeInBits><FromBinaryTransformAlgorithm name="Swapper"/></BinaryDataEncoding></BinaryParameterType>')
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning, match="<FromBinaryTransformAlgorithm> at line 2: type "
                      "'PAIR' converts its field with the algorithm 'Swapper', which is not run"):
        definition = bitrove_xtce.load(one_container_xtce(types, [("BLOB", "PAIR")]))
    assert definition.decode(ccsds(7, b"\x01\x02")).values["BLOB"] == b"\x01\x02"


@pytest.mark.parametrize("raw", [{}, {"BLOB": 0}, {"BLOB": b"\x02"}])
def test_a_field_whose_size_an_algorithm_finds_is_refused_when_encoding_whatever_value_is_given(raw):
    types = ('<BinaryParameterType name="ALGO"><BinaryDataEncoding><SizeInBits><FixedValue>-1</FixedValue>'
             '</SizeInBits><FromBinaryTransformAlgorithm name="Finder"/></BinaryDataEncoding></BinaryParameterType>')
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")                   # the load warns about the algorithm (tested above)
        definition = bitrove_xtce.load(one_container_xtce(types, [("BLOB", "ALGO")]))
    with pytest.raises(bitrove_xtce.XtceEncodeError,
                       match="parameter 'BLOB': a binary field whose size algorithm 'Finder' finds is not written"):
        definition.encode("CCSDSPacket", HEADER, raw=raw)


def test_a_negative_size_without_an_algorithm_is_refused_at_load():
    types = ('<BinaryParameterType name="NEG"><BinaryDataEncoding><SizeInBits><FixedValue>-16</FixedValue>'
             '</SizeInBits></BinaryDataEncoding></BinaryParameterType>')
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="negative.*line"):
        bitrove_xtce.load(one_container_xtce(types, [("BLOB", "NEG")]))


@pytest.mark.parametrize("buffer, text", [(b"ABCD", "ABCD"), (b"AB\0\0", "AB"), (b"\0BCD", ""), (b"A\0C\0", "A")])
def test_a_fixed_buffer_filled_to_its_end_is_all_text(buffer, text):
    types = ('<StringParameterType name="S4"><StringDataEncoding encoding="US-ASCII"><SizeInBits><Fixed>'
             '<FixedValue>32</FixedValue></Fixed><TerminationChar>00</TerminationChar></SizeInBits>'
             '</StringDataEncoding></StringParameterType>')
    definition = bitrove_xtce.load(one_container_xtce(types, [("NAME", "S4"), ("AFTER", "U8")]))
    data = ccsds(7, buffer + b"\x2a")
    (packet,), caught = quietly(definition.packets, data)
    assert packet.ok and not caught and (packet.values["NAME"], packet.values["AFTER"]) == (text, 42)
    assert as_lists(definition.read(data)) == columns_of([packet])
    assert definition.encode("CCSDSPacket", raw=packet.raw) == data
    # Written back, a text that fills the buffer has no terminator, as it was read.
    assert definition.encode("CCSDSPacket", packet.values) == ccsds(7, text.encode() + bytes(4 - len(text)) + b"\x2a")


def test_criteria_compare_numbers_written_as_text_as_numbers():
    high = ('<SequenceContainer name="HIGH"><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>'
            '<ComparisonList><Comparison parameterRef="COUNT" value="99" comparisonOperator="&gt;"/>'
            '<Comparison parameterRef="SCALED" value="41.0"/></ComparisonList></RestrictionCriteria>'
            '</BaseContainer><EntryList/></SequenceContainer>')
    definition = bitrove_xtce.load(one_container_xtce(TEXT_TYPES, TEXT_FIELDS, high))
    data = text_packet() + text_packet(count=b"99\0\0\0\0") + text_packet(count=b"1000\0\0", scaled=b"21\0\0")
    assert [p.container for p in definition.packets(data)] == ["HIGH", "CCSDSPacket", "CCSDSPacket"]
    columns = as_lists(definition.read(data))
    assert columns["HIGH"]["COUNT"] == [100] and columns["CCSDSPacket"]["COUNT"] == [99, 1000]
    assert definition.encode("HIGH", {**HEADER, "SWITCH": "ON", "FLAG": "a5", "COUNT": 100, "RATE": -3.14}) == \
        text_packet()


# A command of a boolean and a number written as text, of the same types as the parameters above.
TEXT_ARGUMENTS = bitrove_xtce.load(with_commands(one_container_xtce("", []), (
    "<ArgumentTypeSet>" + TEXT_TYPES.replace("ParameterType", "ArgumentType") + "</ArgumentTypeSet>"
    '<MetaCommandSet><MetaCommand name="SET"><ArgumentList><Argument name="SWITCH" argumentTypeRef="ON_OFF"/>'
    '<Argument name="COUNT" argumentTypeRef="INT_TEXT"/></ArgumentList><CommandContainer name="SET"><EntryList>'
    '<ArgumentRefEntry argumentRef="SWITCH"/><ArgumentRefEntry argumentRef="COUNT"/></EntryList>'
    '</CommandContainer></MetaCommand></MetaCommandSet>')))


@pytest.mark.parametrize("switch, count, written, read_back", [
    (False, 7, b"OFF\0" b"7\0\0\0\0\0", "OFF"),
    (True, -42, b"ON\0\0" b"-42\0\0\0", "ON"),
    ("OFF", 12345, b"OFF\0" b"12345\0", "OFF"),
])
def test_command_arguments_written_as_text(switch, count, written, read_back):
    """A boolean or number argument of a string encoding is written as its text and read back as the value."""
    data = TEXT_ARGUMENTS.encode_command("SET", {"SWITCH": switch, "COUNT": count})
    assert data == written
    decoded = TEXT_ARGUMENTS.decode_command(data)
    assert (decoded.name, decoded.arguments, decoded.flags) == ("SET", {"SWITCH": read_back, "COUNT": count}, ())


@pytest.mark.parametrize("arguments, message", [
    ({"SWITCH": "MAYBE", "COUNT": 1}, "argument 'SWITCH': 'MAYBE' is neither True/False nor 'ON'/'OFF'"),
    ({"SWITCH": True, "COUNT": 1234567}, "argument 'COUNT'"),          # seven characters in six bytes
])
def test_command_arguments_written_as_text_that_do_not_fit_are_refused(arguments, message):
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=message):
        TEXT_ARGUMENTS.encode_command("SET", arguments)


STRUCTURED_TEXT = bitrove_xtce.load(one_container_xtce(
    TEXT_TYPES
    + '<AggregateParameterType name="PAIR_T"><MemberList><Member name="switch" typeRef="ON_OFF"/>'
      '<Member name="count" typeRef="INT_TEXT"/></MemberList></AggregateParameterType>'
      '<ArrayParameterType name="SWITCHES_T" arrayTypeRef="ON_OFF"><DimensionList><Dimension><StartingIndex>'
      '<FixedValue>0</FixedValue></StartingIndex><EndingIndex><FixedValue>1</FixedValue></EndingIndex>'
      '</Dimension></DimensionList></ArrayParameterType>',
    [("PAIR", "PAIR_T"), ("SWITCHES", "SWITCHES_T"), ("COUNT", "INT_TEXT")],
    entries=['<ParameterRefEntry parameterRef="PAIR"/><ParameterRefEntry parameterRef="SWITCHES"/>'
             '<ParameterRefEntry parameterRef="COUNT"><RepeatEntry><Count><FixedValue>2</FixedValue></Count>'
             '</RepeatEntry></ParameterRefEntry>']))


def structured_text_packet(pair_switch=b"ON\0\0", pair_count=b"12\0\0\0\0", switches=b"OFF\0ON\0\0",
                           counts=b"7\0\0\0\0\0-8\0\0\0\0"):
    return ccsds(7, pair_switch + pair_count + switches + counts)


@pytest.mark.parametrize("fields, detail", [
    ({"pair_switch": b"on\0\0"}, "boolean text 'on' is neither 'ON' nor 'OFF'"),      # an aggregate's member
    ({"pair_count": b"1e3\0\0\0"}, "'1e3' is not a whole number"),
    ({"switches": b"OFF\0YES\0"}, "boolean text 'YES'"),                              # an array's element
    ({"counts": b"7\0\0\0\0\0x\0\0\0\0\0"}, "'x' is not a whole number"),              # a repeat
])
def test_text_inside_structures_is_checked_as_a_parameter_s(fields, detail):
    """A member, element or repeat written as text holds one of its texts, or the packet is malformed and
    left out of read(), as a parameter written as text; the same packet with good texts reads whole."""
    good = structured_text_packet()
    (packet,), caught = quietly(STRUCTURED_TEXT.packets, good)
    assert packet.ok and not caught
    assert (packet.values["PAIR"], packet.values["SWITCHES"], packet.values["COUNT"]) == \
        ({"switch": "ON", "count": 12}, ["OFF", "ON"], [7, -8])
    bad = structured_text_packet(**fields)
    with pytest.warns(bitrove_xtce.PacketWarning, match=detail):
        (packet,) = STRUCTURED_TEXT.packets(bad)
    assert packet.flags == ("malformed",)
    packet.values           # the values decoded before the fault; never a bare exception
    with pytest.warns(bitrove_xtce.PacketWarning, match=detail):
        table = STRUCTURED_TEXT.read(good + bad + good)["CCSDSPacket"]
    assert (table["PAIR.count"].tolist(), table["COUNT"].tolist()) == ([12, 12], [[7, -8], [7, -8]])


@pytest.mark.parametrize("buffer_bytes, body, text", [
    (4, b"\x03abc", "abc"),
    (0, b"", None),                   # a buffer too small for the size tag itself: no value, flagged
    (1, b"\x00", ""),
])
def test_a_size_tag_inside_a_buffer_another_field_sizes(buffer_bytes, body, text):
    types = ('<StringParameterType name="S"><StringDataEncoding><Variable maxSizeInBits="64"><DynamicValue>'
             '<ParameterInstanceRef parameterRef="BYTES"/><LinearAdjustment slope="8"/></DynamicValue>'
             '<LeadingSize sizeInBitsOfSizeTag="8"/></Variable></StringDataEncoding></StringParameterType>')
    definition = bitrove_xtce.load(one_container_xtce(types, [("BYTES", "U8"), ("TEXT", "S"), ("AFTER", "U8")]))
    data = ccsds(7, bytes([buffer_bytes]) + body + b"\x2a")
    (packet,), caught = quietly(definition.packets, data)
    assert (packet.values["TEXT"], packet.values["AFTER"]) == (text, 42)
    assert ("calibration" in packet.flags) == (text is None)


@settings(max_examples=40, deadline=None)
@given(buffers=st.lists(st.sampled_from([b"ABCD", b"AB\0\0", b"\xff\xfeA\0", b"\xc3\xa9\0\0"]), min_size=1, max_size=6),
       repeat=st.integers(1, 4))
def test_read_gives_each_text_as_packets_does_whether_it_holds_or_changes(buffers, repeat):
    """A text column that holds one value all along is converted once; read() gives what packets() gives
    row for row, and text that is not UTF-8 has no value in any row, with a problem told for each."""
    definition = bitrove_xtce.load(one_container_xtce(text_type("StringParameterType", "S4"), [("NAME", "S4")]))
    data = b"".join(ccsds(7, buffer) for buffer in buffers for _ in range(repeat))
    def told():
        found = definition.last_summary.problems.get("calibration")
        return found.count if found is not None else 0
    packets, _ = quietly(lambda: [p for p in definition.packets(data) if p.values is not None])
    told_by_packets = told()
    columns, _ = quietly(definition.read, data)
    assert as_lists(columns) == columns_of(packets)
    assert told() == told_by_packets == sum(1 for p in packets if p.flags) == \
        sum(repeat for buffer in buffers if buffer.startswith(b"\xff"))
