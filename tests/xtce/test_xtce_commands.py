"""Commands from the definition: the arguments a MetaCommand has, the packets encode_command() builds
(hand-checked bytes), the refusals before any byte is built, and decode_command() reading them back."""

import binascii
import re
import struct
import warnings

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from command_documents import ARGUMENT_TYPES, COMPOUND_TYPES, DOCUMENT
from conftest import one_container_xtce, pack_bits, with_commands


@pytest.fixture
def definition():
    """A fresh definition: sequence counts start from zero."""
    return bitrove_xtce.load(DOCUMENT)


def header(length, sequence=0):
    """The primary header of a telecommand of APID 100."""
    return pack_bits((0, 3), (1, 1), (0, 1), (100, 11), (3, 2), (sequence, 14), (length, 16))


def with_crc(data):
    return data + binascii.crc_hqx(data, 0xFFFF).to_bytes(2, "big")


def test_commands_list_their_arguments(definition):
    assert list(definition.commands) == ["CMD_BASE", "SET_MODE", "CONFIGURE", "NOOP"]
    base, set_mode = definition.commands["CMD_BASE"], definition.commands["SET_MODE"]
    assert base.abstract and not set_mode.abstract and base.description == "every command of APID 100"
    assert [a.name for a in set_mode.arguments] == ["MODE", "LEVEL"]
    level = set_mode.arguments[1]
    assert (level.initial, level.type.unit, level.type.valid_ranges[0].describe()) == (10, "counts", "0 <= x <= 1000")
    assert set_mode.base == "CMD_BASE" and set_mode.assignments == {"FUNCTION": 1}
    assert set(definition.commands["SET_MODE"].arguments[0].type.labels.values()) == {"SAFE", "NOMINAL", "SCIENCE"}


# (command, arguments, options, the packet's bytes after its header, checked by hand)
PACKETS = [
    ("NOOP", {}, {}, bytes([0b0000000_1])),
    ("SET_MODE", {"MODE": "SCIENCE", "LEVEL": 500}, {}, bytes([0b0000001_1, 2, 0x01, 0xF4])),
    ("SET_MODE", {"MODE": 1}, {}, bytes([0b0000001_1, 1, 0, 10])),                  # raw enumeration, initial LEVEL
    ("SET_MODE", {"MODE": 0, "LEVEL": 7}, {"raw": True}, bytes([0b0000001_1, 0, 0, 7])),
    ("CONFIGURE", {"GAIN": 1.5, "SCALE": 50.0, "FLAG": "ON", "NAME": "ABC", "BLOB": b"\xbe\xef"}, {},
     bytes([0b0000010_1]) + struct.pack(">f", 1.5) + bytes([100, 0b1_1010101]) + b"ABC" + bytes(5) + b"\xbe\xef"),
    ("CONFIGURE", {"GAIN": -10.0, "SCALE": 0, "FLAG": False, "NAME": "1234567", "BLOB": b"\0\0"}, {},
     bytes([0b0000010_1]) + struct.pack(">f", -10.0) + bytes([0, 0b0_1010101]) + b"1234567\0" + b"\0\0"),
]


@pytest.mark.parametrize("name, arguments, options, body", PACKETS)
def test_packets_are_built_as_checked_by_hand(definition, name, arguments, options, body):
    built = definition.encode_command(name, arguments, **options)
    if name == "SET_MODE":
        assert built == with_crc(header(len(body) + 1) + body)
    else:
        assert built == header(len(body) - 1) + body


@pytest.mark.parametrize("name, arguments, options, body", PACKETS)
def test_decode_command_gives_back_what_was_encoded(definition, name, arguments, options, body):
    decoded = definition.decode_command(definition.encode_command(name, arguments, **options))
    assert decoded.ok and decoded.name == name
    expected = {**{a.name: a.initial for a in definition.commands[name].arguments if a.initial is not None},
                **({} if options.get("raw") else arguments)}
    labels = {"MODE": ["SAFE", "NOMINAL", "SCIENCE"], "FLAG": ["OFF", "ON"]}
    expected = {key: labels[key][value] if key in labels and not isinstance(value, str) else value
                for key, value in expected.items()}
    if options.get("raw"):
        assert decoded.raw == {"FUNCTION": 1, **arguments}
    else:
        assert decoded.arguments == {"FUNCTION": {"NOOP": 0, "SET_MODE": 1, "CONFIGURE": 2}[name], **expected}


def test_the_sequence_count_is_counted_per_apid_unless_given(definition):
    first, second = (definition.encode_command("NOOP") for _ in range(2))
    assert (first[2:4], second[2:4]) == (b"\xc0\x00", b"\xc0\x01")
    assert definition.encode_command("NOOP", SRC_SEQ_CTR=77)[2:4] == (0xC000 | 77).to_bytes(2, "big")
    assert definition.encode_command("SET_MODE", {"MODE": "SAFE"}) == with_crc(header(5, 2) + bytes([3, 0, 0, 10]))


@given(mode=st.sampled_from(["SAFE", "NOMINAL", "SCIENCE"]), level=st.integers(0, 1000),
       gain=st.floats(-10, 10, width=32, exclude_max=True), scale=st.integers(0, 200),
       name=st.text("ABCDEFGHIJ0123456789", min_size=1, max_size=7), blob=st.binary(min_size=2, max_size=2))
