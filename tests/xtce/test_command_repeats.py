"""Repeated entries in command containers (RepeatEntry on an ArgumentRefEntry or a ParameterRefEntry): the
count fixed or another argument's value, an offset between repeats; a repeated value is the list of its
repeats, built and read back as telemetry reads one."""

import re
import warnings

import pytest
from hypothesis import given, strategies as st

import bitrove_xtce
from command_documents import REPEATS
from conftest import ccsds, one_container_xtce, pack_bits, with_commands

HEADER = {"VERSION": 0, "TYPE": 1, "SEC_HDR_FLG": 0, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}


@pytest.fixture(scope="module")
def definition():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", bitrove_xtce.XtceDefinitionWarning)     # PAIRS cannot be built
        return bitrove_xtce.load(with_commands(one_container_xtce("", []), REPEATS))


def body(n, rows, modes, spares):
    """TABLE's bytes after the header, from plain integer arithmetic: N, its rows of 16 bits, three 8-bit
    modes with 4 bits between two of them, then N + 1 spares of 4 bits."""
    modes_bits = [field for at, mode in enumerate(modes) for field in ([(0, 4)] if at else []) + [(mode, 8)]]
    return pack_bits((n, 8), *[(row, 16) for row in rows], *modes_bits, *[(spare, 4) for spare in spares])


# (arguments, fields, the bytes after the header: checked by hand)
PACKETS = [
    ({"N": 2, "ROWS": [1, 2], "MODES": ["ON", "OFF", "ON"]}, {"SPARE": [1, 2, 3]},
     bytes([2, 0, 1, 0, 2, 1, 0, 0, 1, 0x12, 0x30])),
    ({"ROWS": [], "MODES": [0, 0, 1]}, {"SPARE": [15]}, bytes([0, 0, 0, 0, 1, 0xF0])),     # N counted from ROWS
    ({"ROWS": [1000], "MODES": ["OFF", "OFF", "OFF"]}, {"SPARE": [0, 9]}, bytes([1, 0x03, 0xE8, 0, 0, 0, 0, 0x09])),
]


@pytest.mark.parametrize("arguments, fields, expected", PACKETS)
def test_repeated_entries_are_built_as_checked_by_hand(definition, arguments, fields, expected):
    built = definition.encode_command("TABLE", arguments, **HEADER, **fields)
    assert built == ccsds(40, expected, packet_type=1)
    command = definition.decode_command(built)
    assert command.ok and command.name == "TABLE"
    assert command.arguments == {"N": len(arguments["ROWS"]), **arguments,
                                 "MODES": [{0: "OFF", 1: "ON"}.get(m, m) for m in arguments["MODES"]]}
    assert command.fields["SPARE"] == fields["SPARE"]


@given(rows=st.lists(st.integers(0, 1000), max_size=8), modes=st.lists(st.integers(0, 1), min_size=3, max_size=3),
       data=st.data())
def test_what_is_built_reads_back(definition, rows, modes, data):
    spares = data.draw(st.lists(st.integers(0, 15), min_size=len(rows) + 1, max_size=len(rows) + 1))
    built = definition.encode_command("TABLE", {"ROWS": rows, "MODES": modes}, raw=True, **HEADER, SPARE=spares)
    assert built[6:] == body(len(rows), rows, modes, spares)
    command = definition.decode_command(built)
    assert command.ok and command.raw == {"N": len(rows), "ROWS": rows, "MODES": modes}


@pytest.mark.parametrize("arguments, fields, message", [
    ({"N": 3, "ROWS": [1, 2], "MODES": ["ON"] * 3}, {"SPARE": [0] * 4},
     "command 'TABLE': argument 'ROWS': 2 values given for 3 repeats"),
    ({"ROWS": [1], "MODES": ["ON"] * 2}, {"SPARE": [0] * 2},
     "command 'TABLE': argument 'MODES': 2 values given for 3 repeats"),
    ({"ROWS": [1], "MODES": ["ON"] * 3}, {"SPARE": [0]}, "command 'TABLE': parameter 'SPARE': 1 values given for 2 "
                                                        "repeats"),
    ({"ROWS": 5, "MODES": ["ON"] * 3}, {"SPARE": [0] * 2},
     "command 'TABLE', argument 'ROWS': 5 is repeated: give the list of its values"),
    ({"ROWS": [1, 2000], "MODES": ["ON"] * 3}, {"SPARE": [0] * 3},
     "command 'TABLE', argument 'ROWS': 2000 is outside its valid range 0 <= x <= 1000"),
    ({"ROWS": [1], "MODES": ["ON", "MAYBE", "ON"]}, {"SPARE": [0] * 2},
     "command 'TABLE', argument 'MODES': 'MAYBE' is not a label of 'ONOFF_T' (OFF, ON)"),
    ({"ROWS": [1]}, {"SPARE": [0] * 2}, "command 'TABLE': no value given for argument 'MODES'"),
])
def test_repeats_that_do_not_fit_are_refused(definition, arguments, fields, message):
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=re.escape(message)):
        definition.encode_command("TABLE", arguments, **HEADER, **fields)


