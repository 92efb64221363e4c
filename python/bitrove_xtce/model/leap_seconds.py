"""TAI - UTC through time, read from the IANA time zone database's leap-second file.

The file comes from the `tzdata` package (the `times` extra, released with every change to the database,
so upgrading it brings new leap seconds), else from the system's /usr/share/zoneinfo. Before
1972-01-01, when UTC was not yet kept in whole seconds from TAI, TAI - UTC is taken as 10 s."""

from __future__ import annotations

import calendar
import datetime
import importlib.resources
import pathlib
import warnings
from dataclasses import dataclass
from typing import Optional

NS = 10 ** 9
# TAI - UTC from 1972-01-01T00:00:00 UTC until the first leap second (and, by convention, before).
FIRST_OFFSET = 10
FIRST_CHANGE = calendar.timegm((1972, 1, 1, 0, 0, 0))
SYSTEM_FILES = ("/usr/share/zoneinfo/leapseconds", "/usr/share/zoneinfo/right/leapseconds")
MONTHS = {name: number for number, name in enumerate(calendar.month_abbr) if name}


class LeapSecondsUnavailable(RuntimeError):
    """Neither the tzdata package nor the system holds a leap-second file."""


class LeapSecondsExpiredWarning(UserWarning):
    """An atomic time was converted to UTC past the date until which the leap-second file is known true:
    a leap second announced since (the IERS announces them about six months ahead) would be missing."""


@dataclass(frozen=True)
class LeapTable:
    """utc[i]: the UTC instant (seconds since 1970-01-01 of 86400 s days) from which TAI - UTC is
    offsets[i] seconds; expires: the UTC instant until which the file is known true (None: not said)."""

    utc: tuple[int, ...]
    offsets: tuple[int, ...]
    expires: Optional[int]
    source: str


def parse(text: str, source: str = "") -> LeapTable:
    """The table of a `leapseconds` file: lines "Leap YEAR MON DAY hh:mm:ss +|- R|S" (a second added
    or taken away at the end of that day) and an "Expires" line, live or commented out."""
    utc, offsets, expires = [FIRST_CHANGE], [FIRST_OFFSET], None
    for line in text.splitlines():
        words = line.split()
        if len(words) >= 6 and words[0] == "Leap":
            year, month, day = int(words[1]), MONTHS[words[2]], int(words[3])
            change = calendar.timegm((year, month, day, 0, 0, 0)) + 86400       # the next midnight
            if change <= utc[-1]:
                raise ValueError(f"{source}: leap seconds out of order at {line.strip()!r}")
            utc.append(change)
            offsets.append(offsets[-1] + (1 if words[5] == "+" else -1))
        elif len(words) >= 5 and words[0].lstrip("#") == "Expires":
            expires = calendar.timegm((int(words[1]), MONTHS[words[2]], int(words[3]),
                                       *(int(part) for part in words[4].split(":"))))
    if len(utc) == 1:
        raise ValueError(f"{source}: no leap seconds found")
    return LeapTable(tuple(utc), tuple(offsets), expires, source)


def _read() -> LeapTable:
    """The table of the tzdata package, else of the system's file."""
    try:
        resource = importlib.resources.files("tzdata").joinpath("zoneinfo", "leapseconds")
        return parse(resource.read_text(encoding="utf-8"), "tzdata package")
    except (ImportError, OSError):
        pass
    for name in SYSTEM_FILES:
        path = pathlib.Path(name)
        if path.is_file():
            return parse(path.read_text(encoding="utf-8"), name)
    raise LeapSecondsUnavailable("times from TAI, GPS or J2000 need the leap-second list: "
                                 "pip install 'bitrove[times]' (tzdata)")


_TABLE: Optional[LeapTable] = None


def table() -> LeapTable:
    """The leap-second table, read once."""
    global _TABLE
    if _TABLE is None:
        _TABLE = _read()
    return _TABLE


_WARNED: set[str] = set()


def check_expiry(latest_utc: int) -> None:
    """Warn once per leap-second file when a UTC instant (seconds since 1970) converted from or to an
    atomic count lies past the file's expiry: the conversion keeps the last TAI - UTC, which a newer
    file may correct by a second."""
    current = table()
    if current.expires is None or latest_utc < current.expires or current.source in _WARNED:
        return
    _WARNED.add(current.source)
    until = datetime.datetime.fromtimestamp(current.expires, datetime.timezone.utc).date().isoformat()
    warnings.warn(LeapSecondsExpiredWarning(
        f"the leap-second list ({current.source}) is known true only until {until}; times after it keep "
        f"TAI - UTC = {current.offsets[-1]} s and may be a second off if a leap second was announced since: "
        "pip install -U tzdata"), stacklevel=3)