def test_every_valid_command_reads_back_to_its_arguments(mode, level, gain, scale, name, blob):
    definition = bitrove_xtce.load(DOCUMENT)
    for command, arguments in [("SET_MODE", {"MODE": mode, "LEVEL": level}),
                               ("CONFIGURE", {"GAIN": gain, "SCALE": scale / 2, "FLAG": "ON", "NAME": name,
                                              "BLOB": blob})]:
        decoded = definition.decode_command(definition.encode_command(command, arguments))
        assert decoded.name == command and {k: decoded.arguments[k] for k in arguments} == arguments


CONFIGURE = {"GAIN": 1.0, "SCALE": 1.0, "FLAG": "ON", "NAME": "A", "BLOB": b"\0\0"}


@pytest.mark.parametrize("name, arguments, options, message", [
    ("SET_MODE", {"MODE": "SAFE", "LEVEL": 1001}, {},
     "command 'SET_MODE', argument 'LEVEL': 1001 is outside its valid range 0 <= x <= 1000"),
    ("SET_MODE", {"MODE": "SAFE", "LEVEL": -1}, {},
     "command 'SET_MODE', argument 'LEVEL': -1 is outside its valid range 0 <= x <= 1000"),
    ("SET_MODE", {"MODE": 0, "LEVEL": 2000}, {"raw": True},
     "command 'SET_MODE', argument 'LEVEL': 2000 is outside its valid range 0 <= x <= 1000"),
    ("SET_MODE", {"MODE": "2"}, {},
     "command 'SET_MODE', argument 'MODE': '2' is not a label of 'MODE_T' (SAFE, NOMINAL, SCIENCE)"),
    ("SET_MODE", {"MODE": 7}, {}, "command 'SET_MODE', argument 'MODE': 7 is not a raw value of 'MODE_T' (0, 1, 2)"),
    ("SET_MODE", {"MODE": "SAFE"}, {"raw": True},
     "command 'SET_MODE', argument 'MODE': 'SAFE' is not a raw value of 'MODE_T' (0, 1, 2)"),
    ("SET_MODE", {}, {}, "command 'SET_MODE': no value given for argument 'MODE', which has no initial value"),
    ("SET_MODE", {"MODE": "SAFE", "SPEED": 1}, {},
     "command 'SET_MODE' has no argument 'SPEED' (its arguments: FUNCTION, MODE, LEVEL)"),
    ("SET_MODE", {"MODE": "SAFE", "FUNCTION": 3}, {},
     "command 'SET_MODE', argument 'FUNCTION': 3 is not the value 1 that the command assigns it"),
    ("SET_MODE", {"MODE": "SAFE", "LEVEL": 2.5}, {},
     "command 'SET_MODE', argument 'LEVEL': 2.5 falls between the raw values 2 and 3"),
    ("SET_MODE", {"MODE": "SAFE", "LEVEL": "5"}, {}, "command 'SET_MODE', argument 'LEVEL': '5' is not a number"),
    ("CONFIGURE", {**CONFIGURE, "GAIN": 10.0}, {},
     "command 'CONFIGURE', argument 'GAIN': 10.0 is outside its valid range -10 <= x < 10"),
    ("CONFIGURE", {**CONFIGURE, "SCALE": 100.5}, {},
     "command 'CONFIGURE', argument 'SCALE': 100.5 is outside its valid range 0 <= x <= 100"),
    ("CONFIGURE", {**CONFIGURE, "SCALE": 0.25}, {},
     "command 'CONFIGURE', argument 'SCALE': 0.25 falls between the raw values 0 and 1"),
    ("CONFIGURE", {**CONFIGURE, "FLAG": "YES"}, {},
     "command 'CONFIGURE', argument 'FLAG': 'YES' is neither True/False nor 'ON'/'OFF'"),
    ("CONFIGURE", {**CONFIGURE, "NAME": "ABCDEFGH"}, {},
     "command 'CONFIGURE', argument 'NAME': 'ABCDEFGH' is 8 characters long, outside 1 to 7 characters"),
    ("CONFIGURE", {**CONFIGURE, "NAME": "A\0B"}, {},
     "command 'CONFIGURE', argument 'NAME': 'A\\x00B' cannot be built: text 'A\\x00B' holds its own terminator 00"),
    ("CONFIGURE", {**CONFIGURE, "NAME": "Ä"}, {}, "command 'CONFIGURE', argument 'NAME': 'Ä' cannot be built: "),
    ("CONFIGURE", {**CONFIGURE, "BLOB": "ab"}, {}, "command 'CONFIGURE', argument 'BLOB': 'ab' is not bytes"),
    ("CONFIGURE", {**CONFIGURE, "BLOB": b"abc"}, {},
     "command 'CONFIGURE', argument 'BLOB': b'abc' cannot be built: raw value of 3 bytes does not fill a 16-bit field"),
    ("CMD_BASE", {}, {}, "command 'CMD_BASE' is abstract; build one of the commands derived from it"),
    ("NOPE", {}, {}, "no command named 'NOPE'"),
    ("NOOP", {}, {"PKT_APID": 5}, "command 'NOOP': parameter 'PKT_APID': 5 given, but container"),
    ("NOOP", {}, {"PKT_LEN": 5}, "command 'NOOP': parameter 'PKT_LEN': 5 given, but the packet built is 7 bytes"),
    ("SET_MODE", {"MODE": "SAFE"}, {"CMD_CRC": 5}, "command 'SET_MODE': parameter 'CMD_CRC': 5 given, but the crc"),
])
def test_invalid_arguments_are_refused_before_any_byte(definition, name, arguments, options, message):
    with pytest.raises(bitrove_xtce.XtceEncodeError) as error:
        definition.encode_command(name, arguments, **options)
    assert str(error.value).startswith(message)


