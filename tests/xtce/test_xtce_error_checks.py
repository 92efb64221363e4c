"""Error-detecting codes of packets (ErrorDetectCorrect): computed by encode(), verified when reading, a
packet whose code fails flagged `checksum` and left out of read(). References: binascii, zlib and sums."""

import binascii
import zlib

import pytest
from hypothesis import given, strategies as st

import bitrove_xtce
from conftest import VALID, ccsds, fletcher_pieces, one_container_xtce

CCITT = ('<CRC width="16" reflectData="false" reflectRemainder="false"{where}><Polynomial>1021</Polynomial>'
         '<InitRemainder>FFFF</InitRemainder><FinalXOR>0000</FinalXOR></CRC>')


def checked(code, bits=16):
    """A definition whose packets hold DATA (three bytes) and then CHECK carrying `code`."""
    types = (f'<IntegerParameterType name="CHECK_TYPE"><IntegerDataEncoding sizeInBits="{bits}">'
             f'<ErrorDetectCorrect>{code}</ErrorDetectCorrect></IntegerDataEncoding></IntegerParameterType>'
             '<BinaryParameterType name="DATA_TYPE"><BinaryDataEncoding><SizeInBits><FixedValue>24</FixedValue>'
             '</SizeInBits></BinaryDataEncoding></BinaryParameterType>')
    return bitrove_xtce.load(one_container_xtce(types, [("DATA", "DATA_TYPE"), ("CHECK", "CHECK_TYPE")]))


HEADER = {"VERSION": 0, "TYPE": 1, "SEC_HDR_FLG": 0, "PKT_APID": 11, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 5}


def header_and(data, code_bytes):
    return ccsds(11, data + bytes(code_bytes), packet_type=1, sequence=5)


# (ErrorDetectCorrect content, field bits, the code of the packet's bytes before it by an independent reference)
CODES = [
    (CCITT.format(where=""), 16, lambda before: binascii.crc_hqx(before, 0xFFFF)),
    (CCITT.format(where=' reference="start" bitsFromReference="48"'), 16, lambda before: binascii.crc_hqx(before[6:], 0xFFFF)),
    (CCITT.format(where=' reference="end" bitsFromReference="16"'), 16, lambda before: binascii.crc_hqx(before[-2:], 0xFFFF)),
    ('<CRC width="32" reflectData="true" reflectRemainder="true"><Polynomial>04C11DB7</Polynomial>'
     '<InitRemainder>FFFFFFFF</InitRemainder><FinalXOR>FFFFFFFF</FinalXOR></CRC>', 32, zlib.crc32),
    ('<CRC><Polynomial>07</Polynomial></CRC>', 8, None),          # width from the field: CRC-8/SMBUS
    ('<Checksum name="sum8"/>', 8, lambda before: sum(before) % 256),
    ('<Checksum name="adler32"/>', 32, zlib.adler32),
    ('<Checksum name="fletcher8"/>', 8, lambda before: fletcher_pieces(before, 4)),
    ('<Checksum name="fletcher4" hashSizeInBits="4"/>', 4, lambda before: fletcher_pieces(before, 2)),
    ('<Parity type="Even" bitsFromReference="0"/>', 1, lambda before: sum(bin(b).count("1") for b in before) % 2),
    ('<Parity type="Odd" bitsFromReference="0"/>', 1, lambda before: 1 - sum(bin(b).count("1") for b in before) % 2),
]


def crc8(data):
    remainder = 0
    for byte in data:
        remainder ^= byte
        for _ in range(8):
            remainder = (remainder << 1 ^ 0x07) & 0xFF if remainder & 0x80 else remainder << 1 & 0xFF
    return remainder


