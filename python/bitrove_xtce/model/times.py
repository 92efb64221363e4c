"""Time values: counts of a time type's units as whole nanoseconds, instants on the atomic (TAI) and
civil (UTC) scales, and their datetime / datetime64 forms.

An instant is kept as whole nanoseconds on one of two scales, both counted from 1970-01-01T00:00:00:
- civil: UTC as POSIX counts it, every day 86400 s (what datetime and datetime64 hold);
- atomic: the TAI clock's reading. atomic = civil + (TAI - UTC) at that instant.
Counts from the TAI, GPS and J2000 epochs are atomic seconds; counts from UNIX/POSIX or from a date
written in the document are civil. J2000 is 2000-01-01T12:00:00 TT, TT being TAI + 32.184 s, so
2000-01-01T11:59:27.816 TAI (11:58:55.816 UTC). An atomic instant inside an inserted leap second
(23:59:60, which datetime cannot show) is given as the last nanosecond before it, so that times
never run backwards."""

from __future__ import annotations

import calendar
import datetime
import functools
import math
import re
from bisect import bisect_right
from dataclasses import dataclass
from typing import Any

from bitrove_xtce.model import leap_seconds
from bitrove_xtce.model.leap_seconds import NS
from bitrove_xtce.model.calibrations import OutOfCalibration

UTC = datetime.timezone.utc
UNIX_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=UTC)
DAY = 86400
# Nanoseconds a count may span: a sum with an epoch stays well inside int64.
LIMIT = 4 * 10 ** 18


@dataclass(frozen=True)
class Epoch:
    """An epoch: its instant in nanoseconds on its scale, and whether counts from it are atomic."""

    origin: int
    atomic: bool


NAMED_EPOCHS = {
    "TAI": Epoch(-(4383 * DAY) * NS, True),                    # 1958-01-01T00:00:00 TAI
    "GPS": Epoch((calendar.timegm((1980, 1, 6, 0, 0, 0)) + 19) * NS, True),    # 1980-01-06 UTC = TAI - 19 s
    "J2000": Epoch(calendar.timegm((2000, 1, 1, 12, 0, 0)) * NS - 32_184_000_000, True),
    "UNIX": Epoch(0, False),
    "POSIX": Epoch(0, False),
}
DATE_TIME = re.compile(r"(-?\d{4,})-(\d\d)-(\d\d)(?:T(\d\d):(\d\d):(\d\d)(\.\d+)?)?(Z|[+-]\d\d:\d\d)?$")


@functools.lru_cache(maxsize=64)
def epoch(text: str) -> Epoch:
    """The Epoch an XTCE <Epoch> names: TAI, GPS, J2000, UNIX, POSIX, or an xs:date / xs:dateTime taken as
    a UTC instant (a zone offset, if written, is applied); ValueError for anything else."""
    text = text.strip()
    if text in NAMED_EPOCHS:
        return NAMED_EPOCHS[text]
    if DATE_TIME.match(text) is None:
        raise ValueError(f"epoch {text!r} is neither TAI, GPS, J2000, UNIX, POSIX nor a date or date-time")
    return Epoch(instant(text), False)


DURATION = re.compile(r"(-)?P(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+(?:\.\d+)?)S)?)?$")


def instant(text: str) -> int:
    """An xs:date or xs:dateTime as nanoseconds from 1970 UTC (UTC unless it names a zone offset);
    ValueError for anything else."""
    match = DATE_TIME.match(text.strip())
    if match is None:
        raise ValueError(f"{text!r} is not a date or date-time")
    year, month, day, hour, minute, second, fraction, zone = match.groups()
    seconds = calendar.timegm((int(year), int(month), int(day), int(hour or 0), int(minute or 0), int(second or 0)))
    nanos = int(round(float(fraction) * NS)) if fraction else 0
    if zone and zone != "Z":
        sign = 1 if zone[0] == "+" else -1
        seconds -= sign * (int(zone[1:3]) * 3600 + int(zone[4:6]) * 60)
    return seconds * NS + nanos


def duration(text: str) -> int:
    """A number of seconds or an xs:duration of days, hours, minutes and seconds as nanoseconds;
    ValueError for anything else."""
    text = text.strip()
    try:
        return nanoseconds(float(text))
    except (ValueError, OutOfCalibration):
        pass
    match = DURATION.match(text)
    if match is None or text in ("P", "-P") or text.endswith("T"):
        raise ValueError(f"{text!r} is neither a number of seconds nor a duration of days to seconds")
    sign, days, hours, minutes, seconds = match.groups()
    whole = int(days or 0) * DAY + int(hours or 0) * 3600 + int(minutes or 0) * 60
    total = whole * NS + round(float(seconds or 0) * NS)
    return -total if sign else total