def test_a_refused_command_does_not_use_up_a_sequence_count(definition):
    with pytest.raises(bitrove_xtce.XtceEncodeError):
        definition.encode_command("SET_MODE", {"MODE": "SAFE", "LEVEL": 5000})
    assert definition.encode_command("NOOP")[2:4] == b"\xc0\x00"


@pytest.mark.parametrize("damage, flags", [
    (lambda p: p[:-1] + bytes([p[-1] ^ 1]), ("checksum",)),       # the CRC no longer matches
    (lambda p: p[:6] + bytes([0b0001111_1]) + p[7:], ("unmatched",)),   # function 15: no command
    (lambda p: p[:8], ("too_short",)),
])
def test_damaged_command_packets_are_flagged(definition, damage, flags):
    packet = damage(definition.encode_command("SET_MODE", {"MODE": "SAFE"}))
    with pytest.warns(bitrove_xtce.PacketWarning):
        decoded = definition.decode_command(packet)
    assert decoded.flags == flags and not decoded.ok


def test_a_definition_without_commands_has_none():
    definition = bitrove_xtce.load(one_container_xtce("", []))
    assert definition.commands == {}
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="no command named 'X'"):
        definition.encode_command("X")


@given(mode=st.sampled_from(["SAFE", "NOMINAL", "SCIENCE", 0, 2, 9]), level=st.integers(-5, 70000),
       gain=st.floats(-20, 20, width=32), scale=st.integers(-2, 300), flag=st.sampled_from(["ON", "OFF", True, 2]),
       name=st.text("AB\0Ä", max_size=9), blob=st.binary(max_size=3), sequence=st.integers(0, 20000))
def test_one_shape_commands_build_as_field_by_field(mode, level, gain, scale, flag, name, blob, sequence):
    """Commands of one shape are built by a pack_parameters plan: the same bytes, or the same refusal, as
    the field-by-field writer gives."""
    planned, by_field = bitrove_xtce.load(DOCUMENT), bitrove_xtce.load(DOCUMENT)
    by_field._command_side()[0].use_plans = False
    calls = [("NOOP", {}), ("SET_MODE", {"MODE": mode, "LEVEL": level}),
             ("CONFIGURE", {"GAIN": gain, "SCALE": scale / 2, "FLAG": flag, "NAME": name, "BLOB": blob})]
    for command, arguments in calls:
        outcomes = []
        for definition in (planned, by_field):
            try:
                outcomes.append(definition.encode_command(command, arguments, SRC_SEQ_CTR=sequence))
            except bitrove_xtce.XtceEncodeError as error:
                outcomes.append(str(error))
        assert outcomes[0] == outcomes[1]
    assert all(plan is not None for plan in planned._command_side()[0].plans.values())


@settings(max_examples=30, deadline=None)
@given(calls=st.lists(st.tuples(st.sampled_from(["SAFE", "NOMINAL", 0, 1, 2, 9, True, 2.0, b"SAFE"]),
                                st.sampled_from([-1, 0, 1, 5000, 70000, True]),
                                st.sampled_from(["ON", "OFF", True, False, 1, 2, "on"])), min_size=2, max_size=12))
def test_values_met_again_build_and_refuse_as_the_first_time(calls):
    """A call that repeats an earlier call's values (which the encoder remembers as checked) builds the same
    bytes, or the same refusal, as the field-by-field writer on every call; equal values of other types
    (2 and 2.0, 1 and True) are not taken for each other."""
    planned, by_field = bitrove_xtce.load(DOCUMENT), bitrove_xtce.load(DOCUMENT)
    fresh = by_field._command_side()[0]
    fresh.use_plans = False
    for mode, level, flag in calls + calls:
        for command, arguments in (("SET_MODE", {"MODE": mode, "LEVEL": level}),
                                   ("CONFIGURE", {"GAIN": 1.5, "SCALE": 2.0, "FLAG": flag, "NAME": "A", "BLOB": b""})):
            outcomes = []
            fresh.checked.clear()           # the reference checks every value as if first met
            for definition in (planned, by_field):
                try:
                    outcomes.append(definition.encode_command(command, arguments))
                except bitrove_xtce.XtceEncodeError as error:
                    outcomes.append(str(error))
            assert outcomes[0] == outcomes[1]


NESTED = """<SpaceSystem name="PAYLOAD"><CommandMetaData><ArgumentTypeSet>
<IntegerArgumentType name="FC_T"><IntegerDataEncoding sizeInBits="16"/></IntegerArgumentType></ArgumentTypeSet>
<MetaCommandSet><MetaCommand name="SET_MODE"><ArgumentList><Argument name="CODE" argumentTypeRef="FC_T"/></ArgumentList>
<CommandContainer name="PAYLOAD_SET_MODE"><EntryList><ArgumentRefEntry argumentRef="CODE"/></EntryList>
<BaseContainer containerRef="/TEST/CCSDSPacket"><RestrictionCriteria><ComparisonList>
  <Comparison parameterRef="../VERSION" value="0" useCalibratedValue="false"/>
  <Comparison parameterRef="TYPE" value="1" useCalibratedValue="false"/>
  <Comparison parameterRef="SEC_HDR_FLG" value="0" useCalibratedValue="false"/>
  <Comparison parameterRef="PKT_APID" value="300" useCalibratedValue="false"/>
  <Comparison parameterRef="SEQ_FLGS" value="3" useCalibratedValue="false"/></ComparisonList></RestrictionCriteria>
</BaseContainer></CommandContainer></MetaCommand>
<MetaCommand name="PING"><BaseMetaCommand metaCommandRef="/TEST/CMD_BASE"><ArgumentAssignmentList>
  <ArgumentAssignment argumentName="FUNCTION" argumentValue="9"/></ArgumentAssignmentList></BaseMetaCommand>
</MetaCommand></MetaCommandSet></CommandMetaData></SpaceSystem>"""


