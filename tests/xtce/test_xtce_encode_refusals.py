"""encode() builds only packets that read back as given: what a field cannot hold is refused with a
message naming the parameter, and what a definition sizes from the packet length is built to fit."""

import re

import pytest
from hypothesis import given, strategies as st

import bitrove_xtce
from conftest import ccsds, one_container_xtce, with_commands

TYPES = """
<StringParameterType name="NAME_TYPE"><StringDataEncoding encoding="UTF-8"><SizeInBits><Fixed><FixedValue>48</FixedValue>
  </Fixed><TerminationChar>00</TerminationChar></SizeInBits></StringDataEncoding></StringParameterType>
<StringParameterType name="NOTE_TYPE"><StringDataEncoding encoding="US-ASCII"><Variable maxSizeInBits="80">
  <TerminationChar>2E</TerminationChar></Variable></StringDataEncoding></StringParameterType>
<FloatParameterType name="H_TYPE"><FloatDataEncoding sizeInBits="16"/></FloatParameterType>
<FloatParameterType name="F_TYPE"><FloatDataEncoding sizeInBits="32"/></FloatParameterType>
<FloatParameterType name="IBM_TYPE"><FloatDataEncoding encoding="IBM" sizeInBits="32"/></FloatParameterType>
<BinaryParameterType name="B_TYPE"><BinaryDataEncoding><SizeInBits><FixedValue>16</FixedValue></SizeInBits>
  </BinaryDataEncoding></BinaryParameterType>
<IntegerParameterType name="SCALED_TYPE"><IntegerDataEncoding sizeInBits="8"><DefaultCalibrator><PolynomialCalibrator>
  <Term exponent="1" coefficient="0.1"/></PolynomialCalibrator></DefaultCalibrator></IntegerDataEncoding>
</IntegerParameterType>"""
FIELDS = [("NAME", "NAME_TYPE"), ("NOTE", "NOTE_TYPE"), ("H", "H_TYPE"), ("F", "F_TYPE"), ("IBM", "IBM_TYPE"),
          ("N", "U8"), ("B", "B_TYPE"), ("SCALED", "SCALED_TYPE")]
DERIVED = """<SequenceContainer name="Eleven"><EntryList><ParameterRefEntry parameterRef="N"/></EntryList>
<BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria><Comparison parameterRef="PKT_APID" value="11"
 useCalibratedValue="false"/></RestrictionCriteria></BaseContainer></SequenceContainer>"""
DEFINITION = bitrove_xtce.load(one_container_xtce(TYPES, FIELDS, DERIVED))
HEADER = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "PKT_APID": 5, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}
GOOD = {"NAME": "AB", "NOTE": "hi", "H": 1.5, "F": 2.0, "IBM": 1.0, "N": 3, "B": b"\x01\x02", "SCALED": 0.5}


def encode(values=None, raw=None, **options):
    return DEFINITION.encode("CCSDSPacket", {**HEADER, **GOOD, **(values or {})}, raw=raw, **options)


def test_the_good_values_read_back():
    (packet,) = DEFINITION.packets(encode())
    assert packet.ok and {name: packet.values[name] for name in GOOD} == GOOD


@pytest.mark.parametrize("values, raw, message", [
    ({"NAME": "AB\0CD"}, None, "parameter 'NAME': text 'AB\\x00CD' holds its own terminator 00"),
    ({"NAME": "ABCDEFG"}, None, "parameter 'NAME': text needs 56 bits, more than its 48-bit field"),
    ({"NOTE": "a.b"}, None, "parameter 'NOTE': text 'a.b' holds its own terminator 2e"),
    ({"H": 70000.0}, None, "parameter 'H': 70000.0 is beyond the IEEE 754 f16 range"),
    ({"H": 65520.0}, None, "parameter 'H': 65520.0 is beyond the IEEE 754 f16 range"),
    ({"F": 1e39}, None, "parameter 'F': 1e+39 is beyond the IEEE 754 f32 range"),
    (None, {"F": 1e39}, "parameter 'F': 1e+39 is beyond the IEEE 754 f32 range"),
    ({"IBM": 1e300}, None, "parameter 'IBM': 1e+300 is beyond the IBM f32 range"),
    (None, {"N": 3.7}, "parameter 'N': the raw value of an integer field is an int, not float 3.7"),
    (None, {"N": "5"}, "parameter 'N': the raw value of an integer field is an int, not str '5'"),
    (None, {"F": "5"}, "parameter 'F': the raw value of a float field is a number, not str '5'"),
    (None, {"B": 2}, "parameter 'B': the raw value of a binary field is bytes, not int 2"),
    (None, {"NAME": "AB"}, "parameter 'NAME': the raw value of a string field is bytes, not str 'AB'"),
    ({"N": 3.7}, None, "parameter 'N': 3.7 falls between the raw values 3 and 4; pass rounding=True"),
    ({"N": "5"}, None, "parameter 'N': a integer value is a number, not str '5'"),
    ({"SCALED": 0.35}, None, "parameter 'SCALED': 0.35 falls between the raw values 3 and 4"),
    ({"NAME": 5}, None, "parameter 'NAME': a string field takes str, not int"),
])
def test_values_the_packet_cannot_hold_are_refused(values, raw, message):
    with pytest.raises(bitrove_xtce.XtceEncodeError) as error:
        encode(values, raw)
    assert str(error.value).startswith(message)


