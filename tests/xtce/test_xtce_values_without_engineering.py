"""Values that a packet does not have: parameters an include condition leaves out (None, and nothing to warn
about), and calibrated integers too wide for a float (None, flagged as out of calibration)."""

import sys

import pytest

import bitrove_xtce
from conftest import as_lists, ccsds, columns_of, pack_bits, quietly, one_container_xtce

OPTIONAL_TYPES = (
    '<BooleanParameterType name="BOOL" oneStringValue="YES" zeroStringValue="NO"><IntegerDataEncoding sizeInBits="8"/>'
    '</BooleanParameterType>'
    '<EnumeratedParameterType name="ENUM"><IntegerDataEncoding sizeInBits="8"/><EnumerationList>'
    '<Enumeration value="0" label="IDLE"/><Enumeration value="1" maxValue="200" label="BUSY"/></EnumerationList>'
    '</EnumeratedParameterType>'
    '<IntegerParameterType name="CAL"><IntegerDataEncoding sizeInBits="8"><DefaultCalibrator><PolynomialCalibrator>'
    '<Term coefficient="0.5" exponent="1"/></PolynomialCalibrator></DefaultCalibrator></IntegerDataEncoding>'
    '</IntegerParameterType>'
    '<StringParameterType name="TEXT"><StringDataEncoding encoding="US-ASCII"><SizeInBits><Fixed>'
    '<FixedValue>16</FixedValue></Fixed></SizeInBits></StringDataEncoding></StringParameterType>'
    '<FloatParameterType name="F32"><FloatDataEncoding sizeInBits="32"/></FloatParameterType>'
)
OPTIONAL_NAMES = ["B", "E", "C", "T", "F"]


def optional_definition():
    """MODE, then five parameters of different types that are there only when MODE is 1."""
    text = one_container_xtce(OPTIONAL_TYPES, [("MODE", "U8"), ("B", "BOOL"), ("E", "ENUM"), ("C", "CAL"),
                                               ("T", "TEXT"), ("F", "F32")])
    for name in OPTIONAL_NAMES:
        text = text.replace(f'<ParameterRefEntry parameterRef="{name}"/>'.encode(),
                            f'<ParameterRefEntry parameterRef="{name}"><IncludeCondition><Comparison '
                            f'parameterRef="MODE" value="1" useCalibratedValue="false"/></IncludeCondition>'
                            f'</ParameterRefEntry>'.encode())
    return bitrove_xtce.load(text)


OPTIONAL = optional_definition()
WITH = ccsds(3, b"\x01\x01\x05\x09OK" + bytes(4))
WITHOUT = ccsds(3, b"\x00")


@pytest.mark.parametrize("stream", [[WITH, WITHOUT, WITH], [WITHOUT, WITH], [WITHOUT, WITHOUT], [WITH] * 3],
                         ids=["mixed", "first-left-out", "all-left-out", "none-left-out"])
@pytest.mark.parametrize("raw", [False, True], ids=["engineering", "raw"])
def test_left_out_parameters_are_none_in_read(stream, raw):
    data = b"".join(stream)
    packets, caught = quietly(OPTIONAL.packets, data)
    assert not caught and all(p.ok for p in packets)
    columns, caught = quietly(OPTIONAL.read, data, raw=raw)
    assert not caught
    expected = columns_of(packets, raw=raw)
    assert as_lists(columns) == expected
    if WITH in stream and not raw:
        row = stream.index(WITH)
        assert [expected["CCSDSPacket"][name][row] for name in OPTIONAL_NAMES] == ["YES", "BUSY", 4.5, "OK", 0.0]
    if WITHOUT in stream:
        row = stream.index(WITHOUT)
        assert all(expected["CCSDSPacket"][name][row] is None for name in OPTIONAL_NAMES if name in expected[
            "CCSDSPacket"])


WIDE_TYPES = ''.join(
    f'<IntegerParameterType name="{name}"><IntegerDataEncoding sizeInBits="{bits}"><DefaultCalibrator>'
    f'<PolynomialCalibrator><Term coefficient="2" exponent="1"/></PolynomialCalibrator></DefaultCalibrator>'
    f'</IntegerDataEncoding></IntegerParameterType>' for name, bits in (("W1100", 1100), ("W72", 72)))
WIDE = bitrove_xtce.load(one_container_xtce(WIDE_TYPES, [("HUGE", "W1100"), ("BIG", "W72")]))


@pytest.mark.parametrize("huge, big", [(1 << 1099, 1 << 71), ((1 << 1024) - 1, 12345), (1 << 1023, (1 << 72) - 1), (1 << 1024, 0),
                                       (12345, 3)])
def test_integers_wider_than_a_float_have_no_calibrated_value(huge, big):
    data = ccsds(5, pack_bits((huge, 1100), (big, 72)))
    (packet,) = WIDE.packets(data)
    fits = huge <= int(sys.float_info.max)           # huge converts to a double (2 * huge may overflow to inf)
    with pytest.warns(bitrove_xtce.PacketWarning, match="too wide") if not fits else _nothing():
        values = packet.values
    assert values["HUGE"] == (2.0 * huge if fits else None) and values["BIG"] == 2.0 * big
    assert packet.flags == (() if fits else ("calibration",)) and packet.raw["HUGE"] == huge
    columns, caught = quietly(WIDE.read, data + data)
    assert [w.kind for w in caught] == ([] if fits else ["calibration", "calibration"])
    assert as_lists(columns)["CCSDSPacket"]["HUGE"] == [values["HUGE"]] * 2
    assert as_lists(columns)["CCSDSPacket"]["BIG"] == [2.0 * big] * 2


class _nothing:
    def __enter__(self):
        return self

    def __exit__(self, *_):
        return False