@pytest.mark.parametrize("code, bits, reference", CODES)
@given(data=st.binary(min_size=3, max_size=3))
def test_codes_are_computed_and_verified(code, bits, reference, data):
    definition = checked(code, bits)
    reference = reference or crc8
    built = definition.encode("CCSDSPacket", {**HEADER, "DATA": data})
    before = built[:9]
    assert built[9:] == (reference(before) << (-bits % 8)).to_bytes((bits + 7) // 8, "big")
    (packet,) = definition.packets(built)
    assert packet.ok and packet.raw["CHECK"] == reference(before)
    assert definition.encode("CCSDSPacket", raw=packet.raw) == built


def test_the_ccitt_code_of_a_hand_checked_packet():
    definition = checked(CCITT.format(where=""))
    built = definition.encode("CCSDSPacket", {**HEADER, "DATA": b"123"})
    assert built == bytes.fromhex("100bc0050004") + b"123" + binascii.crc_hqx(bytes.fromhex("100bc0050004") + b"123",
                                                                              0xFFFF).to_bytes(2, "big")


def test_a_failing_code_is_flagged_and_left_out_of_read():
    definition = checked(CCITT.format(where=""))
    good = definition.encode("CCSDSPacket", {**HEADER, "DATA": b"abc"})
    bad = good[:7] + b"X" + good[8:]
    with pytest.warns(bitrove_xtce.PacketWarning, match=r"error-detecting code does not match .*CHECK holds 0x"):
        packets = list(definition.packets(good + bad))
    assert [p.flags for p in packets] == [(), ("checksum",)]
    assert packets[1].raw["DATA"] == b"aXc"              # its values are kept
    with pytest.warns(bitrove_xtce.PacketWarning, match="error-detecting code"):
        columns = definition.read(good + bad + good)
    assert list(columns["CCSDSPacket"]["DATA"]) == [b"abc", b"abc"]
    with pytest.raises(bitrove_xtce.PacketError, match="error-detecting code"):
        list(definition.packets(bad, strict=True))


def test_a_given_code_must_be_the_computed_one():
    definition = checked(CCITT.format(where=""))
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=r"'CHECK': 1 given, but the crc of the packet is 0x"):
        definition.encode("CCSDSPacket", {**HEADER, "DATA": b"abc"}, raw={"CHECK": 1})


