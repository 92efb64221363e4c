"""Absolute and relative times: counts from each kind of epoch and from another time parameter (the
coarse and fine parts of a CCSDS time code) as UTC datetimes, packet by packet and in columns, across
leap seconds, and back through encode(). Expected instants are worked by hand in the comments."""

import dataclasses
import datetime
import math
import pathlib
from fractions import Fraction

import numpy
import pytest
from hypothesis import assume, given, settings, strategies as st

import bitrove_xtce
from conftest import ccsds, one_container_xtce, pack_bits

UTC = datetime.timezone.utc
HEADER = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "PKT_APID": 5, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}


def time_types(epoch, scale="1", bits=32, units="seconds", kind="AbsoluteTimeParameterType", fine=True,
               calibrated=False):
    """COARSE_T: a `bits`-bit unsigned count of `units` from `epoch`, scaled (and, if `calibrated`, through
    the polynomial 1 * x, which sends FINE's columns row by row); FINE_T (if `fine`): a 16-bit count of
    2^-16 s after the COARSE parameter's time."""
    reference = f"<ReferenceTime><Epoch>{epoch}</Epoch></ReferenceTime>" if epoch else ""
    calibrator = ('<DefaultCalibrator><PolynomialCalibrator><Term exponent="1" coefficient="1"/>'
                  '</PolynomialCalibrator></DefaultCalibrator>') if calibrated else ""
    coarse = (f'<{kind} name="COARSE_T"><Encoding scale="{scale}" units="{units}">'
              f'<IntegerDataEncoding sizeInBits="{bits}">{calibrator}</IntegerDataEncoding></Encoding>'
              f'{reference}</{kind}>')
    return coarse + (FINE_TYPE if fine else "")


FINE_TYPE = ('<AbsoluteTimeParameterType name="FINE_T"><Encoding scale="0.0000152587890625">'
             '<IntegerDataEncoding sizeInBits="16"/></Encoding>'
             '<ReferenceTime><OffsetFrom parameterRef="COARSE"/></ReferenceTime></AbsoluteTimeParameterType>')


def time_definition(epoch, **options):
    """A definition whose packets hold COARSE (see time_types) and then FINE."""
    return bitrove_xtce.load(one_container_xtce(time_types(epoch, **options), [("COARSE", "COARSE_T"),
                                                                            ("FINE", "FINE_T")]))


def time_packet(coarse, fine=0, bits=32):
    return ccsds(5, pack_bits((coarse, bits), (fine, 16)))


def values_and_columns(definition, data):
    """The engineering values of the one packet of `data`, and the one row of read()'s columns."""
    (packet,) = definition.packets(data)
    columns = definition.read(data)["CCSDSPacket"]
    return packet.values, {name: column[0] for name, column in columns.items()}


def as_datetime64(value):
    """A tz-aware datetime as numpy's UTC datetime64[ns]."""
    return numpy.datetime64(value.astimezone(UTC).replace(tzinfo=None), "ns")


@pytest.mark.parametrize("epoch, count, expected", [
    # 1958-01-01 TAI + 1.9e9 s: 1958 to 1970 is 4383 days (378691200 s), so 1521308800 s on the TAI clock
    # from 1970, 2018-03-17T17:46:40 TAI; TAI - UTC is 37 s.
    ("TAI", 1_900_000_000, datetime.datetime(2018, 3, 17, 17, 46, 3, tzinfo=UTC)),
    # GPS time starts at 1980-01-06T00:00:00 UTC, 19 s behind TAI.
    ("GPS", 0, datetime.datetime(1980, 1, 6, tzinfo=UTC)),
    # 315964800 + 1e9 = 1315964800: 2011-09-14T01:46:40 on the GPS clock; TAI - UTC was 34 s, GPS - UTC 15 s.
    ("GPS", 1_000_000_000, datetime.datetime(2011, 9, 14, 1, 46, 25, tzinfo=UTC)),
    # J2000: 2000-01-01T12:00:00 TT = 11:59:27.816 TAI = 11:58:55.816 UTC (TAI - UTC 32 s).
    ("J2000", 0, datetime.datetime(2000, 1, 1, 11, 58, 55, 816000, tzinfo=UTC)),
    # 2000 had 366 days and no leap second.
    ("J2000", 366 * 86400, datetime.datetime(2001, 1, 1, 11, 58, 55, 816000, tzinfo=UTC)),
    # 2005-12-31 ended with a leap second: one J2000 count later than the plain day count.
    ("J2000", 2192 * 86400 + 1, datetime.datetime(2006, 1, 1, 11, 58, 55, 816000, tzinfo=UTC)),
    ("UNIX", 1_700_000_000, datetime.datetime(2023, 11, 14, 22, 13, 20, tzinfo=UTC)),
    ("POSIX", 1_483_228_800, datetime.datetime(2017, 1, 1, tzinfo=UTC)),
    # A date or date-time is a UTC instant and its counts have no leap seconds.
    ("2016-12-31", 86400, datetime.datetime(2017, 1, 1, tzinfo=UTC)),
    ("2016-12-31T23:59:00Z", 60, datetime.datetime(2017, 1, 1, tzinfo=UTC)),
    ("2020-01-01T12:00:00+02:00", 30, datetime.datetime(2020, 1, 1, 10, 0, 30, tzinfo=UTC)),
])
def test_counts_from_each_epoch_are_utc_datetimes(epoch, count, expected):
    definition = time_definition(epoch)
    values, row = values_and_columns(definition, time_packet(count, 0x4000))
    assert values["COARSE"] == expected and values["COARSE"].tzinfo is not None
    assert values["FINE"] == expected + datetime.timedelta(seconds=0.25)
    assert row["COARSE"] == as_datetime64(expected)
    assert row["FINE"] == as_datetime64(expected) + numpy.timedelta64(250, "ms")