@pytest.mark.parametrize("value, raw", [(3.7, 4), (3.2, 3), (-0.0, 0)])
def test_rounding_is_asked_for(value, raw):
    assert encode({"N": value}, rounding=True) == encode(raw={"N": raw})


@pytest.mark.parametrize("value, raw", [(0.3, 3), (0.7, 7), (25.5, 255), (3.0000000000000004, 30)])
def test_values_on_a_raw_value_but_for_float_rounding_are_exact(value, raw):
    assert encode({"SCALED": value}) == encode(raw={"SCALED": raw})


def test_calibrated_values_as_read_are_exact():
    """A value decoded from a raw value builds that raw value again, though its inverse may miss it."""
    for raw in range(256):
        (packet,) = DEFINITION.packets(encode(raw={"SCALED": raw}))
        assert encode({"SCALED": packet.values["SCALED"]}) == packet.data


def test_the_text_that_fills_the_buffer_but_its_terminator_fits():
    packet = encode({"NAME": "ABCDE"})
    assert packet[6:12] == b"ABCDE\0"
    assert next(DEFINITION.packets(packet)).values["NAME"] == "ABCDE"


@given(st.floats(width=32, allow_nan=False))
def test_every_f32_value_is_written_and_read_back(value):
    packet = encode({"F": value})
    assert next(DEFINITION.packets(packet)).values["F"] == value


def eleven(values=None, raw=None):
    return DEFINITION.encode("Eleven", {**HEADER, **GOOD, **(values or {})}, raw=raw)


@pytest.mark.parametrize("values, raw, message", [
    ({"PKT_APID": 12}, None, "parameter 'PKT_APID': 12 given, but container 'Eleven' needs PKT_APID == 11"),
    (None, {"PKT_APID": 12}, "parameter 'PKT_APID': 12 given, but container 'Eleven' needs PKT_APID == 11"),
    (None, {"PKT_LEN": 40}, "parameter 'PKT_LEN': 40 given, but the packet built is "),
])
def test_header_values_that_contradict_the_container_are_refused(values, raw, message):
    header = {k: v for k, v in HEADER.items() if k != "PKT_APID"}
    with pytest.raises(bitrove_xtce.XtceEncodeError) as error:
        DEFINITION.encode("Eleven", {**header, **GOOD, **(values or {})}, raw=raw)
    assert str(error.value).startswith(message)


def test_header_values_that_agree_are_kept():
    header = {k: v for k, v in HEADER.items() if k != "PKT_APID"}
    built = DEFINITION.encode("Eleven", {**header, **GOOD, "PKT_APID": 11})
    assert built == DEFINITION.encode("Eleven", {**header, **GOOD})
    assert next(DEFINITION.packets(built)).container == "Eleven"


# A last field whose size is the packet's: DynamicValue on the packet length, as instrument files write it.
SIZED = bitrove_xtce.load(one_container_xtce(
    """<BinaryParameterType name="REST_TYPE"><BinaryDataEncoding><SizeInBits><DynamicValue>
    <ParameterInstanceRef parameterRef="PKT_LEN" useCalibratedValue="false"/>
    <LinearAdjustment slope="8" intercept="-8"/></DynamicValue></SizeInBits></BinaryDataEncoding></BinaryParameterType>""",
    [("COUNT", "U16"), ("REST", "REST_TYPE")]))


@given(st.binary(max_size=40))
def test_a_field_sized_by_the_packet_length_is_built_from_its_value(rest):
    built = SIZED.encode("CCSDSPacket", {**HEADER, "COUNT": 7, "REST": rest})
    # PKT_LEN is the body's size less one: 2 bytes of COUNT and the rest, so REST is PKT_LEN - 1 bytes.
    assert built == ccsds(5, (7).to_bytes(2, "big") + rest)
    (packet,) = SIZED.packets(built)
    assert packet.ok and packet.raw["REST"] == rest


