"""Commands that refer to their own arguments' values (ArgumentInstanceRef): entries included or left out by
an argument's value, a binary argument sized by another argument, conditions comparing two arguments."""

import re
import struct

import pytest
from hypothesis import given, strategies as st

import bitrove_xtce
from command_documents import ARGUMENT_REFS
from conftest import one_container_xtce, pack_bits, with_commands


@pytest.fixture
def definition():
    return bitrove_xtce.load(with_commands(one_container_xtce("", []), ARGUMENT_REFS))


def header(length):
    """The primary header of a telecommand of APID 101, sequence count 0."""
    return pack_bits((0, 3), (1, 1), (0, 1), (101, 11), (3, 2), (0, 14), (length, 16))


# (command, arguments, the bytes after the header: checked by hand)
PACKETS = [
    ("LOAD", {"KIND": "PLAIN", "COUNT": 2, "DATA": b"ab"}, bytes([0, 2]) + b"ab"),       # EXTRA and TAIL left out
    ("LOAD", {"KIND": "WITH_EXTRA", "COUNT": 1, "DATA": b"a", "EXTRA": 9}, bytes([1, 1]) + b"a" + bytes([9])),
    ("LOAD", {"KIND": "WITH_EXTRA", "COUNT": 1, "DATA": b"a", "EXTRA": 1}, bytes([1, 1]) + b"a" + bytes([1, 238])),
    ("LOAD", {"KIND": 2, "COUNT": 0, "DATA": b"", "EXTRA": 5, "TAIL": 7}, bytes([2, 0, 5, 7])),
    ("LOAD", {"KIND": "PLAIN", "DATA": b"xyz"}, bytes([0, 3]) + b"xyz"),                  # COUNT from DATA
    ("LOAD_FULL", {"DATA": b"\xff", "EXTRA": 3}, bytes([2, 1, 255, 3, 238])),
]


@pytest.mark.parametrize("name, arguments, body", PACKETS)
def test_packets_follow_the_arguments_they_refer_to(definition, name, arguments, body):
    built = definition.encode_command(name, arguments, SRC_SEQ_CTR=0)
    assert built == header(len(body) - 1) + body
    command = definition.decode_command(built)
    assert command.ok and command.name == ("LOAD_FULL" if body[0] == 2 else "LOAD")     # the most derived
    expected = {"KIND": {0: "PLAIN", 1: "WITH_EXTRA", 2: "FULL"}.get(arguments.get("KIND"), arguments.get("KIND", "FULL")),
                "COUNT": len(arguments["DATA"]), **{k: v for k, v in arguments.items() if k not in ("KIND", "COUNT")}}
    if body[-1] == 238 and "TAIL" not in arguments:
        expected["TAIL"] = 238
    assert command.arguments == expected


@given(kind=st.sampled_from(["PLAIN", "WITH_EXTRA", "FULL"]), data=st.binary(max_size=12), extra=st.integers(0, 12))
def test_what_is_encoded_decodes_back(kind, data, extra):
    definition = bitrove_xtce.load(with_commands(one_container_xtce("", []), ARGUMENT_REFS))
    arguments = {"KIND": kind, "DATA": data, **({"EXTRA": extra} if kind != "PLAIN" else {})}
    command = definition.decode_command(definition.encode_command("LOAD", arguments))
    tail = kind == "FULL" or (kind != "PLAIN" and extra == len(data))
    assert command.name == ("LOAD_FULL" if kind == "FULL" else "LOAD")
    assert command.arguments == {**arguments, "COUNT": len(data), **({"TAIL": 238} if tail else {})}


@pytest.mark.parametrize("arguments, message", [
    ({"KIND": "PLAIN", "COUNT": 1, "DATA": b"a", "EXTRA": 4},
     "command 'LOAD', argument 'EXTRA': 4 is given, but the include condition of its entry leaves it out of this "
     "packet"),
    ({"KIND": "PLAIN", "COUNT": 1, "DATA": b"a", "TAIL": 4}, "argument 'TAIL': 4 is given, but the include"),
    ({"KIND": "WITH_EXTRA", "COUNT": 1, "DATA": b"a"},
     "command 'LOAD': no value given for argument 'EXTRA', which has no initial value"),
    ({"COUNT": 1, "DATA": b"a"}, "command 'LOAD': no value given for argument 'KIND', which has no initial value"),
    ({"KIND": "PLAIN", "COUNT": 2, "DATA": b"a"}, "command 'LOAD': argument 'DATA': raw value of 1 bytes does not "
                                                  "fill a 16-bit field"),
])
def test_values_the_packet_cannot_carry_are_refused(definition, arguments, message):
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=re.escape(message)):
        definition.encode_command("LOAD", arguments)


