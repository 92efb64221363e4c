"""Times converted in the native pass against the Python converters they replace, which stay as the
reference (and as the fallback for what the core hands back): engineering() value by value, and the whole
packet worked out one by one, across epochs, scales, offsets and units, leap-second boundaries, negative
counts and floats; and the cases the core hands to Python (a count beyond range, an instant past the leap
list's expiry, a leap table replaced after loading)."""

import dataclasses
import datetime
import warnings

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from bitrove_xtce._native import Calibration, EngineeringValues
from bitrove_xtce.decoding.engineering import engineering
from bitrove_xtce.model.calibrations import OutOfCalibration
from conftest import ccsds, one_container_xtce, pack_bits

UTC = datetime.timezone.utc
# Atomic counts at the start of the leap second at the end of 2016 (23:59:60 UTC, TAI 1_483_228_836 s
# from 1970): from TAI (which began 378_691_200 s before 1970), GPS (315_964_819 s after) and J2000
# (946_727_967.816 s after); UNIX counts of 2017-01-01T00:00:00 UTC.
TAI_LEAP = 1_861_920_036
LEAP_COUNTS = {"TAI": TAI_LEAP, "GPS": 1_167_264_017, "J2000": 536_500_868.184}
EPOCHS = ["TAI", "GPS", "J2000", "UNIX", "POSIX", "1980-01-06", "2000-01-01T11:58:55.816+01:00"]
# (scale, offset, units): whole seconds, a 2^-16 s fine count, an offset, picoseconds, days.
SCALINGS = [("1", "0", "seconds"), ("0.0000152587890625", "0", "seconds"), ("0.001", "-2.5", "seconds"),
            ("1", "0", "picoSeconds"), ("1", "0.25", "days")]
ENCODINGS = {"int": '<IntegerDataEncoding sizeInBits="64" encoding="twosComplement"/>',
             "float": '<FloatDataEncoding sizeInBits="64"/>'}


def timed_definition(kind, epoch, scale, offset, units, encoding="int"):
    """A definition whose one time parameter TIME has the type described."""
    reference = f"<ReferenceTime><Epoch>{epoch}</Epoch></ReferenceTime>" if kind == "Absolute" else ""
    types = (f'<{kind}TimeParameterType name="T"><Encoding scale="{scale}" offset="{offset}" units="{units}">'
             f'{ENCODINGS[encoding]}</Encoding>{reference}</{kind}TimeParameterType>')
    return bitrove_xtce.load(one_container_xtce(types, [("TIME", "T")]))


def reference_value(ptype, raw):
    """engineering()'s value of a raw count, or the OutOfCalibration it raises."""
    try:
        return engineering(ptype, raw)
    except OutOfCalibration as error:
        return error


def native_value(definition, raw):
    """The native pass's value of TIME's raw count (EngineeringValues, with its Python fallback)."""
    try:
        return definition._converters.native({"TIME": raw})["TIME"]
    except OutOfCalibration as error:
        return error


def same(got, want):
    if isinstance(want, Exception):
        return type(got) is type(want) and str(got) == str(want)
    return type(got) is type(want) and got == want and getattr(got, "tzinfo", None) is getattr(want, "tzinfo", None)


def counts(epoch):
    """Raw counts: anywhere, around the 2016 leap second (seconds), negative, huge, and floats."""
    leap = LEAP_COUNTS.get(epoch, 1_483_228_800)
    near = st.integers(-3_000_000, 3_000_000).map(lambda us: leap + us / 1e6)
    return st.one_of(st.integers(-(1 << 63), (1 << 63) - 1), st.integers(-3, 3).map(lambda d: leap + d),
                     st.integers(-10 ** 10, 10 ** 10), near, st.floats(allow_nan=True, allow_infinity=True),
                     st.floats(-1e10, 1e10))


DEFINITIONS = {}


def definition_of(*key):
    """timed_definition(*key), or chain_definition(epoch) for ("chain", epoch), loaded once."""
    if key not in DEFINITIONS:
        DEFINITIONS[key] = chain_definition(key[1]) if key[0] == "chain" else timed_definition(*key)
    return DEFINITIONS[key]