def test_a_given_length_sizes_the_field_as_when_reading():
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="'REST': raw value of 3 bytes does not fill a 16-bit field"):
        SIZED.encode("CCSDSPacket", {**HEADER, "COUNT": 7, "REST": b"abc"}, raw={"PKT_LEN": 3})
    assert SIZED.encode("CCSDSPacket", {**HEADER, "COUNT": 7, "REST": b"abc"}, raw={"PKT_LEN": 4}) == \
        ccsds(5, b"\0\x07abc")


@pytest.mark.parametrize("extra", [b"\xff", b"\x00\x01\x02"])
def test_a_packet_longer_than_its_container_is_built_again(extra):
    original = ccsds(11, bytes([9]) + extra)
    with pytest.warns(bitrove_xtce.PacketWarning, match="longer than its container"):
        (packet,) = TINY.packets(original)
    assert packet.flags == ("too_long",)
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="trailing="):
        TINY.encode(packet.container, raw=packet.raw)
    end = len(TINY.encode(packet.container, raw={k: v for k, v in packet.raw.items() if k != "PKT_LEN"}))
    assert TINY.encode(packet.container, raw=packet.raw, trailing=packet.data[end:]) == original


TINY = bitrove_xtce.load(one_container_xtce("", [("N", "U8")]))


NO_HEADER = b"""<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="T"><TelemetryMetaData>
<ParameterTypeSet><IntegerParameterType name="W32"><IntegerDataEncoding sizeInBits="32"/></IntegerParameterType>
<IntegerParameterType name="W16"><IntegerDataEncoding sizeInBits="16"/></IntegerParameterType></ParameterTypeSet>
<ParameterSet><Parameter name="WIDE" parameterTypeRef="W32"/><Parameter name="COUNT" parameterTypeRef="W16"/></ParameterSet>
<ContainerSet><SequenceContainer name="P"><EntryList><ParameterRefEntry parameterRef="WIDE"/>
<ParameterRefEntry parameterRef="COUNT"/></EntryList></SequenceContainer></ContainerSet></TelemetryMetaData></SpaceSystem>"""


def test_a_root_without_a_ccsds_header_has_no_length_counted_or_checked():
    """A 32-bit field then a 16-bit one is no primary header: the 16-bit field is a value like any other."""
    definition = bitrove_xtce.load(NO_HEADER)
    assert definition.length_parameter is None
    assert definition.encode("P", {"WIDE": 1, "COUNT": 40000}) == b"\0\0\0\x01\x9c\x40"


# Values the packet would not carry: EXTRA only when FLAG is 1, the container MORE (holding M) only when FLAG is 2.
OPTIONAL = bitrove_xtce.load(one_container_xtce(
    "", [("FLAG", "U8"), ("EXTRA", "U8"), ("M", "U8"), ("N", "U8")],
    '<SequenceContainer name="MORE" abstract="true"><EntryList><ParameterRefEntry parameterRef="M"/></EntryList>'
    '</SequenceContainer>',
    entries=['<ParameterRefEntry parameterRef="FLAG"/>',
             '<ParameterRefEntry parameterRef="EXTRA"><IncludeCondition><Comparison parameterRef="FLAG" value="1" '
             'useCalibratedValue="false"/></IncludeCondition></ParameterRefEntry>',
             '<ContainerRefEntry containerRef="MORE"><IncludeCondition><Comparison parameterRef="FLAG" value="2" '
             'useCalibratedValue="false"/></IncludeCondition></ContainerRefEntry>',
             '<ParameterRefEntry parameterRef="N"/>']))


@pytest.mark.parametrize("values, raw, message", [
    ({"FLAG": 0, "EXTRA": 9}, None, "parameter 'EXTRA': 9 given, but the include condition of its entry leaves it "
                                    "out of this packet"),
    ({"FLAG": 2, "M": 1}, {"EXTRA": 9}, "parameter 'EXTRA': 9 given, but the include condition"),
    ({"FLAG": 1, "EXTRA": 9, "M": 4}, None, "parameter 'M': 4 given, but the include condition"),
    ({"FLAG": 0, "NOPE": 3}, None, "container 'CCSDSPacket' has no parameter 'NOPE' (its parameters: VERSION, TYPE, "
                                   "SEC_HDR_FLG, PKT_APID, SEQ_FLGS, SRC_SEQ_CTR, PKT_LEN, FLAG, EXTRA, M, N)"),
    ({"FLAG": 0}, {"NOPE": 3}, "container 'CCSDSPacket' has no parameter 'NOPE'"),
    ({"FLAG": 0, "N.x": 3}, None, "parameter 'N.x': values are given for whole parameters; give 'N'"),
])
def test_a_value_the_packet_would_not_carry_is_refused(values, raw, message):
    with pytest.raises(bitrove_xtce.XtceEncodeError) as error:
        OPTIONAL.encode("CCSDSPacket", {**HEADER, "N": 7, **values}, raw=raw)
    assert str(error.value).startswith(message)


