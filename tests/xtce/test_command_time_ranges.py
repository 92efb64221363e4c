"""Valid ranges of time arguments: an absolute time's bounds are instants (xs:dateTime), a relative time's
durations, checked on the engineering value however the value is given; a range on the raw count stays a
range on the count. Initial values of times are written as the schema writes them."""

import datetime
import re

import pytest
from hypothesis import given, strategies as st

import bitrove_xtce
from command_documents import TIMED
from conftest import one_container_xtce, pack_bits, with_commands

UTC = datetime.timezone.utc
START, END = datetime.datetime(2020, 1, 1, tzinfo=UTC), datetime.datetime(2030, 1, 1, tzinfo=UTC)


@pytest.fixture(scope="module")
def definition():
    return bitrove_xtce.load(with_commands(one_container_xtce("", []), TIMED))


def test_ranges_and_initial_values_as_written(definition):
    arguments = {a.name: a for a in definition.commands["AT_TIME"].arguments}
    assert [r.describe() for r in arguments["WHEN"].type.valid_ranges] == \
        ["2020-01-01T00:00:00Z <= x < 2030-01-01T00:00:00Z"]
    assert [r.describe() for r in arguments["WAIT"].type.valid_ranges] == ["x <= 3600 s"]
    assert arguments["WAIT"].initial == datetime.timedelta(seconds=10)
    assert arguments["TICKS"].initial == datetime.datetime(1970, 1, 1, 0, 0, 5, tzinfo=UTC)


def test_a_time_command_as_checked_by_hand(definition):
    when = datetime.datetime(2024, 5, 1, tzinfo=UTC)                     # 1714521600 s = 0x66318600
    packet = definition.encode_command("AT_TIME", {"WHEN": when, "WAIT": datetime.timedelta(hours=1)},
                                       SRC_SEQ_CTR=0)
    body = bytes.fromhex("66318600") + (7200).to_bytes(2, "big") + (5).to_bytes(2, "big")   # WAIT in half seconds
    assert packet == pack_bits((0, 3), (1, 1), (0, 1), (104, 11), (3, 2), (0, 14), (len(body) - 1, 16)) + body
    assert definition.decode_command(packet).arguments == {
        "WHEN": when, "WAIT": datetime.timedelta(hours=1), "TICKS": datetime.datetime(1970, 1, 1, 0, 0, 5, tzinfo=UTC)}


@given(when=st.datetimes(min_value=datetime.datetime(2015, 1, 1), max_value=datetime.datetime(2035, 1, 1),
                         timezones=st.just(UTC)).map(lambda t: t.replace(microsecond=0)))
def test_an_instant_is_refused_exactly_outside_its_range(definition, when):
    inside = START <= when < END
    for given_as in (when, int(when.timestamp())):          # a datetime, or the seconds from the epoch
        try:
            packet = definition.encode_command("AT_TIME", {"WHEN": given_as})
        except bitrove_xtce.XtceEncodeError as error:
            assert not inside
            assert str(error).endswith("is outside its valid range 2020-01-01T00:00:00Z <= x < 2030-01-01T00:00:00Z")
        else:
            assert inside and definition.decode_command(packet).arguments["WHEN"] == when


@pytest.mark.parametrize("arguments, message", [
    ({"WHEN": END}, "argument 'WHEN': 2030-01-01T00:00:00Z is outside its valid range 2020-01-01T00:00:00Z <= x < "
                    "2030-01-01T00:00:00Z"),
    ({"WHEN": START, "WAIT": datetime.timedelta(seconds=3600.5)}, "argument 'WAIT': 3600.5 s is outside its valid "
                                                                  "range x <= 3600 s"),
    ({"WHEN": START, "WAIT": 3601}, "argument 'WAIT': 3601 is outside its valid range x <= 3600 s"),
    ({"WHEN": START, "TICKS": datetime.datetime(1970, 1, 1, 0, 2, tzinfo=UTC)},
     "argument 'TICKS': 1970-01-01T00:02:00Z is outside its valid range (raw) 1 <= x <= 100"),
])
def test_times_outside_their_ranges_are_refused(definition, arguments, message):
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=re.escape(f"command 'AT_TIME', {message}")):
        definition.encode_command("AT_TIME", arguments)


@pytest.mark.parametrize("old, new, message", [
    ('minInclusive="2020-01-01T00:00:00Z"', 'minInclusive="2020-13-01"', "minInclusive: month must be in 1..12: <ValidRange>"),
    ('maxInclusive="PT1H"', 'maxInclusive="an hour"', "maxInclusive: 'an hour'"),
    ('initialValue="PT10S"', 'initialValue="soon"', "'soon'"),
])
def test_unreadable_time_bounds_and_values_are_refused_at_load(old, new, message):
    assert old in TIMED
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=re.escape(message)):
        bitrove_xtce.load(with_commands(one_container_xtce("", []), TIMED.replace(old, new)))