@pytest.mark.parametrize("scaling", SCALINGS)
@pytest.mark.parametrize("epoch", EPOCHS)
@settings(max_examples=150, deadline=None)
@given(data=st.data())
def test_absolute_times_equal_the_python_converters(epoch, scaling, data):
    definition = definition_of("Absolute", epoch, *scaling, "int")
    calibration = definition._converters.calibrations["TIME"]
    assert isinstance(calibration, Calibration)
    ptype = definition.types["TIME"]
    raw = data.draw(counts(epoch))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")          # past the leap list's expiry: both warn
        want = reference_value(ptype, raw)
        assert same(native_value(definition, raw), want)
        native = calibration(raw)                # alone: None where the core hands the value back
    assert native is None or same(native, want)
    if isinstance(want, Exception):
        assert native is None


@pytest.mark.parametrize("scaling", SCALINGS)
@settings(max_examples=150, deadline=None)
@given(raw=counts("UNIX"))
def test_relative_times_equal_the_python_converters(scaling, raw):
    definition = definition_of("Relative", None, *scaling, "float")
    assert same(native_value(definition, raw), reference_value(definition.types["TIME"], raw))


@pytest.mark.parametrize("epoch, count, expected", [
    ("TAI", TAI_LEAP - 1, datetime.datetime(2016, 12, 31, 23, 59, 59, tzinfo=UTC)),
    ("TAI", TAI_LEAP + 0.75, datetime.datetime(2016, 12, 31, 23, 59, 59, 999999, tzinfo=UTC)),  # inside 23:59:60
    ("TAI", TAI_LEAP + 1, datetime.datetime(2017, 1, 1, tzinfo=UTC)),
    ("GPS", LEAP_COUNTS["GPS"] + 1, datetime.datetime(2017, 1, 1, tzinfo=UTC)),
    ("J2000", 536_500_869, datetime.datetime(2016, 12, 31, 23, 59, 59, 999999, tzinfo=UTC)),  # .816 into 23:59:60
    ("J2000", 536_500_870, datetime.datetime(2017, 1, 1, 0, 0, 0, 816000, tzinfo=UTC)),
    ("UNIX", -1.5, datetime.datetime(1969, 12, 31, 23, 59, 58, 500000, tzinfo=UTC)),
])
def test_leap_second_boundaries_natively(epoch, count, expected):
    definition = definition_of("Absolute", epoch, "1", "0", "seconds", "float")
    value = definition._converters.calibrations["TIME"](float(count))
    assert value == expected and value.tzinfo is UTC


COARSE_FINE = ('<AbsoluteTimeParameterType name="COARSE_T"><Encoding units="seconds">'
               '<IntegerDataEncoding sizeInBits="32"/></Encoding>'
               '<ReferenceTime><Epoch>{epoch}</Epoch></ReferenceTime></AbsoluteTimeParameterType>'
               '<AbsoluteTimeParameterType name="FINE_T"><Encoding scale="0.0000152587890625">'
               '<IntegerDataEncoding sizeInBits="16"/></Encoding>'
               '<ReferenceTime><OffsetFrom parameterRef="COARSE"/></ReferenceTime></AbsoluteTimeParameterType>'
               '<AbsoluteTimeParameterType name="FINER_T"><Encoding scale="1e-9">'
               '<IntegerDataEncoding sizeInBits="16"/></Encoding>'
               '<ReferenceTime><OffsetFrom parameterRef="FINE"/></ReferenceTime></AbsoluteTimeParameterType>')


@pytest.mark.parametrize("epoch", ["TAI", "GPS", "UNIX"])
@settings(max_examples=60, deadline=None)
@given(coarse=st.one_of(st.integers(0, 3_999_999_999), st.integers(TAI_LEAP - 2, TAI_LEAP + 2)),
       fine=st.integers(0, 65535), finer=st.integers(0, 65535))
def test_offset_chains_equal_the_values_worked_out_one_by_one(epoch, coarse, fine, finer):
    """FINE counts from COARSE, FINER from FINE: read in the packet by the native pass, as the general
    path works them out value by value."""
    definition = definition_of("chain", epoch)
    (packet,) = definition.packets(ccsds(5, pack_bits((coarse, 32), (fine, 16), (finer, 16))))
    assert isinstance(definition._converters.native, EngineeringValues)     # no Python pass after it
    assert packet.values == packet._values_one_by_one(definition._converters)
    assert packet.values["FINER"].tzinfo is UTC and not packet.flags