@given(flag=st.integers(0, 3), extra=st.none() | st.integers(0, 255), more=st.none() | st.integers(0, 255))
def test_what_encode_takes_reads_back_whole(flag, extra, more):
    """A packet is built only when every value given is in it and every value in it is given; it then reads back
    to exactly those values."""
    values = {**HEADER, "FLAG": flag, "N": 7, **({"EXTRA": extra} if extra is not None else {}),
              **({"M": more} if more is not None else {})}
    carried = (extra is not None) == (flag == 1) and (more is not None) == (flag == 2)
    if not carried:
        missing = (extra is None and flag == 1) or (more is None and flag == 2)      # refused as it is written
        with pytest.raises(bitrove_xtce.XtceEncodeError, match="no value given for parameter" if missing else
                           "include condition of its entry leaves it out"):
            OPTIONAL.encode("CCSDSPacket", values)
        return
    built = OPTIONAL.encode("CCSDSPacket", values)
    assert built == ccsds(5, bytes([flag] + [v for v in (extra, more) if v is not None] + [7]))
    (packet,) = OPTIONAL.packets(built)
    assert {name: packet.raw[name] for name in values} == values


# The same check in a command: a header parameter given as a field where the argument KIND leaves it out, an
# argument left out, an argument no entry places (SPARE: built field by field in SET, by a plan in PLAIN).
def apid(number):
    return (f'<BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria><Comparison parameterRef="PKT_APID" '
            f'value="{number}" useCalibratedValue="false"/></RestrictionCriteria></BaseContainer>')


KINDS = with_commands(one_container_xtce("", [("X", "U8")], entries=[]), f"""<ArgumentTypeSet>
<IntegerArgumentType name="U8_T"><IntegerDataEncoding sizeInBits="8"/></IntegerArgumentType></ArgumentTypeSet>
<MetaCommandSet><MetaCommand name="SET"><ArgumentList><Argument name="KIND" argumentTypeRef="U8_T"/>
<Argument name="LEVEL" argumentTypeRef="U8_T"/></ArgumentList><CommandContainer name="SET"><EntryList>
<ArgumentRefEntry argumentRef="KIND"/><ParameterRefEntry parameterRef="X"><IncludeCondition><Comparison value="1">
<ArgumentInstanceRef argumentRef="KIND"/></Comparison></IncludeCondition></ParameterRefEntry>
<ArgumentRefEntry argumentRef="LEVEL"><IncludeCondition><Comparison value="2"><ArgumentInstanceRef argumentRef="KIND"/>
</Comparison></IncludeCondition></ArgumentRefEntry></EntryList>{apid(5)}
</CommandContainer></MetaCommand>
<MetaCommand name="PLAIN"><ArgumentList><Argument name="KIND" argumentTypeRef="U8_T"/>
<Argument name="SPARE" argumentTypeRef="U8_T"/></ArgumentList><CommandContainer name="PLAIN"><EntryList>
<ArgumentRefEntry argumentRef="KIND"/></EntryList>{apid(6)}</CommandContainer>
</MetaCommand></MetaCommandSet>""")
COMMAND_HEADER = {name: value for name, value in HEADER.items() if name != "PKT_APID"}


@pytest.mark.parametrize("command, arguments, fields, message", [
    ("PLAIN", {"KIND": 0, "SPARE": 1}, {}, "command 'PLAIN', argument 'SPARE': 1 is given, but no entry of the "
                                           "command's container places it"),
    ("SET", {"KIND": 0}, {"X": 5}, "command 'SET': parameter 'X': 5 given, but the include condition of its entry leaves "
                            "it out of this packet"),
    ("SET", {"KIND": 1, "LEVEL": 3}, {"X": 5}, "command 'SET', argument 'LEVEL': 3 is given, but the include condition of its "
                                        "entry leaves it out of this packet"),
])
def test_encode_command_refuses_a_value_left_out_as_encode_does(command, arguments, fields, message):
    definition = bitrove_xtce.load(KINDS)
    with pytest.raises(bitrove_xtce.XtceEncodeError) as error:
        definition.encode_command(command, arguments, **COMMAND_HEADER, **fields)
    assert str(error.value) == message