# 2016-12-31T23:59:59 UTC is 1483228799 s from 1970, 1483228799 + 36 on the TAI clock, so a TAI count of
# 1483228799 + 36 + 378691200 = 1861920035; the next second is 23:59:60, then 2017-01-01T00:00:00.
LAST_BEFORE = 1_861_920_035


@pytest.mark.parametrize("calibrated", [False, True], ids=["by-column", "row-by-row"])
@pytest.mark.parametrize("coarse, fine, value, column", [
    (LAST_BEFORE, 0x8000, datetime.datetime(2016, 12, 31, 23, 59, 59, 500000, tzinfo=UTC),
     "2016-12-31T23:59:59.500000000"),
    # Inside the leap second the time holds at the last nanosecond before it ends (datetime has no second 60).
    (LAST_BEFORE + 1, 0, datetime.datetime(2016, 12, 31, 23, 59, 59, 999999, tzinfo=UTC),
     "2016-12-31T23:59:59.999999999"),
    (LAST_BEFORE + 1, 0xFFFF, datetime.datetime(2016, 12, 31, 23, 59, 59, 999999, tzinfo=UTC),
     "2016-12-31T23:59:59.999999999"),
    (LAST_BEFORE + 2, 0, datetime.datetime(2017, 1, 1, tzinfo=UTC), "2017-01-01T00:00:00"),
    (LAST_BEFORE + 2, 0x0001, datetime.datetime(2017, 1, 1, 0, 0, 0, 15, tzinfo=UTC),
     "2017-01-01T00:00:00.000015259"),     # 2^-16 s = 15258.789... ns, to the nearest ns
])
def test_coarse_and_fine_times_across_a_leap_second(coarse, fine, value, column, calibrated):
    values, row = values_and_columns(time_definition("TAI", calibrated=calibrated), time_packet(coarse, fine))
    assert values["FINE"] == value
    assert row["FINE"] == numpy.datetime64(column, "ns")


def test_one_count_with_a_binary_fraction_equals_coarse_and_fine():
    """A 48-bit count of 2^-16 s is the same time as its 32-bit coarse and 16-bit fine halves."""
    whole = time_definition("TAI", scale="0.0000152587890625", bits=48)
    split = time_definition("TAI")
    for coarse, fine in [(LAST_BEFORE, 0x8000), (LAST_BEFORE + 2, 0x1234), (1_900_000_000, 0xFFFF)]:
        (joined,) = whole.packets(ccsds(5, pack_bits((coarse << 16 | fine, 48), (0, 16))))
        (parts,) = split.packets(time_packet(coarse, fine))
        assert joined.values["COARSE"] == parts.values["FINE"]


