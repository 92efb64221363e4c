"""An entry placed a negative number of bits from the end of the previous one overlaps it: a word read
over the two bytes just read (a decoded time over its raw fields, say). An overlap reaching before its
container's first bit cannot be placed and is refused by name, never read from the packet's end."""
import warnings

import pytest
from hypothesis import given, strategies as st

import bitrove_xtce
from conftest import CCSDS_HEADER, ccsds, one_container_xtce

OVERLAP = '<LocationInContainerInBits referenceLocation="previousEntry"><FixedValue>{}</FixedValue></LocationInContainerInBits>'
WORD = '<IntegerParameterType name="W16"><IntegerDataEncoding sizeInBits="16"/></IntegerParameterType>'
OVERLAID = bitrove_xtce.load(one_container_xtce(WORD, [("HI", "U8"), ("LO", "U8"), ("WORD", "W16"), ("NEXT", "U4")],
                                                entries=['<ParameterRefEntry parameterRef="HI"/>',
                                                         '<ParameterRefEntry parameterRef="LO"/>',
                                                         f'<ParameterRefEntry parameterRef="WORD">{OVERLAP.format(-16)}'
                                                         '</ParameterRefEntry>',
                                                         '<ParameterRefEntry parameterRef="NEXT"/>']))


@given(hi=st.integers(0, 255), lo=st.integers(0, 255), following=st.integers(0, 255))
def test_an_overlapping_word_reads_the_bytes_before_it_and_the_next_entry_follows_it(hi, lo, following):
    packet = ccsds(3, bytes([hi, lo, following]))
    expected = {"HI": hi, "LO": lo, "WORD": hi << 8 | lo, "NEXT": following >> 4}
    decoded = OVERLAID.decode(packet)
    assert not decoded.flags
    assert {key: decoded.raw[key] for key in expected} == expected
    columns = OVERLAID.read(packet, raw=True)["CCSDSPacket"]
    assert {key: int(columns[key][0]) for key in expected} == expected
    [one] = OVERLAID.packets(packet)
    assert {key: one.raw[key] for key in expected} == expected

HEADER = {name: 0 for name, _ in CCSDS_HEADER if name != "PKT_LEN"}     # the length is counted


@given(hi=st.integers(0, 255), lo=st.integers(0, 255))
def test_an_overlapping_word_written_with_its_bytes_reads_back(hi, lo):
    raw = {**HEADER, "HI": hi, "LO": lo, "WORD": hi << 8 | lo, "NEXT": 0}
    packet = OVERLAID.encode("CCSDSPacket", raw=raw)
    assert packet == ccsds(0, bytes([hi, lo, 0]), flags=0)
    assert {key: OVERLAID.decode(packet).raw[key] for key in ("HI", "LO", "WORD")} == \
           {"HI": hi, "LO": lo, "WORD": hi << 8 | lo}


def before_start():
    """A container whose first entry reaches 8 bits back before the packet's first bit."""
    return bitrove_xtce.load(one_container_xtce("", [], entries=[]).replace(
        b'<ParameterRefEntry parameterRef="VERSION"/>',
        f'<ParameterRefEntry parameterRef="VERSION">{OVERLAP.format(-8)}</ParameterRefEntry>'.encode()))


def test_an_overlap_reaching_before_its_container_is_flagged_and_refused_by_name():
    definition = before_start()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        decoded = definition.decode(ccsds(3, b"\1\2"))
        assert decoded.flags == ("malformed",)
        assert "8 bits back from the end of the previous one would start before its container" in decoded.problem
        assert definition.read(ccsds(3, b"\1\2")) == {}        # warned about and left out, never read from the end
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="CCSDSPacket.*8 bits back .* before its container"):
        definition.encode("CCSDSPacket", raw=HEADER)


@pytest.mark.parametrize("reference", ["containerStart", "containerEnd", "nextEntry"])
def test_a_negative_location_from_anything_but_the_previous_entry_is_refused_at_load(reference):
    document = one_container_xtce("", [("X", "U8")]).replace(
        b'<ParameterRefEntry parameterRef="X"/>',
        f'<ParameterRefEntry parameterRef="X"><LocationInContainerInBits referenceLocation="{reference}">'
        '<FixedValue>-3</FixedValue></LocationInContainerInBits></ParameterRefEntry>'.encode())
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="location -3 bits lies outside its container"):
        bitrove_xtce.load(document)


@given(hi=st.integers(0, 255), lo=st.integers(0, 255), word=st.integers(0, 0xFFFF))
def test_values_that_disagree_over_an_overlap_are_refused_never_overwritten(hi, lo, word):
    raw = {**HEADER, "HI": hi, "LO": lo, "WORD": word, "NEXT": 0}
    if word == hi << 8 | lo:
        assert OVERLAID.decode(OVERLAID.encode("CCSDSPacket", raw=raw)).raw["WORD"] == word
    else:
        with pytest.raises(bitrove_xtce.XtceEncodeError, match="'WORD' lies over the 16 bits before it"):
            OVERLAID.encode("CCSDSPacket", raw=raw)