@pytest.mark.parametrize("command_name, arguments, fields, body", [
    ("SET", {"KIND": 1}, {"X": 5}, bytes([1, 5])),
    ("SET", {"KIND": 2, "LEVEL": 3}, {}, bytes([2, 3])),
    ("SET", {"KIND": 0}, {}, bytes([0])),
    ("PLAIN", {"KIND": 4}, {}, bytes([4])),
])
def test_encode_command_builds_what_its_conditions_include(command_name, arguments, fields, body):
    definition = bitrove_xtce.load(KINDS)
    built = definition.encode_command(command_name, arguments, **COMMAND_HEADER, **fields)
    assert built == ccsds(5 if command_name == "SET" else 6, body)
    command = definition.decode_command(built)
    assert command.ok and command.name == command_name and command.arguments == arguments
SIZED_BY_N = ('<BinaryParameterType name="BY_N"><BinaryDataEncoding><SizeInBits><DynamicValue>'
              '<ParameterInstanceRef parameterRef="N"/><LinearAdjustment slope="8"/></DynamicValue></SizeInBits>'
              '</BinaryDataEncoding></BinaryParameterType>'
              '<ArrayParameterType name="N_BYTES" arrayTypeRef="U8"><DimensionList><Dimension><StartingIndex>'
              '<FixedValue>0</FixedValue></StartingIndex><EndingIndex><DynamicValue><ParameterInstanceRef '
              'parameterRef="N"/><LinearAdjustment intercept="-1"/></DynamicValue></EndingIndex></Dimension>'
              '</DimensionList></ArrayParameterType>')
REPEATED_N_TIMES = ('<ParameterRefEntry parameterRef="X"><RepeatEntry><Count><DynamicValue><ParameterInstanceRef '
                    'parameterRef="N"/></DynamicValue></Count></RepeatEntry></ParameterRefEntry>')
INCLUDED_IF_N = ('<ParameterRefEntry parameterRef="X"><IncludeCondition><Comparison parameterRef="N" value="3"/>'
                 '</IncludeCondition></ParameterRefEntry>')
N_ENTRY = '<ParameterRefEntry parameterRef="N"/>'


@pytest.mark.parametrize("parameters, entries, values, what", [
    ([("X", "BY_N"), ("N", "U8")], None, {"X": b"abc"}, "size"),
    ([("X", "N_BYTES"), ("N", "U8")], None, {"X": [1, 2, 3]}, "array dimension"),
    ([("X", "U8"), ("N", "U8")], [REPEATED_N_TIMES, N_ENTRY], {"X": [1, 2, 3]}, "repeat count"),
    ([("X", "U8"), ("N", "U8")], [INCLUDED_IF_N, N_ENTRY], {"X": 1}, "include condition"),
])
def test_a_field_decided_by_a_later_one_is_refused(parameters, entries, values, what):
    """A reader learns sizes, counts and conditions from the fields before: with N after X, the packet built
    from X would not read back, so it is refused; with N first the same values build and read back."""
    later = bitrove_xtce.load(one_container_xtce(SIZED_BY_N, parameters, entries=entries))
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=f"the {what} of parameter 'X' comes from 'N', which is "
                                                           "placed after it, so the packet could not be read back"):
        later.encode("CCSDSPacket", {**HEADER, **values, "N": 3})
    first = bitrove_xtce.load(one_container_xtce(SIZED_BY_N, parameters[::-1], entries=entries and entries[::-1]))
    (packet,) = first.packets(first.encode("CCSDSPacket", {**HEADER, **values, "N": 3}))
    assert packet.ok and packet.values["X"] == values["X"]


@pytest.mark.parametrize("report, message", [
    ({"M": 1}, "parameter 'REPORT': no value given for member 'N' of type 'R_T'"),
    (5, "parameter 'REPORT': an aggregate value is a dict of its members, not int"),
    ({"N": 1, "M": {"X": 1}}, "parameter 'REPORT.M'"),
])
def test_a_raw_aggregate_of_the_wrong_shape_is_refused_naming_it(report, message):
    types = ('<AggregateParameterType name="R_T"><MemberList><Member name="N" typeRef="U8"/>'
             '<Member name="M" typeRef="U8"/></MemberList></AggregateParameterType>')
    definition = bitrove_xtce.load(one_container_xtce(types, [("REPORT", "R_T")]))
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=re.escape(message)):
        definition.encode("CCSDSPacket", raw={**HEADER, "REPORT": report})