def test_a_repeated_aggregate_argument_is_refused_where_used(definition):
    with pytest.raises(bitrove_xtce.XtceDefinitionError,
                       match=r"command 'PAIRS' \(line \d+\) cannot be built: a repeated aggregate argument \('P'\) is "
                             r"not supported: <RepeatEntry> at line \d+"):
        definition.encode_command("PAIRS", {"P": [{"a": 1, "b": 2}] * 2}, **HEADER)


def test_a_repeated_fixed_value_is_refused_naming_its_entry():
    document = with_commands(one_container_xtce("", []), """<MetaCommandSet><MetaCommand name="SYNC"><CommandContainer
     name="SYNC"><EntryList><FixedValueEntry binaryValue="AA" sizeInBits="8"><RepeatEntry><Count><FixedValue>2</FixedValue>
     </Count></RepeatEntry></FixedValueEntry></EntryList><BaseContainer containerRef="CCSDSPacket"/></CommandContainer>
     </MetaCommand></MetaCommandSet>""")
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning, match=r"1 containers or commands use what is not read and "
                      r"fail when used: command 'SYNC' \(line 1\) cannot be built: repeated entries"):
        definition = bitrove_xtce.load(document)
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=r"repeated entries are not supported: <RepeatEntry> at "
                                                               r"line \d+"):
        definition.encode_command("SYNC", **HEADER, PKT_APID=3)


DYNAMIC_LOCATION = ('<LocationInContainerInBits referenceLocation="previousEntry"><DynamicValue><ArgumentInstanceRef '
                    'argumentRef="N"/></DynamicValue></LocationInContainerInBits>')


@pytest.mark.parametrize("entry", [
    f'<ArgumentRefEntry argumentRef="M">{DYNAMIC_LOCATION}</ArgumentRefEntry>',
    f'<FixedValueEntry binaryValue="AA" sizeInBits="8">{DYNAMIC_LOCATION}</FixedValueEntry>',
    '<ParameterRefEntry parameterRef="X"><LocationInContainerInBits referenceLocation="previousEntry"><DynamicValue>'
    '<ParameterInstanceRef parameterRef="PKT_LEN"/></DynamicValue></LocationInContainerInBits></ParameterRefEntry>',
])
def test_a_location_from_a_dynamic_value_is_refused_naming_its_element(entry):
    """Telemetry reads no location from a DynamicValue, and neither do commands: the command fails when used,
    naming the element and its line, and the other commands stay usable."""
    document = with_commands(one_container_xtce("", [("X", "U8")], entries=[]), f"""<ArgumentTypeSet>
     <IntegerArgumentType name="U8_T"><IntegerDataEncoding sizeInBits="8"/></IntegerArgumentType></ArgumentTypeSet>
     <MetaCommandSet><MetaCommand name="MOVED"><ArgumentList><Argument name="N" argumentTypeRef="U8_T"/>
     <Argument name="M" argumentTypeRef="U8_T"/></ArgumentList><CommandContainer name="MOVED"><EntryList>
     <ArgumentRefEntry argumentRef="N"/>{entry}</EntryList><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>
     <Comparison parameterRef="PKT_APID" value="7" useCalibratedValue="false"/></RestrictionCriteria></BaseContainer>
     </CommandContainer></MetaCommand><MetaCommand name="PLAIN"><ArgumentList><Argument name="N" argumentTypeRef="U8_T"/>
     </ArgumentList><CommandContainer name="PLAIN"><EntryList><ArgumentRefEntry argumentRef="N"/></EntryList>
     <BaseContainer containerRef="CCSDSPacket"/></CommandContainer></MetaCommand></MetaCommandSet>""")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", bitrove_xtce.XtceDefinitionWarning)
        definition = bitrove_xtce.load(document)
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=r"locations from a DynamicValue are not supported: "
                                                               r"<LocationInContainerInBits> at line \d+"):
        definition.encode_command("MOVED", {"N": 1, "M": 2}, **HEADER, X=3)
    assert definition.encode_command("PLAIN", {"N": 1}, **HEADER, PKT_APID=8) == ccsds(8, b"\x01", packet_type=1)