def test_commands_of_nested_space_systems_by_public_name_and_full_path():
    definition = bitrove_xtce.load(DOCUMENT.replace(b"</SpaceSystem>", NESTED.encode() + b"</SpaceSystem>"))
    assert {"/TEST/SET_MODE", "/TEST/PAYLOAD/SET_MODE", "PING", "NOOP"} <= set(definition.commands)
    assert definition.commands["/TEST/NOOP"] is definition.commands["NOOP"]
    payload = definition.encode_command("/TEST/PAYLOAD/SET_MODE", {"CODE": 0x1234})
    assert payload == pack_bits((0, 3), (1, 1), (0, 1), (300, 11), (3, 2), (0, 14), (1, 16)) + b"\x12\x34"
    assert definition.encode_command("/TEST/PAYLOAD/PING") == header(0) + bytes([9 << 1 | 1])
    assert definition.decode_command(payload).name == "/TEST/PAYLOAD/SET_MODE"
    assert definition.decode_command(definition.encode_command("PING")).name == "PING"
    ours = definition.encode_command("/TEST/SET_MODE", {"MODE": "SAFE"})
    assert definition.decode_command(ours).arguments == {"FUNCTION": 1, "MODE": "SAFE", "LEVEL": 10}


@pytest.fixture(scope="module")
def compound():
    nested = f"<SpaceSystem name=\"AOCS\"><CommandMetaData>{COMPOUND_TYPES}</CommandMetaData></SpaceSystem>"
    return bitrove_xtce.load(DOCUMENT.replace(b"</SpaceSystem>", nested.encode() + b"</SpaceSystem>"))


def test_aggregate_and_array_arguments_are_laid_out_member_by_member(compound):
    arguments = {"TARGET": {"X": -2, "Y": 0.5}, "GAINS": [1, 50, 100]}
    packet = compound.encode_command("POINT", arguments, SRC_SEQ_CTR=0)
    body = bytes([5 << 1 | 1]) + (-2).to_bytes(2, "big", signed=True) + struct.pack(">f", 0.5) + bytes([1, 50, 100])
    assert packet == header(len(body) - 1) + body
    decoded = compound.decode_command(packet)
    assert decoded.name == "POINT" and decoded.arguments == {"FUNCTION": 5, **arguments}
    assert decoded.raw["TARGET"] == {"X": -2, "Y": 0.5}


@pytest.mark.parametrize("arguments, message", [
    ({"TARGET": {"X": 1}, "GAINS": [1, 2, 3]}, "argument 'TARGET': {'X': 1} is not a dict of the members X, Y"),
    ({"TARGET": {"X": 1, "Y": 2.0}, "GAINS": [1, 2]}, "argument 'GAINS': [1, 2] is not a list of 3 elements"),
    ({"TARGET": {"X": 1, "Y": 2.0}, "GAINS": [1, 200, 3]},
     "argument 'GAINS[1]': 200 is outside its valid range 0 <= x <= 100"),
    ({"TARGET": {"X": 40000, "Y": 2.0}, "GAINS": [1, 2, 3]}, "argument 'TARGET.X': 40000 cannot be built: "),
])
def test_aggregate_and_array_values_of_the_wrong_shape_are_refused(compound, arguments, message):
    with pytest.raises(bitrove_xtce.XtceEncodeError) as error:
        compound.encode_command("POINT", arguments)
    assert str(error.value).startswith("command 'POINT', " + message)


MORE_TYPES = """<ParameterTypeSet><IntegerParameterType name="KEY_T" initialValue="4660"><IntegerDataEncoding sizeInBits="16"/>
</IntegerParameterType><IntegerParameterType name="SPARE_T"><IntegerDataEncoding sizeInBits="8"/></IntegerParameterType>
</ParameterTypeSet><ParameterSet><Parameter name="KEY" parameterTypeRef="KEY_T"/>
<Parameter name="SPARE" parameterTypeRef="SPARE_T"/></ParameterSet>
<ArgumentTypeSet>
<AbsoluteTimeArgumentType name="WHEN_T"><Encoding scale="0.5" offset="100"><IntegerDataEncoding sizeInBits="32"/>
</Encoding></AbsoluteTimeArgumentType>
<IntegerArgumentType name="RAW_RANGE_T"><IntegerDataEncoding sizeInBits="8"><DefaultCalibrator><PolynomialCalibrator>
  <Term exponent="0" coefficient="-50"/><Term exponent="1" coefficient="1"/></PolynomialCalibrator></DefaultCalibrator>
  </IntegerDataEncoding><ValidRangeSet validRangeAppliesToCalibrated="false"><ValidRange minInclusive="10"
  maxInclusive="20"/></ValidRangeSet></IntegerArgumentType>
</ArgumentTypeSet>
<MetaCommandSet><MetaCommand name="AT"><BaseMetaCommand metaCommandRef="CMD_BASE"><ArgumentAssignmentList>
  <ArgumentAssignment argumentName="FUNCTION" argumentValue="6"/></ArgumentAssignmentList></BaseMetaCommand>
  <ArgumentList><Argument name="WHEN" argumentTypeRef="WHEN_T"/><Argument name="OFFSET" argumentTypeRef="RAW_RANGE_T"/>
  </ArgumentList>
  <CommandContainer name="AT"><EntryList><ParameterRefEntry parameterRef="KEY"/><ArgumentRefEntry argumentRef="WHEN"/>
  <ArgumentRefEntry argumentRef="OFFSET"/></EntryList><BaseContainer containerRef="CMD_BASE"/></CommandContainer>
</MetaCommand>
<MetaCommand name="SPARED"><BaseMetaCommand metaCommandRef="CMD_BASE"><ArgumentAssignmentList>
  <ArgumentAssignment argumentName="FUNCTION" argumentValue="7"/></ArgumentAssignmentList></BaseMetaCommand>
  <CommandContainer name="SPARED"><EntryList><ParameterRefEntry parameterRef="SPARE"/></EntryList>
  <BaseContainer containerRef="CMD_BASE"/></CommandContainer></MetaCommand></MetaCommandSet>"""