@pytest.mark.parametrize("units, scale, count, expected", [
    ("seconds", "0.5", 90, datetime.timedelta(seconds=45)),
    ("days", "1", 3, datetime.timedelta(days=3)),
    ("picoSeconds", "1", 2_500_000, datetime.timedelta(microseconds=2.5)),
])
def test_relative_times_are_timedeltas(units, scale, count, expected):
    definition = bitrove_xtce.load(one_container_xtce(
        time_types(None, scale=scale, units=units, kind="RelativeTimeParameterType", fine=False),
        [("COARSE", "COARSE_T")]))
    values, row = values_and_columns(definition, ccsds(5, pack_bits((count, 32))))
    assert values["COARSE"] == expected
    assert row["COARSE"].dtype == numpy.dtype("m8[ns]")
    assert row["COARSE"] == numpy.timedelta64(count * {"seconds": 500_000_000, "days": 86_400_000_000_000,
                                                       "picoSeconds": 0}[units] or 2_500, "ns")


def test_time_columns_are_datetime64_in_every_row():
    definition = time_definition("GPS")
    data = b"".join(time_packet(count, 0x8000) for count in (0, 1, 1_000_000_000))
    columns = definition.read(data)["CCSDSPacket"]
    assert columns["COARSE"].dtype == numpy.dtype("M8[ns]") and columns["FINE"].dtype == numpy.dtype("M8[ns]")
    assert columns["COARSE"].tolist()[1] == 315964801 * 10 ** 9
    assert definition.read(data, raw=True)["CCSDSPacket"]["COARSE"].tolist() == [0, 1, 1_000_000_000]


def test_a_time_beyond_datetime64_is_flagged_not_wrapped():
    # 2^63 - 1 ns from 1970 is 2262-04-11; a 64-bit count of seconds from UNIX passes it.
    definition = bitrove_xtce.load(one_container_xtce(time_types("UNIX", bits=64, fine=False),
                                                      [("COARSE", "COARSE_T")]))
    data = ccsds(5, pack_bits((10 ** 10, 64))) + ccsds(5, pack_bits((1, 64)))
    with pytest.warns(bitrove_xtce.PacketWarning, match="COARSE: time count") as caught:
        column = definition.read(data)["CCSDSPacket"]["COARSE"]
    assert numpy.isnat(column[0]) and column[1] == numpy.datetime64(1, "s")
    assert [w.message.index for w in caught] == [0]
    with pytest.warns(bitrove_xtce.PacketWarning, match="calibration"):
        assert next(definition.packets(data)).values["COARSE"] is None


@pytest.mark.filterwarnings("ignore::bitrove_xtce.LeapSecondsExpiredWarning")     # J2000 + 1e9 s is in 2031
@pytest.mark.parametrize("epoch", ["TAI", "GPS", "J2000", "UNIX", "1999-08-22"])
def test_encode_takes_datetimes_back(epoch):
    definition = time_definition(epoch)
    data = time_packet(1_000_000_000, 0xC000)
    (packet,) = definition.packets(data)
    assert definition.encode("CCSDSPacket", {**HEADER, **packet.values}) == data
    # numpy's datetime64 is taken as UTC
    values, row = values_and_columns(definition, data)
    assert definition.encode("CCSDSPacket", {**HEADER, "COARSE": row["COARSE"], "FINE": row["FINE"]}) == data


@pytest.mark.parametrize("value, message", [
    (datetime.datetime(2020, 1, 1), "naive datetime"),
    ("2020-01-01", "not a datetime"),
    (datetime.datetime(2020, 1, 1, 0, 0, 0, 500000, UTC), "falls between the raw values"),    # whole seconds
])
def test_encode_refuses_what_is_not_a_utc_instant(value, message):
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=f"parameter 'COARSE': .*{message}"):
        time_definition("TAI").encode("CCSDSPacket", {**HEADER, "COARSE": value, "FINE": 0})


@pytest.mark.parametrize("encoding, reference, message", [
    ("", "<Epoch>MARS</Epoch>", "epoch 'MARS'"),
    ("", '<OffsetFrom parameterRef="PLAIN"/>', "OffsetFrom names 'PLAIN'"),
    (' units="months"', "<Epoch>TAI</Epoch>", "time units 'months' are not supported"),
])
def test_unusable_times_fail_where_used(encoding, reference, message):
    types = (f'<AbsoluteTimeParameterType name="T"><Encoding{encoding}><IntegerDataEncoding sizeInBits="8"/>'
             f'</Encoding><ReferenceTime>{reference}</ReferenceTime></AbsoluteTimeParameterType>')
    definition = bitrove_xtce.load(one_container_xtce(types, [("PLAIN", "U8"), ("TIME", "T")]))
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=message):
        list(definition.packets(ccsds(5, b"\x01\x02")))