TWICE = """<ArgumentTypeSet><IntegerArgumentType name="U8_T" initialValue="7"><IntegerDataEncoding sizeInBits="8"/>
</IntegerArgumentType></ArgumentTypeSet><MetaCommandSet><MetaCommand name="C"><ArgumentList>
<Argument name="R" argumentTypeRef="U8_T"/></ArgumentList><CommandContainer name="C"><EntryList>{entries}</EntryList>
<BaseContainer containerRef="CCSDSPacket"/></CommandContainer></MetaCommand></MetaCommandSet>"""
REPEATED_R = '<ArgumentRefEntry argumentRef="R"><RepeatEntry><Count><FixedValue>2</FixedValue></Count></RepeatEntry></ArgumentRefEntry>'


@pytest.mark.parametrize("entries, arguments, error, message", [
    # placed once and repeated: its value would be one item and a list at once
    ('<ArgumentRefEntry argumentRef="R"/>' + REPEATED_R, {"R": 1}, bitrove_xtce.XtceDefinitionError,
     "container '/TEST/C/C' (line 3) cannot be decoded: parameter '/TEST/C/R' is placed both inside and outside "
     "repeated entries"),
    # its type's initial value is one item: no list of repeats
    (REPEATED_R, {}, bitrove_xtce.XtceEncodeError, "command 'C': argument 'R' is repeated: give the list of its values"),
])
def test_a_repeated_argument_without_a_list_of_values_is_refused(entries, arguments, error, message):
    definition = bitrove_xtce.load(with_commands(one_container_xtce("", []), TWICE.format(entries=entries)))
    with pytest.raises(error) as raised:
        definition.encode_command("C", arguments, **HEADER, PKT_APID=3)
    assert str(raised.value) == message


def test_a_repeated_argument_given_its_list_is_built():
    definition = bitrove_xtce.load(with_commands(one_container_xtce("", []), TWICE.format(entries=REPEATED_R)))
    built = definition.encode_command("C", {"R": [1, 2]}, **HEADER, PKT_APID=3)
    assert built == ccsds(3, b"\x01\x02", packet_type=1)
    assert definition.decode_command(built).arguments == {"R": [1, 2]}


# Two commands derived from one, each placing the base's argument R and the telemetry field F its own way.
SIBLINGS = """<ArgumentTypeSet><IntegerArgumentType name="U8_T"><IntegerDataEncoding sizeInBits="8"/>
</IntegerArgumentType></ArgumentTypeSet><MetaCommandSet><MetaCommand name="BASE" abstract="true"><ArgumentList>
<Argument name="R" argumentTypeRef="U8_T"/></ArgumentList><CommandContainer name="BASE"><EntryList/>
<BaseContainer containerRef="CCSDSPacket"/></CommandContainer></MetaCommand>{commands}</MetaCommandSet>"""
SIBLING = """<MetaCommand name="{name}"><BaseMetaCommand metaCommandRef="BASE"/><CommandContainer name="{name}">
<EntryList>{entries}</EntryList><BaseContainer containerRef="BASE"><RestrictionCriteria><Comparison
parameterRef="PKT_APID" value="{apid}"/></RestrictionCriteria></BaseContainer></CommandContainer></MetaCommand>"""
TWICE_R = REPEATED_R.replace("ArgumentRefEntry", "ParameterRefEntry").replace('argumentRef="R"', 'parameterRef="F"')


@pytest.mark.parametrize("name, arguments, fields, body, other, refused", [
    ("LISTS", {"R": [1, 2]}, {"F": [3, 4]}, b"\x01\x02\x03\x04", 1, "1 is repeated: give the list of its values"),
    ("SINGLE", {"R": 5}, {"F": 6}, b"\x05\x06", [5], "[5] is not a number"),
], ids=["LISTS", "SINGLE"])
def test_sibling_commands_repeat_an_argument_or_place_it_once(name, arguments, fields, body, other, refused):
    commands = (SIBLING.format(name="LISTS", apid=1, entries=REPEATED_R + TWICE_R)
                + SIBLING.format(name="SINGLE", apid=2, entries='<ArgumentRefEntry argumentRef="R"/>'
                                                               '<ParameterRefEntry parameterRef="F"/>'))
    definition = bitrove_xtce.load(with_commands(one_container_xtce("", [("F", "U8")], entries=[]),
                                                 SIBLINGS.format(commands=commands)))
    built = definition.encode_command(name, arguments, **HEADER, **fields)
    assert built == ccsds(1 if name == "LISTS" else 2, body, packet_type=1)
    command = definition.decode_command(built)
    assert (command.name, command.arguments, command.fields["F"]) == (name, arguments, fields["F"])
    with pytest.raises(bitrove_xtce.XtceEncodeError) as raised:        # each takes its own shape only
        definition.encode_command(name, {"R": other}, **HEADER, **fields)
    assert str(raised.value) == f"command {name!r}, argument 'R': {refused}"