@pytest.fixture(scope="module")
def more():
    nested = f"<SpaceSystem name=\"MORE\"><CommandMetaData>{MORE_TYPES}</CommandMetaData></SpaceSystem>"
    return bitrove_xtce.load(DOCUMENT.replace(b"</SpaceSystem>", nested.encode() + b"</SpaceSystem>"))


def test_times_raw_ranges_and_parameter_initial_values(more):
    """A time argument goes back through its Encoding's scale and offset; a range on raw values is checked
    on the raw value; a parameter of the container takes its initial value unless given."""
    packet = more.encode_command("AT", {"WHEN": 150.0, "OFFSET": -35}, SRC_SEQ_CTR=0)
    body = bytes([6 << 1 | 1]) + (4660).to_bytes(2, "big") + (100).to_bytes(4, "big") + bytes([15])
    assert packet == header(len(body) - 1) + body
    assert more.encode_command("AT", {"WHEN": 150.0, "OFFSET": -35}, KEY=1, SRC_SEQ_CTR=0)[7:9] == b"\0\x01"
    assert more.decode_command(packet).arguments == {"FUNCTION": 6, "WHEN": 150.0, "OFFSET": -35}
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=r"'OFFSET': -41 is outside its valid range \(raw\) "
                                                           r"10 <= x <= 20"):
        more.encode_command("AT", {"WHEN": 150.0, "OFFSET": -41})
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="command 'SPARED': no value given for parameter 'SPARE', "
                                                           "which has no initial value and no restriction criteria"):
        more.encode_command("SPARED")
    assert more.encode_command("SPARED", SPARE=3, SRC_SEQ_CTR=0) == header(1) + bytes([7 << 1 | 1, 3])


def command_set(meta_commands):
    return with_commands(one_container_xtce("", []), ARGUMENT_TYPES + f"<MetaCommandSet>{meta_commands}</MetaCommandSet>")


@pytest.mark.parametrize("meta_commands, message", [
    ('<MetaCommand name="A"><BaseMetaCommand metaCommandRef="B"/></MetaCommand>'
     '<MetaCommand name="B"><BaseMetaCommand metaCommandRef="A"/></MetaCommand>', "derives from itself"),
    ('<MetaCommand name="A"><BaseMetaCommand metaCommandRef="NOPE"/></MetaCommand>', "NOPE"),
    ('<MetaCommand name="A"><CommandContainer name="A"><EntryList><ArgumentRefEntry argumentRef="X"/></EntryList>'
     '</CommandContainer></MetaCommand>', "entry names 'X', which is no argument of the command or its bases"),
    ('<MetaCommand name="A"><ArgumentList><Argument name="M" argumentTypeRef="MODE_T"/></ArgumentList></MetaCommand>'
     '<MetaCommand name="B"><BaseMetaCommand metaCommandRef="A"><ArgumentAssignmentList><ArgumentAssignment '
     'argumentName="Q" argumentValue="1"/></ArgumentAssignmentList></BaseMetaCommand></MetaCommand>',
     "assigns 'Q', which is no argument of its base commands"),
    ('<MetaCommand name="A"><ArgumentList><Argument name="L" argumentTypeRef="LEVEL_T" initialValue="ten"/>'
     '</ArgumentList></MetaCommand>', "not a whole number: 'ten'"),
    ('<MetaCommand name="A"><CommandContainer name="A"><EntryList><FixedValueEntry binaryValue="1FF" sizeInBits="4"/>'
     '</EntryList></CommandContainer></MetaCommand>', "binaryValue is not whole bytes"),
])
def test_malformed_commands_are_refused_at_load_naming_what(meta_commands, message):
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=re.escape(message)):
        bitrove_xtce.load(command_set(meta_commands))


def test_a_fixed_value_wider_than_its_field_fails_when_the_command_is_first_built():
    definition = bitrove_xtce.load(command_set(
        '<MetaCommand name="A"><CommandContainer name="A"><EntryList><FixedValueEntry binaryValue="1F" sizeInBits="4"/>'
        '</EntryList><BaseContainer containerRef="CCSDSPacket"/></CommandContainer></MetaCommand>'))
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=r"'A' .* cannot be built: fixed value '1F' does not "
                                                              r"fit 4 bits"):
        definition.encode_command("A", VERSION=0, TYPE=1, SEC_HDR_FLG=0, PKT_APID=1, SEQ_FLGS=3)


