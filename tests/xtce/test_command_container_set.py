"""MetaCommand containers derived from the containers of a CommandContainerSet: those containers' fixed
values, parameters and restriction criteria are part of every command built on them, and read back."""

import re

import pytest

import bitrove_xtce
from command_documents import CONTAINER_SET
from conftest import one_container_xtce, pack_bits, with_commands


def load(document=CONTAINER_SET):
    return bitrove_xtce.load(with_commands(one_container_xtce("", []), document))


def header(length):
    return pack_bits((0, 3), (1, 1), (1, 1), (103, 11), (3, 2), (0, 14), (length, 16))


# (command, arguments, fields, the bytes after the header: sync A5, SOURCE and a spare nibble, then the command's)
PACKETS = [
    ("PING", {"V": 7}, {}, bytes([0xA5, 0x50, 7])),
    ("PING", {"V": 255}, {"SOURCE": 9}, bytes([0xA5, 0x90, 255])),
    ("PONG", {"W": 1}, {}, bytes([0xA5, 0x60, 0x0F, 1])),           # SOURCE fixed to 6 by PONG's criteria
]


@pytest.mark.parametrize("name, arguments, fields, body", PACKETS)
def test_commands_on_a_command_container_set(name, arguments, fields, body):
    definition = load()
    built = definition.encode_command(name, arguments, SRC_SEQ_CTR=0, **fields)
    assert built == header(len(body) - 1) + body
    command = definition.decode_command(built)
    assert (command.ok, command.name, command.arguments) == (True, name, arguments)
    assert command.fields["SOURCE"] == body[1] >> 4 and command.fields["PKT_APID"] == 103
    assert not any("#" in key for key in command.fields)             # fixed values are no fields


# A command that places a CommandContainerSet container (a trailer, which places another) by ContainerRefEntry.
TAILED = CONTAINER_SET.replace("</MetaCommandSet>", """<MetaCommand name="TAILED"><ArgumentList>
<Argument name="V" argumentTypeRef="V_T"/></ArgumentList><CommandContainer name="TAILED"><EntryList>
<ArgumentRefEntry argumentRef="V"/><ContainerRefEntry containerRef="TRAILER"/></EntryList>
<BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria><ComparisonList><Comparison parameterRef="TYPE" value="1"/>
<Comparison parameterRef="PKT_APID" value="104"/></ComparisonList></RestrictionCriteria></BaseContainer>
</CommandContainer></MetaCommand></MetaCommandSet>""").replace(
    "</CommandContainerSet>", """<CommandContainer name="TRAILER"><EntryList><FixedValueEntry binaryValue="CA"
sizeInBits="8"/><ContainerRefEntry containerRef="END"/></EntryList></CommandContainer>
<CommandContainer name="END"><EntryList><FixedValueEntry binaryValue="0D" sizeInBits="8"/></EntryList>
</CommandContainer></CommandContainerSet>""")


@pytest.mark.parametrize("value", [0, 7, 255])
def test_a_command_places_set_containers_with_their_fixed_values(value):
    definition = load(TAILED)
    body = bytes([value, 0xCA, 0x0D])
    built = definition.encode_command("TAILED", {"V": value}, SRC_SEQ_CTR=0, SEQ_FLGS=3, SEC_HDR_FLG=0, VERSION=0)
    assert built == pack_bits((0, 3), (1, 1), (0, 1), (104, 11), (3, 2), (0, 14), (len(body) - 1, 16)) + body
    command = definition.decode_command(built)
    assert (command.ok, command.name, command.arguments) == (True, "TAILED", {"V": value})
    with pytest.warns(bitrove_xtce.PacketWarning, match=re.escape("the fixed value #0 of /TEST/END holds 0e, not 0d")):
        assert definition.decode_command(built[:-1] + b"\x0e").flags == ("malformed",)


@pytest.mark.parametrize("name, damage, flags, message", [
    ("PING", lambda packet: packet[:1] + b"\xff" + packet[2:], ("unmatched",), "no container's restriction"),
    ("PING", lambda packet: packet[:6] + b"\xA4" + packet[7:], ("malformed",),
     "command 'PING': the fixed value #0 of /TEST/TC_SECONDARY holds a4, not a5"),
    ("PONG", lambda packet: packet[:8] + b"\x0E" + packet[9:], ("malformed",),
     "command 'PONG': the fixed value #0 of /TEST/PONG holds 0e, not 0f"),
])
def test_packets_that_break_the_containers_are_flagged(name, damage, flags, message):
    """A fixed value that does not hold its value keeps the command's name and arguments, flagged."""
    definition = load()
    with pytest.warns(bitrove_xtce.PacketWarning, match=re.escape(message)):
        command = definition.decode_command(damage(definition.encode_command(name, {"V" if name == "PING" else "W": 1})))
    assert command.flags == flags and command.name == (None if flags == ("unmatched",) else name)


@pytest.mark.parametrize("old, new, message", [
    ('<BaseContainer containerRef="TC_HEADER"/>', '<BaseContainer containerRef="NOWHERE"/>', "NOWHERE"),
    ('<CommandContainer name="TC_HEADER" abstract="true"><EntryList/><BaseContainer containerRef="CCSDSPacket">',
     '<CommandContainer name="TC_HEADER" abstract="true"><EntryList/><BaseContainer containerRef="TC_SECONDARY">',
     "command container '/TEST/TC_SECONDARY' derives from itself"),
])
def test_broken_set_containers_are_refused_at_load(old, new, message):
    assert old in CONTAINER_SET
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=re.escape(message)):
        load(CONTAINER_SET.replace(old, new))


def test_a_field_that_contradicts_the_set_containers_criteria_is_refused():
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="PKT_APID"):
        load().encode_command("PING", {"V": 1}, PKT_APID=5)


@pytest.mark.parametrize("fields", [{"NOPE": 1}, {"V": 1}, {"/TEST/TC_SECONDARY/#0": b"\xa5"}])
def test_a_field_the_packet_lacks_is_refused_not_dropped(fields):
    """A value for no field of the packet (an argument passed as a field, a fixed value) is refused, naming
    the fields the caller may set."""
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=re.escape(
            f"command 'PING': its packet has no field {next(iter(fields))!r} (its fields besides the arguments: "
            "VERSION, TYPE, SEC_HDR_FLG, PKT_APID, SEQ_FLGS, SRC_SEQ_CTR, PKT_LEN, SOURCE)")):
        load().encode_command("PING", {"V": 1}, **fields)