@pytest.mark.parametrize("reference, message", [
    ('<Comparison value="1"><ArgumentInstanceRef argumentRef="NOPE"/></Comparison>',
     "comparison names argument 'NOPE', which is no argument of the command or its bases (KIND, COUNT, DATA, "
     "EXTRA, TAIL)"),
    ('<BooleanExpression><Condition><ArgumentInstanceRef argumentRef="NOPE"/><ComparisonOperator>==</ComparisonOperator>'
     '<Value>1</Value></Condition></BooleanExpression>', "condition names argument 'NOPE'"),
])
def test_a_reference_to_no_argument_is_refused_at_load(reference, message):
    document = ARGUMENT_REFS.replace('<Comparison comparisonOperator="!=" value="PLAIN">\n      <ArgumentInstanceRef '
                                     'argumentRef="KIND"/></Comparison>', reference)
    assert document != ARGUMENT_REFS
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=re.escape(message)):
        bitrove_xtce.load(with_commands(one_container_xtce("", []), document))


def test_a_size_from_an_argument_the_command_lacks_fails_when_the_command_is_built():
    document = ARGUMENT_REFS.replace('<Argument name="COUNT" argumentTypeRef="U8_T"/>', "").replace(
        '<ArgumentRefEntry argumentRef="COUNT"/>', "")
    with pytest.raises(bitrove_xtce.XtceDefinitionError,
                       match="type 'DATA_T' takes a size from argument 'COUNT', which is no argument of the command"):
        bitrove_xtce.load(with_commands(one_container_xtce("", []), document))


@pytest.mark.parametrize("types, parameters, entries", [
    ("", [("X", "U8")], '<ParameterRefEntry parameterRef="X"><IncludeCondition><Comparison value="1"><ArgumentInstanceRef '
         'argumentRef="KIND"/></Comparison></IncludeCondition></ParameterRefEntry>'),
    ('<BinaryParameterType name="SIZED_T"><BinaryDataEncoding><SizeInBits><DynamicValue><ArgumentInstanceRef '
     'argumentRef="KIND"/></DynamicValue></SizeInBits></BinaryDataEncoding></BinaryParameterType>',
     [("X", "U8"), ("SIZED", "SIZED_T")], '<ParameterRefEntry parameterRef="X"/><ParameterRefEntry parameterRef="SIZED"/>'),
])
def test_an_argument_reference_outside_a_command_is_refused_where_used(types, parameters, entries):
    """Telemetry cannot name an argument: the container that does fails when used, naming it."""
    containers = (f'<SequenceContainer name="ODD"><EntryList>{entries}</EntryList>'
                  '<BaseContainer containerRef="CCSDSPacket"/></SequenceContainer>')
    definition = bitrove_xtce.load(one_container_xtce(types, parameters, containers))
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="ArgumentInstanceRef to 'KIND' outside a command"):
        definition.encode("ODD", {"X": 1})


SAY = """<ArgumentTypeSet><IntegerArgumentType name="U8_T"><IntegerDataEncoding sizeInBits="8"/></IntegerArgumentType>
<StringArgumentType name="TEXT_T"><StringDataEncoding encoding="US-ASCII"><Variable maxSizeInBits="800"><DynamicValue>
<ArgumentInstanceRef argumentRef="LEN"/><LinearAdjustment slope="8"/></DynamicValue></Variable></StringDataEncoding>
</StringArgumentType></ArgumentTypeSet>
<MetaCommandSet><MetaCommand name="SAY"><ArgumentList><Argument name="LEN" argumentTypeRef="U8_T"/>
<Argument name="TEXT" argumentTypeRef="TEXT_T"/></ArgumentList><CommandContainer name="SAY"><EntryList>
<ArgumentRefEntry argumentRef="LEN"/><ArgumentRefEntry argumentRef="TEXT"/></EntryList>
<BaseContainer containerRef="CCSDSPacket"/></CommandContainer></MetaCommand></MetaCommandSet>"""
SAY_HEADER = {"VERSION": 0, "TYPE": 1, "SEC_HDR_FLG": 0, "PKT_APID": 9, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}


@given(text=st.text(st.characters(min_codepoint=32, max_codepoint=126), max_size=40))
def test_a_text_as_long_as_another_argument_says(text):
    definition = bitrove_xtce.load(with_commands(one_container_xtce("", []), SAY))
    built = definition.encode_command("SAY", {"TEXT": text}, **SAY_HEADER)
    assert built[6:] == bytes([len(text)]) + text.encode()
    assert definition.decode_command(built).arguments == {"LEN": len(text), "TEXT": text}
    if text:
        with pytest.raises(bitrove_xtce.XtceEncodeError, match=f"argument 'TEXT': text needs {8 * len(text)} bits, "
                                                               f"more than its {8 * len(text) - 8}-bit field"):
            definition.encode_command("SAY", {"TEXT": text, "LEN": len(text) - 1}, **SAY_HEADER)