def test_commands_that_place_the_header_themselves_start_from_their_own_containers():
    """Command containers without a base, each holding the header as a ContainerRefEntry: every one is a
    root of its own, and reading a packet tries them all."""
    commands = "".join(
        f'<MetaCommand name="{name}"><ArgumentList><Argument name="V" argumentTypeRef="{type_name}"/></ArgumentList>'
        f'<CommandContainer name="{name}"><EntryList><ContainerRefEntry containerRef="CCSDSPacket"/>'
        f'<ArgumentRefEntry argumentRef="V"/></EntryList></CommandContainer></MetaCommand>'
        for name, type_name in (("BYTE", "MODE_T"), ("WORD", "LEVEL_T")))
    definition = bitrove_xtce.load(command_set(commands))
    header_fields = {"VERSION": 0, "TYPE": 1, "SEC_HDR_FLG": 0, "SEQ_FLGS": 3}
    byte = definition.encode_command("BYTE", {"V": "SCIENCE"}, PKT_APID=100, **header_fields)
    word = definition.encode_command("WORD", {"V": 513}, PKT_APID=100, **header_fields)
    assert (byte, word) == (header(0) + b"\x02", header(1, 1) + b"\x02\x01")
    assert definition.decode_command(byte).arguments == {"V": "SCIENCE"}
    assert definition.decode_command(word).arguments == {"V": 513}


@pytest.mark.parametrize("flag, mode, expected", [("true", "2", ("ON", "SCIENCE")), ("0", "SAFE", ("OFF", "SAFE")),
                                                 ("ON", "0x1", ("ON", "NOMINAL"))])
def test_assignments_spelled_as_files_write_them(flag, mode, expected):
    definition = bitrove_xtce.load(command_set(
        '<MetaCommand name="A" abstract="true"><ArgumentList><Argument name="F" argumentTypeRef="FLAG_T"/>'
        '<Argument name="M" argumentTypeRef="MODE_T"/></ArgumentList></MetaCommand>'
        f'<MetaCommand name="B"><BaseMetaCommand metaCommandRef="A"><ArgumentAssignmentList><ArgumentAssignment '
        f'argumentName="F" argumentValue="{flag}"/><ArgumentAssignment argumentName="M" argumentValue="{mode}"/>'
        '</ArgumentAssignmentList></BaseMetaCommand></MetaCommand>'))
    assert tuple(definition.commands["B"].assignments.values()) == expected


def test_a_derived_command_whose_container_names_no_base_lays_out_the_whole_packet():
    """Arguments and assignments are inherited from the base command; its container only through BaseContainer."""
    definition = bitrove_xtce.load(command_set(
        '<MetaCommand name="A" abstract="true"><ArgumentList><Argument name="M" argumentTypeRef="MODE_T"/>'
        '</ArgumentList><CommandContainer name="A"><EntryList><ArgumentRefEntry argumentRef="M"/></EntryList>'
        '<BaseContainer containerRef="CCSDSPacket"/></CommandContainer></MetaCommand>'
        '<MetaCommand name="B"><BaseMetaCommand metaCommandRef="A"><ArgumentAssignmentList><ArgumentAssignment '
        'argumentName="M" argumentValue="NOMINAL"/></ArgumentAssignmentList></BaseMetaCommand>'
        '<ArgumentList><Argument name="L" argumentTypeRef="LEVEL_T"/></ArgumentList><CommandContainer name="B">'
        '<EntryList><ContainerRefEntry containerRef="CCSDSPacket"/><ArgumentRefEntry argumentRef="L"/>'
        '<ArgumentRefEntry argumentRef="M"/></EntryList></CommandContainer></MetaCommand>'))
    built = definition.encode_command("B", {"L": 7}, VERSION=0, TYPE=1, SEC_HDR_FLG=0, PKT_APID=100, SEQ_FLGS=3)
    assert built == header(2) + b"\x00\x07\x01"
    assert definition.decode_command(built).arguments == {"M": "NOMINAL", "L": 7}


def argument_sized(size_reference, entries=("SIZE", "DATA", "TAIL")):
    """Commands LOAD (whose DATA is as many bytes as its SIZE says, the size named by `size_reference`)
    and RELOAD, derived from it; their containers lay out `entries` without a header of their own."""
    types = ('<IntegerArgumentType name="U8_T"><IntegerDataEncoding sizeInBits="8"/></IntegerArgumentType>'
             '<BinaryArgumentType name="BLOB_T"><BinaryDataEncoding><SizeInBits><DynamicValue>'
             f'{size_reference}<LinearAdjustment slope="8"/></DynamicValue></SizeInBits></BinaryDataEncoding>'
             '</BinaryArgumentType>')
    listed = "".join(f'<ArgumentRefEntry argumentRef="{name}"/>' for name in entries)
    commands = ('<MetaCommand name="LOAD"><ArgumentList><Argument name="SIZE" argumentTypeRef="U8_T"/>'
                '<Argument name="DATA" argumentTypeRef="BLOB_T"/><Argument name="TAIL" argumentTypeRef="U8_T"/>'
                f'</ArgumentList><CommandContainer name="LOAD"><EntryList>{listed}</EntryList></CommandContainer>'
                '</MetaCommand>')
    return with_commands(one_container_xtce("", []), f"<ArgumentTypeSet>{types}</ArgumentTypeSet>"
                                                     f"<MetaCommandSet>{commands}</MetaCommandSet>")