def ntp_leap_table():
    """(seconds from 1970, TAI - UTC) from the system's leap-seconds.list, whose NTP timestamps count
    from 1900 (70 years, 17 of them leap years, before 1970): a reference independent of the table
    bitrove reads."""
    path = pathlib.Path("/usr/share/zoneinfo/leap-seconds.list")
    if not path.is_file():
        pytest.skip("no leap-seconds.list on this system")
    rows = []
    for line in path.read_text().splitlines():
        if line and not line.startswith("#"):
            ntp, offset = line.split()[:2]
            rows.append((int(ntp) - (70 * 365 + 17) * 86400, int(offset)))
    return rows


@settings(max_examples=200, deadline=None)
@given(st.integers(63_072_000, 1_790_000_000), st.integers(0, 0xFFFF))
def test_tai_counts_match_an_independent_leap_table(unix_seconds, fine):
    """The TAI count of a UTC second decodes back to that second, through packets() and read() alike,
    with TAI - UTC from leap-seconds.list; encoding the datetime gives the count again."""
    offset = [o for start, o in ntp_leap_table() if start <= unix_seconds][-1]
    coarse = unix_seconds + offset + 378_691_200
    expected = datetime.datetime(1970, 1, 1, tzinfo=UTC) + datetime.timedelta(seconds=unix_seconds,
                                                                               microseconds=fine * 1_000_000 // 65536)
    definition = time_definition("TAI")
    data = time_packet(coarse, fine)
    values, row = values_and_columns(definition, data)
    assert values["FINE"] == expected
    assert row["FINE"].astype("M8[us]") == as_datetime64(expected)
    assert definition.encode("CCSDSPacket", {**HEADER, "COARSE": values["COARSE"], "FINE": row["FINE"]}) == data


def test_leap_second_files_are_read_with_removals_and_expiry():
    from bitrove_xtce.model.leap_seconds import parse

    table = parse("# a list\nLeap\t1972\tJun\t30\t23:59:60\t+\tS\nLeap\t2030\tDec\t31\t23:59:59\t-\tS\n"
                  "#Expires 2031\tJun\t28\t00:00:00\n")
    # 1972-07-01 is 182 days after 1972-01-01 (63072000 s from 1970); 2031-01-01 is 22280 days from 1970.
    assert table.utc == (63_072_000, 63_072_000 + 182 * 86400, 22280 * 86400)
    assert table.offsets == (10, 11, 10) and table.expires == (22280 + 178) * 86400
    with pytest.raises(ValueError, match="no leap seconds"):
        parse("# nothing\n")


@pytest.fixture
def expired_leap_table(monkeypatch):
    """The real leap-second table, but known true only until 2018-01-01 (17532 days from 1970)."""
    from bitrove_xtce.model import leap_seconds

    monkeypatch.setattr(leap_seconds, "_TABLE", dataclasses.replace(leap_seconds.table(), expires=17532 * 86400,
                                                                    source="an old list"))
    monkeypatch.setattr(leap_seconds, "_WARNED", set())
    return bitrove_xtce.LeapSecondsExpiredWarning


@pytest.mark.parametrize("use", ["packets", "read", "encode"])
def test_atomic_times_past_the_leap_list_expiry_warn_once(expired_leap_table, use):
    from bitrove_xtce.model import leap_seconds

    definition = time_definition("TAI")
    data = time_packet(1_900_000_000) * 3                   # March 2018: past the list's expiry
    with pytest.warns(expired_leap_table):
        values = next(definition.packets(data)).values
    leap_seconds._WARNED.clear()
    run = {"packets": lambda: [p.values for p in definition.packets(data)],
           "read": lambda: definition.read(data),
           "encode": lambda: [definition.encode("CCSDSPacket", {**HEADER, **values}) for _ in range(3)]}[use]
    with pytest.warns(expired_leap_table, match="an old list.* until 2018-01-01; .*TAI - UTC = 37 s") as caught:
        run()
        run()
    assert len([w for w in caught if w.category is expired_leap_table]) == 1
    # the values are still given: only the warning says they may be a second off
    assert isinstance(next(definition.packets(data)).values["COARSE"], datetime.datetime)


@pytest.mark.parametrize("epoch, count", [("UNIX", 1_600_000_000), ("TAI", 1_876_000_000)])
def test_times_the_leap_list_vouches_for_do_not_warn(expired_leap_table, epoch, count, recwarn):
    """UNIX counts have no leap seconds (1.6e9 s is in 2020), and a TAI count of 1.876e9 s is in June 2017,
    after the last leap second but inside the list's expiry."""
    definition = time_definition(epoch)
    [p.values for p in definition.packets(time_packet(count))]
    definition.read(time_packet(count))
    assert not [w for w in recwarn if w.category is expired_leap_table]


@pytest.mark.parametrize("epoch", ["TAI", "UNIX"])
def test_time_columns_are_as_exact_when_read_packet_by_packet(epoch):
    """read() through the per-packet decoder (here: with segmented packets joined) gives the same
    nanoseconds as read() by compiled columns, not a datetime's microseconds."""
    definition = time_definition(epoch)
    data = b"".join(time_packet(LAST_BEFORE + n, fine) for n, fine in enumerate([0x0001, 0x8001, 0xFFFF]))
    by_columns = definition.read(data)["CCSDSPacket"]
    by_packets = definition.read(data, join_segments=True)["CCSDSPacket"]
    for name in ("COARSE", "FINE"):
        assert by_packets[name].dtype == numpy.dtype("M8[ns]")
        assert by_packets[name].tolist() == by_columns[name].tolist()
    assert by_packets["FINE"].astype("int64")[0] % 1000 != 0       # nanoseconds kept


# LATE holds a packet whose COARSE time is at or after 2017-01-01 UTC (a TAI count of LAST_BEFORE + 2);
# SHORT one whose relative DURATION is under 90 s (written as an xs:duration).
CRITERIA_CONTAINERS = """
  <SequenceContainer name="LATE"><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>
    <Comparison parameterRef="COARSE" value="2017-01-01T00:00:00Z" comparisonOperator="&gt;="/>
  </RestrictionCriteria></BaseContainer></SequenceContainer>
  <SequenceContainer name="SHORT"><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>
    <Comparison parameterRef="DURATION" value="PT1M30S" comparisonOperator="&lt;"/>
  </RestrictionCriteria></BaseContainer></SequenceContainer>"""


@pytest.mark.filterwarnings("ignore::bitrove_xtce.ReadWarning")      # the packet no derived container takes
@pytest.mark.parametrize("coarse, seconds, container", [
    (LAST_BEFORE + 1, 100, "CCSDSPacket"),      # inside the leap second: still 2016
    (LAST_BEFORE + 2, 100, "LATE"),
    (LAST_BEFORE, 89, "SHORT"),
])
def test_criteria_compare_times_as_times(coarse, seconds, container):
    relative = ('<RelativeTimeParameterType name="DURATION_T"><Encoding><IntegerDataEncoding sizeInBits="8"/>'
                '</Encoding></RelativeTimeParameterType>')
    definition = bitrove_xtce.load(one_container_xtce(
        time_types("TAI", fine=False) + relative, [("COARSE", "COARSE_T"), ("DURATION", "DURATION_T")],
        CRITERIA_CONTAINERS))
    (packet,) = definition.packets(ccsds(5, pack_bits((coarse, 32), (seconds, 8))))
    assert packet.container == container


@pytest.mark.parametrize("text, nanoseconds", [
    ("90", 90 * 10 ** 9), ("-1.5", -1_500_000_000), ("P1DT2H", (86400 + 7200) * 10 ** 9), ("PT0.25S", 250_000_000),
    ("-PT1M", -60 * 10 ** 9),
])
def test_durations_in_comparisons(text, nanoseconds):
    from bitrove_xtce.model.times import duration

    assert duration(text) == nanoseconds


@pytest.mark.parametrize("text", ["P", "PT", "1 day", "P1Y"])
def test_durations_that_are_not(text):
    from bitrove_xtce.model.times import duration

    with pytest.raises(ValueError, match="neither a number of seconds nor a duration"):
        duration(text)


def test_times_read_packet_by_packet_inside_read_keep_nanoseconds():
    """A container that read() decodes packet by packet (an IncludeCondition) gives the nanoseconds a
    compiled container gives."""
    from test_xtce_dtypes import two_container_definition

    definition = two_container_definition(
        '<AbsoluteTimeParameterType name="T"><Encoding scale="0.0000152587890625"><IntegerDataEncoding '
        'sizeInBits="16"/></Encoding><ReferenceTime><Epoch>UNIX</Epoch></ReferenceTime></AbsoluteTimeParameterType>')
    data = ccsds(1, pack_bits((1, 16))) + ccsds(2, pack_bits((0, 8), (1, 16)))
    tables = definition.read(data)
    assert tables["FIXED"]["VALUE"].tolist() == tables["OPTIONAL"]["VALUE"].tolist() == [15259]   # 2^-16 s in ns


# Each atomic epoch's instant as a reading of the TAI clock, in seconds from 1970-01-01T00:00:00 TAI:
# 1958 to 1970 is 4383 days; GPS time began at 1980-01-06 UTC when TAI - UTC was 19 s; J2000 is
# 2000-01-01T12:00:00 TT, TT being TAI + 32.184 s.
ATOMIC_ORIGINS = {"TAI": Fraction(-4383 * 86400), "GPS": Fraction(315_964_800 + 19),
                  "J2000": Fraction(946_728_000) - Fraction("32.184")}


@settings(max_examples=150, deadline=None)
@given(epoch=st.sampled_from(sorted(ATOMIC_ORIGINS)), unix_seconds=st.integers(315_964_800, 1_790_000_000),
       fine=st.integers(0, 0xFFFF))
def test_atomic_counts_from_each_epoch_match_an_independent_leap_table(epoch, unix_seconds, fine):
    """A count from TAI, GPS or J2000 decodes to the UTC instant worked out with exact fractions and
    leap-seconds.list (away from leap seconds themselves), in packets() and read() alike."""
    table = ntp_leap_table()
    assume(all(abs(unix_seconds - start) > 2 for start, _ in table))
    offset = [o for start, o in table if start <= unix_seconds][-1]
    coarse = math.floor(unix_seconds + offset - ATOMIC_ORIGINS[epoch])
    assume(coarse >= 0)            # an unsigned count: J2000 counts start in 2000
    utc = ATOMIC_ORIGINS[epoch] + coarse + Fraction(fine, 65536) - offset
    nanoseconds = round(utc * 10 ** 9)
    values, row = values_and_columns(time_definition(epoch), time_packet(coarse, fine))
    assert row["FINE"].astype("int64") == nanoseconds
    assert values["FINE"] == datetime.datetime(1970, 1, 1, tzinfo=UTC) + datetime.timedelta(
        microseconds=nanoseconds // 1000)


@pytest.mark.parametrize("kind, text, expected", [
    # the schema types an absolute time's initialValue xs:dateTime, a relative time's xs:duration
    ("AbsoluteTimeParameterType", "2026-08-19T12:00:00Z", datetime.datetime(2026, 8, 19, 12, tzinfo=UTC)),
    ("AbsoluteTimeParameterType", "2026-08-19T14:00:00+02:00", datetime.datetime(2026, 8, 19, 12, tzinfo=UTC)),
    ("RelativeTimeParameterType", "PT0S", datetime.timedelta(0)),
    ("RelativeTimeParameterType", "P1DT2H3M4S", datetime.timedelta(days=1, hours=2, minutes=3, seconds=4)),
])
def test_time_initial_values_are_instants_and_durations(kind, text, expected):
    """A time parameter's initial value is read as the schema writes it, as the value a packet gives back."""
    types = (f'<{kind} name="T" initialValue="{text}"><Encoding units="seconds"><IntegerDataEncoding '
             f'sizeInBits="48"/></Encoding><ReferenceTime><Epoch>UNIX</Epoch></ReferenceTime></{kind}>')
    definition = bitrove_xtce.load(one_container_xtce(types, [("TIME", "T")]))
    assert definition.parameters["TIME"].type.initial == expected
    (packet,) = definition.packets(definition.encode("CCSDSPacket", {**HEADER, "TIME": expected}))
    assert packet.values["TIME"] == expected


@pytest.mark.parametrize("kind, text", [
    ("AbsoluteTimeParameterType", "yesterday"),
    ("AbsoluteTimeParameterType", "PT5S"),
    ("RelativeTimeParameterType", "2026-08-19T12:00:00Z"),
    ("RelativeTimeParameterType", "P"),
])
def test_time_initial_values_that_are_not_are_refused_at_load(kind, text):
    reference = "<ReferenceTime><Epoch>TAI</Epoch></ReferenceTime>" if kind.startswith("Absolute") else ""
    types = (f'<{kind} name="T" initialValue="{text}"><Encoding><IntegerDataEncoding sizeInBits="32"/>'
             f'</Encoding>{reference}</{kind}>')
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=f"time value '{text}'.*line 1"):
        bitrove_xtce.load(one_container_xtce(types, [("TIME", "T")]))