MEMBERS = """<ArgumentTypeSet><IntegerArgumentType name="U8_T"><IntegerDataEncoding sizeInBits="8"/></IntegerArgumentType>
<AggregateArgumentType name="HDR_T"><MemberList><Member name="KIND" typeRef="U8_T"/><Member name="N" typeRef="U8_T"/>
</MemberList></AggregateArgumentType>
<ArrayArgumentType name="LIST_T" arrayTypeRef="U8_T"><DimensionList><Dimension>
<StartingIndex><FixedValue>0</FixedValue></StartingIndex><EndingIndex><DynamicValue>
<ArgumentInstanceRef argumentRef="HDR.N"/><LinearAdjustment intercept="-1"/></DynamicValue></EndingIndex></Dimension>
</DimensionList></ArrayArgumentType></ArgumentTypeSet>
<MetaCommandSet><MetaCommand name="M"><ArgumentList><Argument name="HDR" argumentTypeRef="HDR_T"/>
<Argument name="X" argumentTypeRef="U8_T"/><Argument name="L" argumentTypeRef="LIST_T"/></ArgumentList>
<CommandContainer name="M"><EntryList><ArgumentRefEntry argumentRef="HDR"/><ArgumentRefEntry argumentRef="X">
<IncludeCondition><Comparison value="3"><ArgumentInstanceRef argumentRef="HDR.KIND"/></Comparison></IncludeCondition>
</ArgumentRefEntry><ArgumentRefEntry argumentRef="L"/></EntryList>
<BaseContainer containerRef="CCSDSPacket"/></CommandContainer></MetaCommand></MetaCommandSet>"""


@pytest.mark.parametrize("arguments, body", [
    ({"HDR": {"KIND": 3, "N": 2}, "X": 7, "L": [1, 2]}, bytes([3, 2, 7, 1, 2])),
    ({"HDR": {"KIND": 1, "N": 1}, "L": [9]}, bytes([1, 1, 9])),
    ({"HDR": {"KIND": 1, "N": 0}, "L": []}, bytes([1, 0])),
])
def test_references_to_an_aggregate_arguments_members(arguments, body):
    """HDR.KIND decides whether X is in the packet; HDR.N how long the list L is."""
    definition = bitrove_xtce.load(with_commands(one_container_xtce("", []), MEMBERS))
    built = definition.encode_command("M", arguments, **SAY_HEADER)
    assert built[6:] == body and definition.decode_command(built).arguments == arguments
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=r"argument 'L': an array of \[\d+\] elements, given"):
        definition.encode_command("M", {**arguments, "L": arguments["L"] + [0]}, **SAY_HEADER)


# An array of records, each a count and the list of 16-bit values it counts: the list's size names the member
# before it, as telemetry's sizes may (ground systems write array-of-struct arguments this way).
RECORDS = """<ArgumentTypeSet><IntegerArgumentType name="U8_T"><IntegerDataEncoding sizeInBits="8"/></IntegerArgumentType>
<IntegerArgumentType name="U16_T"><IntegerDataEncoding sizeInBits="16"/></IntegerArgumentType>
<ArrayArgumentType name="VALUES_T" arrayTypeRef="U16_T"><DimensionList><Dimension>
<StartingIndex><FixedValue>0</FixedValue></StartingIndex><EndingIndex><DynamicValue>
<ArgumentInstanceRef argumentRef="COUNT"/><LinearAdjustment intercept="-1"/></DynamicValue></EndingIndex></Dimension>
</DimensionList></ArrayArgumentType>
<AggregateArgumentType name="RECORD_T"><MemberList><Member name="COUNT" typeRef="U8_T"/>
<Member name="VALUES" typeRef="VALUES_T"/></MemberList></AggregateArgumentType>
<ArrayArgumentType name="RECORDS_T" arrayTypeRef="RECORD_T"><DimensionList><Dimension>
<StartingIndex><FixedValue>0</FixedValue></StartingIndex><EndingIndex><DynamicValue>
<ArgumentInstanceRef argumentRef="N"/><LinearAdjustment intercept="-1"/></DynamicValue></EndingIndex></Dimension>
</DimensionList></ArrayArgumentType></ArgumentTypeSet>
<MetaCommandSet><MetaCommand name="R"><ArgumentList><Argument name="N" argumentTypeRef="U16_T"/>
<Argument name="RECORDS" argumentTypeRef="RECORDS_T"/></ArgumentList><CommandContainer name="R"><EntryList>
<ArgumentRefEntry argumentRef="N"/><ArgumentRefEntry argumentRef="RECORDS"/></EntryList>
<BaseContainer containerRef="CCSDSPacket"/></CommandContainer></MetaCommand></MetaCommandSet>"""