@pytest.mark.parametrize("data", [b"", b"\x01", bytes(range(200))])
def test_a_size_from_another_argument(data):
    """An ArgumentInstanceRef sizes a field from an argument of the same command, in both directions."""
    definition = bitrove_xtce.load(argument_sized('<ArgumentInstanceRef argumentRef="SIZE"/>'))
    built = definition.encode_command("LOAD", {"SIZE": len(data), "DATA": data, "TAIL": 42})
    assert built == bytes([len(data)]) + data + b"\x2a"
    decoded = definition.decode_command(built)
    assert (decoded.name, decoded.arguments, decoded.flags) == ("LOAD", {"SIZE": len(data), "DATA": data, "TAIL": 42}, ())


@pytest.mark.parametrize("reference, entries, message", [
    ('<ArgumentInstanceRef argumentRef="NOPE"/>', ("SIZE", "DATA"), "size from argument 'NOPE', which is no argument"),
    ('<LinearAdjustment slope="8"/>', ("SIZE", "DATA"), "without a ParameterInstanceRef or ArgumentInstanceRef"),
])
def test_a_size_from_no_argument_is_refused(reference, entries, message):
    """At load or when the command is first built."""
    with pytest.raises((bitrove_xtce.XtceDefinitionError, bitrove_xtce.XtceEncodeError), match=message):
        definition = bitrove_xtce.load(argument_sized(reference, entries))
        definition.encode_command("LOAD", {"SIZE": 1, "DATA": b"\x07", "TAIL": 0})


def test_a_size_given_after_its_field_is_refused():
    """Reading back, SIZE must come before the DATA it sizes: built the other way round, the bytes would not
    read back as the command given."""
    definition = bitrove_xtce.load(argument_sized('<ArgumentInstanceRef argumentRef="SIZE"/>', ("DATA", "SIZE")))
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="the size of argument 'DATA' comes from '.*SIZE', "
                                                           "which is placed after it"):
        definition.encode_command("LOAD", {"SIZE": 1, "DATA": b"\x07"})


def test_a_command_that_cannot_be_built_leaves_the_others_readable():
    """A command whose argument type has no encoding fails when used (and the load names it); the
    commands of the other roots are still encoded and decoded."""
    types = ('<IntegerArgumentType name="BARE_T"/>'
             '<IntegerArgumentType name="U8_T"><IntegerDataEncoding sizeInBits="8"/></IntegerArgumentType>')
    commands = ('<MetaCommand name="BROKEN"><ArgumentList><Argument name="X" argumentTypeRef="BARE_T"/></ArgumentList>'
                '<CommandContainer name="BROKEN"><EntryList><ArgumentRefEntry argumentRef="X"/></EntryList>'
                '</CommandContainer></MetaCommand>'
                '<MetaCommand name="GOOD"><ArgumentList><Argument name="Y" argumentTypeRef="U8_T"/></ArgumentList>'
                '<CommandContainer name="GOOD"><EntryList><ArgumentRefEntry argumentRef="Y"/></EntryList>'
                '</CommandContainer></MetaCommand>')
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning, match="command 'BROKEN' .*'BARE_T' has no data encoding"):
        definition = bitrove_xtce.load(with_commands(one_container_xtce("", []),
                                                     f"<ArgumentTypeSet>{types}</ArgumentTypeSet>"
                                                     f"<MetaCommandSet>{commands}</MetaCommandSet>"))
    decoded = definition.decode_command(definition.encode_command("GOOD", {"Y": 9}))
    assert (decoded.name, decoded.arguments, decoded.flags) == ("GOOD", {"Y": 9}, ())
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="'BARE_T' has no data encoding"):
        definition.encode_command("BROKEN", {"X": 1})


def conditional_header_commands(fixed_entry):
    """Telemetry header HEAD (ID, FLAG, then container TIME_HDR where FLAG == 1) and command SET, derived
    from it with FLAG == 0, whose container holds `fixed_entry` and its argument MODE."""
    telemetry = ('<TelemetryMetaData><ParameterTypeSet><IntegerParameterType name="U8_T"><IntegerDataEncoding '
                 'sizeInBits="8"/></IntegerParameterType></ParameterTypeSet><ParameterSet>'
                 '<Parameter name="ID" parameterTypeRef="U8_T"/><Parameter name="FLAG" parameterTypeRef="U8_T"/>'
                 '<Parameter name="TIME" parameterTypeRef="U8_T"/></ParameterSet><ContainerSet>'
                 '<SequenceContainer name="HEAD" abstract="true"><EntryList><ParameterRefEntry parameterRef="ID"/>'
                 '<ParameterRefEntry parameterRef="FLAG"/><ContainerRefEntry containerRef="TIME_HDR"><IncludeCondition>'
                 '<Comparison parameterRef="FLAG" value="1"/></IncludeCondition></ContainerRefEntry></EntryList>'
                 '</SequenceContainer><SequenceContainer name="TIME_HDR"><EntryList>'
                 '<ParameterRefEntry parameterRef="TIME"/></EntryList></SequenceContainer></ContainerSet>'
                 '</TelemetryMetaData>')
    commands = ('<CommandMetaData><ArgumentTypeSet><IntegerArgumentType name="U8_A"><IntegerDataEncoding '
                'sizeInBits="8"/></IntegerArgumentType></ArgumentTypeSet><MetaCommandSet><MetaCommand name="SET">'
                '<ArgumentList><Argument name="MODE" argumentTypeRef="U8_A"/></ArgumentList>'
                f'<CommandContainer name="SET_PKT"><EntryList>{fixed_entry}<ArgumentRefEntry argumentRef="MODE"/>'
                '</EntryList><BaseContainer containerRef="HEAD"><RestrictionCriteria><ComparisonList>'
                '<Comparison parameterRef="ID" value="9"/><Comparison parameterRef="FLAG" value="0"/>'
                '</ComparisonList></RestrictionCriteria></BaseContainer></CommandContainer></MetaCommand>'
                '</MetaCommandSet></CommandMetaData>')
    return (f'<SpaceSystem xmlns="http://www.omg.org/space/xtce" name="V11">{telemetry}{commands}'
            f'</SpaceSystem>').encode()