def nanoseconds(seconds: Any) -> int:
    """A count of seconds (int or float) as whole nanoseconds: exact for ints; for floats the whole
    seconds exactly and the fraction rounded to the nearest nanosecond (half to even)."""
    if isinstance(seconds, int):
        result = seconds * NS
    else:
        if not math.isfinite(seconds):
            raise OutOfCalibration(f"time count {seconds} is not a finite number")
        whole = math.floor(seconds)
        result = whole * NS + round((seconds - whole) * 1e9)
    if not -LIMIT < result < LIMIT:
        raise OutOfCalibration(f"time count of {seconds} seconds is beyond the range of datetime64[ns]")
    return result


_STARTS: list[int] = []


def atomic_starts() -> list[int]:
    """The atomic instant (nanoseconds) at which each change of TAI - UTC takes effect: utc[i] + offsets[i]."""
    if not _STARTS:
        table = leap_seconds.table()
        _STARTS.extend((u + d) * NS for u, d in zip(table.utc, table.offsets))
    return _STARTS


def civil_from_atomic(atomic: int) -> int:
    """The UTC instant of an atomic one (nanoseconds); inside a leap second, the nanosecond before it ends."""
    table = leap_seconds.table()
    i = max(bisect_right(atomic_starts(), atomic) - 1, 0)
    civil = atomic - table.offsets[i] * NS
    if i + 1 < len(table.utc):
        civil = min(civil, table.utc[i + 1] * NS - 1)
    else:
        leap_seconds.check_expiry(civil // NS)
    return civil


def atomic_from_civil(civil: int) -> int:
    """The atomic instant of a UTC one (nanoseconds)."""
    table = leap_seconds.table()
    i = max(bisect_right(table.utc, civil // NS) - 1, 0)
    if i + 1 == len(table.utc):
        leap_seconds.check_expiry(civil // NS)
    return civil + table.offsets[i] * NS


def civil(point: Epoch, instant: int) -> int:
    """The UTC instant of an instant on the scale of an epoch's counts (nanoseconds from 1970)."""
    return civil_from_atomic(instant) if point.atomic else instant


def as_datetime(civil_instant: int) -> datetime.datetime:
    """A tz-aware UTC datetime, to the microsecond below; OutOfCalibration beyond datetime's years."""
    try:
        return UNIX_EPOCH + datetime.timedelta(microseconds=civil_instant // 1000)
    except OverflowError:
        raise OutOfCalibration(f"time {civil_instant} ns from 1970 is beyond the years of datetime") from None


def as_timedelta(count: int) -> datetime.timedelta:
    """A timedelta, to the microsecond below."""
    try:
        return datetime.timedelta(microseconds=count // 1000)
    except OverflowError:
        raise OutOfCalibration(f"duration of {count} ns is beyond timedelta's range") from None


def civil_of_value(value: Any) -> int:
    """A datetime (tz-aware; naive ones are refused) or numpy datetime64 (taken as UTC) as nanoseconds
    from 1970 UTC; TypeError for anything else."""
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None or value.utcoffset() is None:
            raise TypeError(f"{value!r} is a naive datetime: give a tz-aware one (datetime.timezone.utc)")
        delta = value - UNIX_EPOCH
        nanos = getattr(value, "nanosecond", 0)      # pandas.Timestamp keeps nanoseconds
        return (delta.days * DAY + delta.seconds) * NS + delta.microseconds * 1000 + nanos
    if type(value).__name__ == "datetime64":
        return int(value.astype("datetime64[ns]").astype("int64"))
    raise TypeError(f"{value!r} is not a datetime")


def count_of_value(value: Any) -> int:
    """A timedelta or numpy timedelta64 as nanoseconds; TypeError for anything else."""
    if isinstance(value, datetime.timedelta):
        nanos = getattr(value, "nanoseconds", 0)    # pandas.Timedelta keeps nanoseconds
        return (value.days * DAY + value.seconds) * NS + value.microseconds * 1000 + nanos
    if type(value).__name__ == "timedelta64":
        return int(value.astype("timedelta64[ns]").astype("int64"))
    raise TypeError(f"{value!r} is not a timedelta")