def chain_definition(epoch):
    return bitrove_xtce.load(one_container_xtce(COARSE_FINE.format(epoch=epoch), [
        ("COARSE", "COARSE_T"), ("FINE", "FINE_T"), ("FINER", "FINER_T")]))


def test_a_count_beyond_range_is_flagged_as_before():
    definition = timed_definition("Absolute", "TAI", "1", "0", "seconds")
    data = ccsds(5, (1 << 62).to_bytes(8, "big"))
    with pytest.warns(bitrove_xtce.PacketWarning, match="TIME: time count of 4611686018427387904 seconds is beyond"):
        (packet,) = definition.packets(data)
        assert packet.values["TIME"] is None
    assert packet.flags == ("calibration",)


def test_a_leap_table_replaced_after_loading_is_followed(monkeypatch):
    """The native pass checks that the leap table it was made with is still the package's: a table
    replaced since (here with every TAI - UTC a second larger) sends the value to the Python converter."""
    from bitrove_xtce.model import leap_seconds, times

    definition = timed_definition("Absolute", "TAI", "1", "0", "seconds")
    before = definition._converters.native({"TIME": TAI_LEAP + 100})["TIME"]
    table = leap_seconds.table()
    monkeypatch.setattr(leap_seconds, "_TABLE", dataclasses.replace(table, offsets=tuple(o + 1 for o in table.offsets)))
    monkeypatch.setattr(times, "_STARTS", [])
    after = definition._converters.native({"TIME": TAI_LEAP + 100})["TIME"]
    assert before - after == datetime.timedelta(seconds=1)
    assert definition._converters.calibrations["TIME"](TAI_LEAP + 100) is None


def test_past_the_leap_list_expiry_the_python_converter_warns(monkeypatch):
    from bitrove_xtce.model import leap_seconds

    monkeypatch.setattr(leap_seconds, "_TABLE", dataclasses.replace(leap_seconds.table(), expires=17532 * 86400,
                                                                    source="an old list"))
    monkeypatch.setattr(leap_seconds, "_WARNED", set())
    definition = timed_definition("Absolute", "TAI", "1", "0", "seconds")
    assert definition._converters.calibrations["TIME"](1_900_000_000) is None       # March 2018
    with pytest.warns(bitrove_xtce.LeapSecondsExpiredWarning, match="an old list"):
        value = definition._converters.native({"TIME": 1_900_000_000})["TIME"]
    assert value == engineering(definition.types["TIME"], 1_900_000_000)


@pytest.mark.parametrize("args, error", [
    (("instant", 1.0, 0.0, 1.0, 1 << 63, None, None, None, ()), ValueError),     # an origin beyond int64
    (("instant", 1.0, 0.0, 1.0, 0, None, object(), {}, ()), AttributeError),     # no leap table
    (("instant", 1.0, 0.0, 1.0, 0, None, None, None, (("A", 1.0),)), TypeError),  # a link without its scales
    (("duration", 1.0, 0.0), TypeError),
])
def test_time_calibrations_refuse_what_they_cannot_hold(args, error):
    with pytest.raises(error):
        Calibration(*args)


COLUMN_DTYPES = ["u1", "i2", "u4", "i8", "u8", "f8"]


@pytest.mark.parametrize("kind, epoch", [("Absolute", "TAI"), ("Absolute", "J2000"), ("Absolute", "UNIX"),
                                         ("Absolute", "1980-01-06"), ("Relative", None)])