@given(st.lists(st.lists(st.integers(0, 0xFFFF), max_size=4), max_size=4), st.booleans())
def test_an_array_of_records_sized_by_their_own_members(lists, raw):
    """Each record's list is as long as the COUNT member before it says; the bytes are laid out by hand."""
    definition = bitrove_xtce.load(with_commands(one_container_xtce("", []), RECORDS))
    records = [{"COUNT": len(values), "VALUES": values} for values in lists]
    arguments = {"N": len(records), "RECORDS": records}
    built = definition.encode_command("R", arguments, raw=raw, **SAY_HEADER)
    expected = struct.pack(">H", len(records)) + b"".join(
        struct.pack(f">B{len(values)}H", len(values), *values) for values in lists)
    assert built[6:] == expected
    command = definition.decode_command(built)
    assert command.ok and command.arguments == arguments


@pytest.mark.parametrize("records, message", [
    ([{"COUNT": 1, "VALUES": [1, 2]}], r"RECORDS\.VALUES': an array of \[1\] elements, given 2"),
    ([{"COUNT": 1}], r"argument 'RECORDS\[0\]': \{'COUNT': 1\} is not a dict of the members COUNT, VALUES"),
    ([{"COUNT": 1, "VALUES": [70000]}], r"argument 'RECORDS\[0\].VALUES\[0\]': 70000 cannot be built"),
])
def test_a_record_the_packet_cannot_carry_is_refused(records, message):
    definition = bitrove_xtce.load(with_commands(one_container_xtce("", []), RECORDS))
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=message):
        definition.encode_command("R", {"N": len(records), "RECORDS": records}, **SAY_HEADER)


LOOKUP = """<ArgumentTypeSet><EnumeratedArgumentType name="WIDTH_T"><IntegerDataEncoding sizeInBits="8"/><EnumerationList>
<Enumeration value="0" label="SHORT"/><Enumeration value="1" label="LONG"/></EnumerationList></EnumeratedArgumentType>
<BinaryArgumentType name="BLOCK_T"><BinaryDataEncoding><SizeInBits><DiscreteLookupList>
<DiscreteLookup value="16"><Comparison value="SHORT"><ArgumentInstanceRef argumentRef="WIDTH"/></Comparison></DiscreteLookup>
<DiscreteLookup value="32"><Comparison value="1"><ArgumentInstanceRef argumentRef="WIDTH" useCalibratedValue="false"/>
</Comparison></DiscreteLookup></DiscreteLookupList></SizeInBits></BinaryDataEncoding></BinaryArgumentType></ArgumentTypeSet>
<MetaCommandSet><MetaCommand name="PUT"><ArgumentList><Argument name="WIDTH" argumentTypeRef="WIDTH_T"/>
<Argument name="BLOCK" argumentTypeRef="BLOCK_T"/></ArgumentList><CommandContainer name="PUT"><EntryList>
<ArgumentRefEntry argumentRef="WIDTH"/><ArgumentRefEntry argumentRef="BLOCK"/></EntryList>
<BaseContainer containerRef="CCSDSPacket"/></CommandContainer></MetaCommand></MetaCommandSet>"""


# useCalibratedValue where the schema puts it (on the reference), or where files also write it
LOOKUPS = [LOOKUP, LOOKUP.replace('<Comparison value="1"><ArgumentInstanceRef argumentRef="WIDTH" useCalibratedValue='
                                  '"false"/>', '<Comparison value="1" useCalibratedValue="false"><ArgumentInstanceRef '
                                               'argumentRef="WIDTH"/>')]


@pytest.mark.parametrize("document", LOOKUPS, ids=["on the reference", "on the comparison"])
@pytest.mark.parametrize("arguments, body", [
    ({"WIDTH": "SHORT", "BLOCK": b"ab"}, bytes([0]) + b"ab"),
    ({"WIDTH": "LONG", "BLOCK": b"abcd"}, bytes([1]) + b"abcd"),
])
def test_a_size_looked_up_from_an_arguments_value(document, arguments, body):
    """A DiscreteLookupList in an argument type, its criteria naming an argument of each command using it (by
    label, and by raw value)."""
    assert LOOKUPS[0] != LOOKUPS[1]
    definition = bitrove_xtce.load(with_commands(one_container_xtce("", []), document))
    built = definition.encode_command("PUT", arguments, **SAY_HEADER)
    assert built[6:] == body and definition.decode_command(built).arguments == arguments
    other = "LONG" if arguments["WIDTH"] == "SHORT" else "SHORT"
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=f"argument 'BLOCK': raw value of {len(body) - 1} bytes "
                                                           f"does not fill a"):
        definition.encode_command("PUT", {**arguments, "WIDTH": other}, **SAY_HEADER)
