"""packets() works times out with per-type converters and a remembered leap-second span: they must give
exactly what the general formula (engineering() over times.py) gives, in any order of packets, across
leap seconds, for every kind of epoch and for coarse/fine time codes."""

import dataclasses
import datetime
import warnings

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from bitrove_xtce.decoding.time_converters import LeapSpans
from bitrove_xtce.model import times
from bitrove_xtce.model.calibrations import OutOfCalibration
from conftest import by_the_formula, ccsds, one_container_xtce, pack_bits

NS = times.NS
EPOCHS = ["TAI", "GPS", "J2000", "UNIX", "1958-01-01", "2000-01-01T12:00:00Z"]


def leap_edges():
    """Atomic instants (nanoseconds) of every change of TAI - UTC."""
    return times.atomic_starts()


# Atomic instants anywhere, and within a few seconds of a change of TAI - UTC (inside a leap second too).
ATOMIC = st.one_of(st.integers(-3 * 10 ** 18, 3 * 10 ** 18),
                   st.builds(lambda edge, step: edge + step, st.sampled_from(leap_edges()),
                             st.one_of(st.integers(-3 * NS, 3 * NS),
                                       st.sampled_from([-NS - 1, -NS, -NS + 1, -2, -1, 0, 1]))))


@settings(max_examples=300, deadline=None)
@given(st.lists(ATOMIC, min_size=1, max_size=30))
def test_remembered_leap_span_gives_what_a_search_gives(instants):
    spans = LeapSpans()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", bitrove_xtce.LeapSecondsExpiredWarning)
        assert [spans.civil(atomic) for atomic in instants] == [times.civil_from_atomic(atomic) for atomic in instants]


def time_code_definition(epoch, coarse_scale):
    """Packets holding COARSE (32 bits, `coarse_scale` seconds a unit, from `epoch`) and FINE (16 bits of
    2^-16 s counted from COARSE), and DT (a relative time of milliseconds)."""
    types = (f'<AbsoluteTimeParameterType name="COARSE_T"><Encoding scale="{coarse_scale}">'
             f'<IntegerDataEncoding sizeInBits="32"/></Encoding>'
             f'<ReferenceTime><Epoch>{epoch}</Epoch></ReferenceTime></AbsoluteTimeParameterType>'
             '<AbsoluteTimeParameterType name="FINE_T"><Encoding scale="0.0000152587890625">'
             '<IntegerDataEncoding sizeInBits="16"/></Encoding>'
             '<ReferenceTime><OffsetFrom parameterRef="COARSE"/></ReferenceTime></AbsoluteTimeParameterType>'
             '<RelativeTimeParameterType name="DT_T"><Encoding scale="0.001"><IntegerDataEncoding sizeInBits="16"/>'
             '</Encoding></RelativeTimeParameterType>')
    return bitrove_xtce.load(one_container_xtce(types, [("COARSE", "COARSE_T"), ("FINE", "FINE_T"), ("DT", "DT_T")]))


DEFINITIONS = {(epoch, scale): time_code_definition(epoch, scale) for epoch in EPOCHS for scale in ("1", "0.001")}


def coarse_counts(epoch, scale):
    """32-bit counts anywhere, and counts that land next to a leap second on the epoch's scale."""
    origin = times.epoch(epoch).origin
    units = 1000 if scale == "0.001" else 1
    near = [(edge - origin) // NS * units + step for edge in leap_edges() for step in (-2, -1, 0, 1)]
    near = [n for n in near if 0 <= n < 2 ** 32]
    anywhere = st.integers(0, 2 ** 32 - 1)
    return st.one_of(anywhere, st.sampled_from(near)) if near else anywhere


@st.composite
def streams(draw):
    epoch, scale = draw(st.sampled_from(sorted(DEFINITIONS)))
    fields = st.tuples(coarse_counts(epoch, scale), st.integers(0, 65535), st.integers(0, 65535))
    return epoch, scale, draw(st.lists(fields, min_size=1, max_size=12))


@settings(max_examples=150, deadline=None)
@given(streams())
def test_packet_times_equal_the_general_formula(stream):
    epoch, scale, fields = stream
    definition = DEFINITIONS[epoch, scale]
    data = b"".join(ccsds(5, pack_bits((coarse, 32), (fine, 16), (dt, 16))) for coarse, fine, dt in fields)
    packets = list(definition.packets(data))
    assert len(packets) == len(fields)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")          # counts beyond datetime64's years and the leap list's expiry
        for packet in packets:
            values = packet.values
            assert values == by_the_formula(definition, packet.raw)
            assert packet.ok == (values["FINE"] is not None)
            assert values["FINE"] is None or values["FINE"].tzinfo is datetime.timezone.utc
            assert type(values["DT"]) is datetime.timedelta


@pytest.mark.parametrize("epoch", ["TAI", "UNIX"])
def test_a_time_beyond_datetime_is_flagged_in_packets(epoch):
    """A count of milliseconds whose scale sends it past year 9999 is flagged, as the general path does,
    and the other values of the packet are still given."""
    types = (f'<AbsoluteTimeParameterType name="T"><Encoding scale="1e9"><IntegerDataEncoding sizeInBits="32"/>'
             f'</Encoding><ReferenceTime><Epoch>{epoch}</Epoch></ReferenceTime></AbsoluteTimeParameterType>')
    definition = bitrove_xtce.load(one_container_xtce(types, [("T", "T")]))
    with pytest.warns(UserWarning, match="beyond"):
        (packet,) = definition.packets(ccsds(5, pack_bits((4_000_000_000, 32))))
        values = packet.values
    assert values["T"] is None and "calibration" in packet.flags
    assert values["PKT_APID"] == 5


def outcome_of(function, *args):
    """What a call gives, or the kind of time error it raises."""
    try:
        return function(*args)
    except OutOfCalibration:
        return "no engineering value"


@settings(max_examples=400, deadline=None)
@given(st.sampled_from(EPOCHS + ["relative"]), st.sampled_from([1.0, 0.001, 2.0 ** -16, 1e9, -3.5]),
       st.sampled_from([0.0, 0.25, -1e6]), st.sampled_from([1.0, 1e-12, 86400.0]),
       st.one_of(st.integers(-2 ** 63, 2 ** 64), st.floats(allow_nan=True, allow_infinity=True)))
def test_time_converters_equal_the_general_formula(epoch, scale, offset, unit, raw):
    """A type's converter against engineering(), for every scale, offset and unit, integer and float
    counts, and counts beyond datetime's years or not numbers at all."""
    from bitrove_xtce.decoding.engineering import converter, engineering

    definition = DEFINITIONS["TAI" if epoch == "relative" else epoch, "1"]
    ptype = definition.parameters["DT" if epoch == "relative" else "COARSE"].type
    ptype = dataclasses.replace(ptype, time_scale=scale, time_offset=offset, time_unit=unit)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", bitrove_xtce.LeapSecondsExpiredWarning)
        assert outcome_of(converter(ptype), raw) == outcome_of(engineering, ptype, raw)