@pytest.mark.parametrize("scaling", SCALINGS)
@settings(max_examples=40, deadline=None)
@given(data=st.data())
def test_time_columns_equal_the_numpy_columns(kind, epoch, scaling, data):
    """read()'s native time columns: the nanoseconds, NaT rows, messages and leap-list check of the NumPy
    code (_time_column), for every item type a Layout column may have."""
    import numpy
    from bitrove_xtce.decoding import column_values
    from bitrove_xtce.model import leap_seconds

    definition = definition_of(kind, epoch, *scaling, "int")
    ptype, calibration = definition.types["TIME"], definition._converters.calibrations["TIME"]
    dtype = numpy.dtype(data.draw(st.sampled_from(COLUMN_DTYPES)))
    if dtype.kind == "f":
        leap = LEAP_COUNTS.get(epoch, 1_483_228_800)
        element = st.one_of(st.floats(allow_nan=True, allow_infinity=True), st.floats(leap - 2, leap + 2),
                            st.sampled_from([4e9, -4e9, 3_999_999_999.9999995, 0.5e-9, 1.5e-9, -0.5e-9]))
    else:
        info = numpy.iinfo(dtype)
        element = st.one_of(st.integers(int(info.min), int(info.max)),
                            st.integers(max(int(info.min), -4_000_000_001), min(int(info.max), 4_000_000_001)))
    raw = numpy.array(data.draw(st.lists(element, max_size=20)), dtype=dtype)
    told_native, told_numpy = [], []
    warned = set(leap_seconds._WARNED)       # the leap-list warning comes once: each way starts afresh
    try:
        with warnings.catch_warnings(record=True) as native_warnings:
            warnings.simplefilter("always")
            leap_seconds._WARNED.clear()
            native = column_values.native_column(ptype, calibration, raw, lambda *told: told_native.append(told))
        with warnings.catch_warnings(record=True) as numpy_warnings:
            warnings.simplefilter("always")
            leap_seconds._WARNED.clear()
            expected = column_values._time_column(ptype, raw, lambda *told: told_numpy.append(told))
    finally:
        leap_seconds._WARNED.clear()
        leap_seconds._WARNED.update(warned)
    assert native is not None and native.dtype == expected.dtype
    assert native.view("i8").tolist() == expected.view("i8").tolist()
    assert told_native == told_numpy
    def leap_warnings(caught):               # (NumPy's own overflow warnings aside)
        return [str(w.message) for w in caught if w.category is bitrove_xtce.LeapSecondsExpiredWarning]
    assert leap_warnings(native_warnings) == leap_warnings(numpy_warnings)


def test_a_float32_time_column_is_left_to_numpy():
    """NumPy counts a float32 column in float32: the core, which counts in doubles, leaves it alone."""
    import numpy
    from bitrove_xtce.decoding import column_values

    definition = definition_of("Absolute", "UNIX", "0.001", "-2.5", "seconds", "int")
    raw = numpy.array([1.0, 2.5], dtype="f4")
    assert definition._converters.calibrations["TIME"].column(raw) is None
    assert column_values.native_column(definition.types["TIME"], definition._converters.calibrations["TIME"], raw,
                                       None) is None


@pytest.mark.parametrize("epoch", ["TAI", "UNIX"])
@settings(max_examples=40, deadline=None)
@given(data=st.data())
def test_offset_time_columns_equal_the_numpy_columns(epoch, data):
    """A time offset from others in read(): the native sum of the chain's columns, as offset_time_column
    sums them (NaT where some count is out of range, None when a sum reaches the range's end)."""
    import numpy
    from bitrove_xtce.decoding import column_values

    definition = definition_of("chain", epoch)
    rows = data.draw(st.integers(0, 12))
    near = st.integers(TAI_LEAP - 2, TAI_LEAP + 2)
    columns = {"COARSE": numpy.array(data.draw(st.lists(st.one_of(st.integers(0, (1 << 32) - 1), near),
                                                        min_size=rows, max_size=rows)), dtype="u4"),
               "FINE": numpy.array(data.draw(st.lists(st.integers(0, 65535), min_size=rows, max_size=rows)), "u2"),
               "FINER": numpy.array(data.draw(st.lists(st.integers(0, 65535), min_size=rows, max_size=rows)), "u2")}
    for name in ("FINE", "FINER"):
        ptype = definition.types[name]
        told_native, told_numpy = [], []
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            native = column_values.native_offset_column(ptype, name, definition._converters.columns[name], columns,
                                                        lambda *told: told_native.append(told))
            expected = column_values.offset_time_column(ptype, name, columns, lambda *told: told_numpy.append(told))
        if expected is None:
            assert native is None
        else:
            assert native.view("i8").tolist() == expected.view("i8").tolist() and native.dtype == expected.dtype
            assert told_native == told_numpy