@pytest.mark.parametrize("fixed_entry, fixed_bytes", [
    ('<FixedValueEntry binaryValue="1e"/>', b"\x1e"),                   # the 1.1 schema: the value's own bytes
    ('<FixedValueEntry binaryValue="beef"/>', b"\xbe\xef"),
    ('<FixedValueEntry binaryValue="1e" sizeInBits="16"/>', b"\x00\x1e"),
    ("", b""),
])
def test_a_header_part_an_include_condition_leaves_out_is_not_asked_for(fixed_entry, fixed_bytes):
    """The header's time is placed only where FLAG == 1; the command fixes FLAG = 0, so its packet has no
    time and needs no value for it."""
    definition = bitrove_xtce.load(conditional_header_commands(fixed_entry))
    built = definition.encode_command("SET", {"MODE": 5})
    assert built == b"\x09\x00" + fixed_bytes + b"\x05"
    decoded = definition.decode_command(built)
    assert (decoded.name, decoded.arguments, decoded.flags) == ("SET", {"MODE": 5}, ())


@pytest.mark.parametrize("argument_type", [
    '<StringArgumentType name="T"><StringDataEncoding><SizeInBits><Fixed><FixedValue>32</FixedValue></Fixed>'
    '<TerminationChar>00</TerminationChar></SizeInBits></StringDataEncoding></StringArgumentType>',
    '<IntegerArgumentType name="T"><IntegerDataEncoding sizeInBits="8"/></IntegerArgumentType>',
])
def test_an_argument_left_out_is_named_whatever_its_type(argument_type):
    """No value and no initial value: an XtceEncodeError naming the argument, never a bare exception."""
    definition = bitrove_xtce.load(with_commands(one_container_xtce("", []), (
        f"<ArgumentTypeSet>{argument_type}</ArgumentTypeSet><MetaCommandSet><MetaCommand name=\"C\"><ArgumentList>"
        '<Argument name="A" argumentTypeRef="T"/></ArgumentList><CommandContainer name="C"><EntryList>'
        '<ArgumentRefEntry argumentRef="A"/></EntryList></CommandContainer></MetaCommand></MetaCommandSet>')))
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="command 'C': no value given for argument 'A', which has "
                                                           "no initial value"):
        definition.encode_command("C")


def test_a_block_meta_command_is_no_packet():
    """A BlockMetaCommand lists other commands to send in turn: it is named at load and refused when
    encoded, never written as an empty packet; the commands it lists are encoded as ever."""
    commands = ('<MetaCommand name="FIRE"><CommandContainer name="FIRE"><EntryList><FixedValueEntry binaryValue="0f" '
                'sizeInBits="8"/></EntryList></CommandContainer></MetaCommand>'
                '<BlockMetaCommand name="TWICE"><MetaCommandStepList><MetaCommandStep metaCommandRef="FIRE"/>'
                '<MetaCommandStep metaCommandRef="FIRE"/></MetaCommandStepList></BlockMetaCommand>')
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning, match="command 'TWICE' .*is a BlockMetaCommand"):
        definition = bitrove_xtce.load(with_commands(one_container_xtce("", []),
                                                     f"<MetaCommandSet>{commands}</MetaCommandSet>"))
    for error in (bitrove_xtce.XtceEncodeError, bitrove_xtce.XtceDefinitionError):    # a fault of the definition
        with pytest.raises(error, match="'TWICE' .*is a BlockMetaCommand, a sequence of other commands, not one packet"):
            definition.encode_command("TWICE")
    assert definition.decode_command(definition.encode_command("FIRE")).name == "FIRE"


@pytest.mark.parametrize("base_container, warned", [("", True), ('<BaseContainer containerRef="A"/>', False)])
def test_assigned_arguments_that_no_entry_places_are_named_at_load(base_container, warned):
    """A derived command's container that does not extend its base command's writes none of the base's
    fields: the values it assigns them would be written nowhere, so the load names them."""
    document = command_set(
        '<MetaCommand name="A" abstract="true"><ArgumentList><Argument name="M" argumentTypeRef="MODE_T"/>'
        '</ArgumentList><CommandContainer name="A"><EntryList><ArgumentRefEntry argumentRef="M"/></EntryList>'
        '<BaseContainer containerRef="CCSDSPacket"/></CommandContainer></MetaCommand>'
        '<MetaCommand name="B"><BaseMetaCommand metaCommandRef="A"><ArgumentAssignmentList><ArgumentAssignment '
        'argumentName="M" argumentValue="SAFE"/></ArgumentAssignmentList></BaseMetaCommand><CommandContainer '
        f'name="B"><EntryList/>{base_container}</CommandContainer></MetaCommand>')
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        bitrove_xtce.load(document)
    named = [str(w.message) for w in caught if "commands assign arguments" in str(w.message)]
    assert named == ([f"1 commands assign arguments that no entry of their packet places, so the values assigned are "
                      f"written nowhere (a CommandContainer extends another only through its BaseContainer): "
                      f"command '/TEST/B' (line 21): 'M' (its container does not extend that of '/TEST/A')"]
                     if warned else [])
