"""Field sizes from a DiscreteLookupList: the first DiscreteLookup whose criteria hold for the values
decoded before the field gives its size in bits."""

import pytest

import bitrove_xtce
from conftest import ccsds, one_container_xtce, pack_bits

LOOKUPS = """<DiscreteLookupList>
  <DiscreteLookup value="16"><Comparison parameterRef="MODE" value="1" useCalibratedValue="false"/></DiscreteLookup>
  <DiscreteLookup value="32"><ComparisonList><Comparison parameterRef="MODE" value="2" useCalibratedValue="false"/>
    <Comparison parameterRef="FLAG" value="1" useCalibratedValue="false"/></ComparisonList></DiscreteLookup>
  <DiscreteLookup value="0"><Comparison parameterRef="MODE" value="2" useCalibratedValue="false"/></DiscreteLookup>
</DiscreteLookupList>"""
DEFINITION_TEXT = one_container_xtce(
    f"""<StringParameterType name="TEXT_TYPE"><StringDataEncoding encoding="US-ASCII"><Variable maxSizeInBits="32">
    {LOOKUPS}</Variable></StringDataEncoding></StringParameterType>
    <BinaryParameterType name="BLOB_TYPE"><BinaryDataEncoding><SizeInBits>{LOOKUPS}</SizeInBits></BinaryDataEncoding>
    </BinaryParameterType>""",
    [("MODE", "U7"), ("FLAG", "U1"), ("TEXT", "TEXT_TYPE"), ("BLOB", "BLOB_TYPE")])
DEFINITION = bitrove_xtce.load(DEFINITION_TEXT)


@pytest.mark.parametrize("mode, flag, text", [(1, 0, b"ab"), (1, 1, b"ab"), (2, 1, b"abcd"), (2, 0, b"")])
def test_the_first_matching_lookup_sizes_the_field(mode, flag, text):
    """A Comparison, a ComparisonList, and the order of the lookups; packets() and read() agree, and
    encode() builds the packet back."""
    original = ccsds(9, pack_bits((mode, 7), (flag, 1)) + text + text[::-1])
    (packet,) = DEFINITION.packets(original)
    assert packet.ok, packet.problem
    assert packet.values["TEXT"] == text.decode() and packet.raw["BLOB"] == text[::-1]
    columns = DEFINITION.read(original)["CCSDSPacket"]
    assert list(columns["TEXT"]) == [text.decode()] and list(columns["BLOB"]) == [text[::-1]]
    assert DEFINITION.encode("CCSDSPacket", packet.values) == original


def test_no_matching_lookup_is_a_malformed_packet():
    with pytest.warns(bitrove_xtce.PacketWarning, match="no DiscreteLookup"):
        (packet,) = DEFINITION.packets(ccsds(9, pack_bits((5, 7), (0, 1))))
    assert packet.flags == ("malformed",)


def test_string_sizes_match_space_packet_parser(tmp_path):
    spp = pytest.importorskip("space_packet_parser")
    (tmp_path / "lookup.xml").write_bytes(DEFINITION_TEXT)
    reference = spp.load_xtce(tmp_path / "lookup.xml")
    # Not a size of 0 bits: space_packet_parser 6.2 takes a lookup value of 0 for no match.
    data = b"".join(ccsds(9, pack_bits((mode, 7), (flag, 1)) + text + text)
                    for mode, flag, text in [(1, 0, b"xy"), (2, 1, b"wxyz"), (1, 1, b"ab")])
    for ours, theirs in zip(DEFINITION.packets(data), spp.ccsds_generator(data)):
        assert ours.values["TEXT"] == str(reference.parse_bytes(theirs)["TEXT"])