@pytest.mark.parametrize("code, bits, message", [
    ('<CRC width="32"><Polynomial>04C11DB7</Polynomial></CRC>', 16, "a 32-bit CRC in a 16-bit field"),
    ('<CRC width="8"><Polynomial>107</Polynomial></CRC>', 8, "wider than 8 bits"),
    ('<CRC width="8"><Polynomial>zz</Polynomial></CRC>', 8, "not a hexadecimal value: 'zz'"),
    ('<Checksum name="crc16"/>', 16, "checksum 'crc16' is not supported"),
    ('<Checksum name="custom"><InputAlgorithm name="MISSION_SUM"/></Checksum>', 8,
     r"custom checksum \(algorithm 'MISSION_SUM'\), which bitrove cannot run"),
    ('<Checksum name="custom"/>', 8, r"custom checksum \(no InputAlgorithm\)"),
    ('<Checksum name="custom" hashSizeInBits="16"/>', 8, "a 16-bit custom checksum in a 8-bit field"),
    ('<Checksum name="fletcher8" hashSizeInBits="16"/>', 16, "hashSizeInBits 16 for a fletcher8, which has 8 bits"),
    ('<Checksum name="damm"/>', 3, "a 4-bit damm in a 3-bit field"),
    ('<Checksum name="adler32"/>', 16, "a 32-bit adler32 in a 16-bit field"),
    ('<Parity type="Middle" bitsFromReference="0"/>', 1, "parity type 'Middle'"),
])
def test_codes_that_cannot_be_computed_are_refused_when_used(code, bits, message):
    definition = checked(code, bits)
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=message):
        list(definition.packets(header_and(b"abc", [0] * ((bits + 7) // 8))))


def test_a_checked_container_beside_compiled_ones_is_still_checked():
    """Containers without codes are read by compiled layouts; the one with a code is checked packet by packet."""
    sibling = ('<SequenceContainer name="{name}"><EntryList>{entries}</EntryList><BaseContainer containerRef="CCSDSPacket">'
               '<RestrictionCriteria><Comparison parameterRef="PKT_APID" value="{apid}" useCalibratedValue="false"/>'
               '</RestrictionCriteria></BaseContainer></SequenceContainer>')
    containers = (sibling.format(name="PLAIN", apid=1, entries='<ParameterRefEntry parameterRef="X"/>')
                  + sibling.format(name="CHECKED", apid=2, entries='<ParameterRefEntry parameterRef="X"/>'
                                                                   '<ParameterRefEntry parameterRef="CHECK"/>'))
    types = ('<IntegerParameterType name="CHECK_TYPE"><IntegerDataEncoding sizeInBits="16"><ErrorDetectCorrect>'
             f'{CCITT.format(where="")}</ErrorDetectCorrect></IntegerDataEncoding></IntegerParameterType>')
    document = one_container_xtce(types, [], containers).replace(
        b"</ParameterSet>", b'<Parameter name="X" parameterTypeRef="U8"/><Parameter name="CHECK" '
                            b'parameterTypeRef="CHECK_TYPE"/></ParameterSet>')
    definition = bitrove_xtce.load(document)
    header = {k: v for k, v in HEADER.items() if k != "PKT_APID"}
    plain, checked = definition.encode("PLAIN", {**header, "X": 5}), definition.encode("CHECKED", {**header, "X": 6})
    bad = checked[:6] + b"\x07" + checked[7:]
    with pytest.warns(bitrove_xtce.PacketWarning, match="error-detecting code"):
        assert [p.flags for p in definition.packets(plain + checked + bad + plain)] == [(), (), ("checksum",), ()]
    with pytest.warns(bitrove_xtce.PacketWarning, match="error-detecting code"):
        columns = definition.read(plain + checked + bad + plain)
    assert list(columns["PLAIN"]["X"]) == [5, 5] and list(columns["CHECKED"]["X"]) == [6]


# Check digits cover the three ASCII digits of DATA (the 24 bits before the check field), not the header.
DIGITS = '<Checksum name="{kind}" reference="end" bitsFromReference="24"/>'


@pytest.mark.parametrize("kind, text, digit", [("luhn", b"871", 4), ("verhoeff", b"236", 3), ("damm", b"572", 4)])
def test_a_check_digit_field_of_a_hand_checked_packet(kind, text, digit):
    definition = checked(DIGITS.format(kind=kind), 8)
    built = definition.encode("CCSDSPacket", {**HEADER, "DATA": text})
    assert built == bytes.fromhex("100bc0050003") + text + bytes([digit])
    (packet,) = definition.packets(built)
    assert packet.ok and packet.raw["CHECK"] == digit and VALID[kind]([*map(int, text.decode()), digit])
    with pytest.warns(bitrove_xtce.PacketWarning, match="error-detecting code"):
        (swapped,) = definition.packets(built[:6] + text[1::-1] + built[8:])     # two digits swapped
    assert swapped.flags == ("checksum",) or kind == "luhn" and text[0] - text[1] in (9, -9)


@pytest.mark.parametrize("kind", ["luhn", "verhoeff", "damm"])
def test_a_check_digit_over_other_bytes(kind):
    """Encoding refuses it naming the byte; a packet read with such bytes is flagged, its values kept."""
    definition = checked(DIGITS.format(kind=kind), 8)
    with pytest.raises(bitrove_xtce.XtceEncodeError,
                       match=fr"'CHECK': the {kind} cannot be computed: {kind} covers decimal digits, but byte 1 is 0x41"):
        definition.encode("CCSDSPacket", {**HEADER, "DATA": b"1A2"})
    with pytest.warns(bitrove_xtce.PacketWarning, match="error-detecting code .*but byte 1 is 0x41"):
        (packet,) = definition.packets(header_and(b"1A2", [0]))
    assert packet.flags == ("checksum",) and packet.raw["DATA"] == b"1A2"