TEXTS = """<ArgumentTypeSet><StringArgumentType name="S_T"><StringDataEncoding encoding="US-ASCII"><SizeInBits><Fixed>
<FixedValue>24</FixedValue></Fixed><TerminationChar>00</TerminationChar></SizeInBits></StringDataEncoding>
</StringArgumentType><IntegerArgumentType name="K_T"><IntegerDataEncoding sizeInBits="8"><DefaultCalibrator>
<PolynomialCalibrator><Term exponent="1" coefficient="0.5"/></PolynomialCalibrator></DefaultCalibrator>
</IntegerDataEncoding></IntegerArgumentType></ArgumentTypeSet><MetaCommandSet><MetaCommand name="S"><ArgumentList>
<Argument name="T" argumentTypeRef="S_T"/><Argument name="K" argumentTypeRef="K_T"/></ArgumentList>
<CommandContainer name="S"><EntryList>
<ArgumentRefEntry argumentRef="T"><RepeatEntry><Count><FixedValue>2</FixedValue></Count></RepeatEntry></ArgumentRefEntry>
<ArgumentRefEntry argumentRef="K"><RepeatEntry><Count><FixedValue>2</FixedValue></Count></RepeatEntry></ArgumentRefEntry>
</EntryList><BaseContainer containerRef="CCSDSPacket"/></CommandContainer></MetaCommand></MetaCommandSet>"""


@pytest.mark.parametrize("arguments, raw", [
    ({"T": ["AB", "C"], "K": [1.5, 2.0]}, False),                     # texts, and values through the calibration
    ({"T": [b"AB\0", b"C\0\0"], "K": [3, 4]}, True),                  # the same fields' raw values
])
def test_repeated_texts_and_calibrated_values(arguments, raw):
    definition = bitrove_xtce.load(with_commands(one_container_xtce("", []), TEXTS))
    built = definition.encode_command("S", arguments, raw=raw, **HEADER, PKT_APID=3)
    assert built == ccsds(3, b"AB\0C\0\0" + bytes([3, 4]), packet_type=1)
    command = definition.decode_command(built)
    assert command.arguments == {"T": ["AB", "C"], "K": [1.5, 2.0]}
    assert command.raw == {"T": [b"AB\0", b"C\0\0"], "K": [3, 4]}
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=re.escape(
            "command 'S', argument 'K': 1.25 falls between the raw values 2 and 3; pass rounding=True")):
        definition.encode_command("S", {"T": ["AB", "C"], "K": [1.25, 2.0]}, **HEADER, PKT_APID=3)


@pytest.mark.parametrize("argument, failing", [
    ('<Argument name="MODE" argumentTypeRef="MODE_T"/>', {"SET_MODE"}),
    # the base's argument, which every derived command assigns: they fail too, and the load still succeeds
    ('<Argument name="FUNCTION" argumentTypeRef="FC_T"/>', None),
])
def test_an_unknown_argument_type_fails_only_the_commands_that_need_it(argument, failing):
    """Generated dictionaries sometimes leave an argument type out: the load names the commands that
    need it, which fail when used, and every other command and all telemetry stay usable."""
    from command_documents import DOCUMENT

    document = DOCUMENT.replace(argument.encode(), argument.replace('_T"', '_MISSING"').encode())
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning, match=r"fail when used: argument '\w+' of command "
                      r"'\w+' \(line \d+\) names an unknown argument type '\w+_MISSING': <Argument> at line \d+"):
        definition = bitrove_xtce.load(document)
    healthy = bitrove_xtce.load(DOCUMENT)
    concrete = [name for name, command in healthy.commands.items() if not command.abstract]
    broken = {name for name in concrete if definition.commands[name].deferred_error}
    if failing is None:
        failing = {name for name in concrete if healthy.commands[name].base == "CMD_BASE"}
    assert broken == failing and failing
    for name in failing:
        with pytest.raises(bitrove_xtce.XtceDefinitionError, match="unknown argument type|which cannot be built"):
            definition.encode_command(name, **HEADER)
    for name in set(concrete) - failing:
        assert definition.commands[name].deferred_error == healthy.commands[name].deferred_error
    assert list(definition.containers) == list(healthy.containers) and definition.parameters.keys() == \
        healthy.parameters.keys()
