"""Every function fed what a telemetry link and a badly generated recipe database can give
it: objects whose conversion hooks raise or return the wrong type, sequences that fail
halfway, exceptions that cannot be printed, the widest widths and offsets, very long
inputs. Each call gives its documented result or exception and nothing outside Exception.
(tests/test_recipe_hostile.py covers the recipe items' own keys and mutation.)"""

import codecs
import os

import pytest
from hypothesis import given, settings, strategies as st

import bitrove

SANITIZED = os.environ.get("BITROVE_SANITIZED") == "1"
MAX_U32 = 2**32 - 1
MAX_U64 = 2**64 - 1

REFUSED = ["ieee754_1985_f32", "ieee754_1985_f64", "ieee754_1985_f80", "mil_std_1750a_f32", "mil_std_1750a_f48",
           "dec_f32", "dec_f64", "ibm_f32", "ibm_f64", "ti_f32", "ti_f40"]
TEXTS = ["us_ascii", "iso_8859_1", "windows_1252", "utf8", "utf16", "utf16le", "utf16be", "utf32", "utf32le",
         "utf32be"]
INTEGERS = ["ones_complement", "twos_complement", "sign_magnitude"]
BCDS = ["unpacked_bcd", "packed_bcd"]


def parameters(name):
    """Each parameter of function `name` as (parameter, conversion kind, a valid value)."""
    if name == "pack_parameters":
        return [("recipe", "recipe", [])]
    if name == "unpack_parameters":
        return [("packet_bytes", "bytes", b""), ("offset_bits", "u64", 0), ("recipe", "recipe", [])]
    direction, encoding = name.split("_", 1)
    decoding = direction == "decode"
    if encoding in INTEGERS + BCDS:
        value = ("value", "u64", 1) if decoding else ("value", "i64", 1)
        signed = [("signed", "bool", False)] if encoding in BCDS else []
        return [value, ("bits", "u32", 8)] + signed
    if encoding in TEXTS:
        return [("bytes", "bytes", b"\x00\x00\x00A")] if decoding else [("text", "str", "A")]
    parameter = "_value" if encoding in REFUSED or name == "encode_ieee754_f128" else "value"
    if decoding:
        return [(parameter, "u128" if encoding == "ieee754_f128" else "u64", 1)]
    return [(parameter, "float", 1.0)]


FUNCTIONS = ["unpack_parameters", "pack_parameters"] + [
    f"{direction}_{encoding}" for direction in ("decode", "encode")
    for encoding in INTEGERS + BCDS + ["ieee754_f16", "ieee754_f32", "ieee754_f64", "ieee754_f128"] + REFUSED + TEXTS
]
SLOTS = [(name, index) for name in FUNCTIONS for index in range(len(parameters(name)))]


def outcome(call):
    """What a call gives: ("ok", result) or (exception type, args). Fails on a non-Exception."""
    try:
        return "ok", call()
    except Exception as error:  # noqa: BLE001 - the outcome is the point
        return type(error), error.args


def call_with(name, index, replacement):
    """Calls `name` with valid arguments except the one at `index`."""
    args = [value for _, _, value in parameters(name)]
    args[index] = replacement
    return getattr(bitrove, name)(*args)


def raised(call):
    with pytest.raises(BaseException) as info:
        call()
    return info.value


class Unprintable(TypeError):
    def __str__(self):
        raise RuntimeError("no text")


class Hook:
    """An object whose __index__ and __float__ give `result`, raising it if it is an exception."""

    def __init__(self, result):
        self.result = result

    def __index__(self):
        if isinstance(self.result, BaseException):
            raise self.result
        return self.result

    __float__ = __index__

    def __bool__(self):
        raise AssertionError("truth value must not be consulted")


class NotAnInteger:
    def __int__(self):
        return 1

    def __float__(self):
        return 1.0


HOOK_KINDS = {"i64", "u32", "u64", "u128", "float"}


@pytest.mark.parametrize("name, index", SLOTS)
def test_conversion_hooks_that_raise_or_return_the_wrong_type(name, index):
    parameter, kind, _ = parameters(name)[index]
    prefix = f"argument '{parameter}': "
    if kind not in HOOK_KINDS:
        # Hooks are never consulted: the cast TypeError names the object's type.
        error = raised(lambda: call_with(name, index, Hook(RuntimeError("called"))))
        assert type(error) is TypeError and str(error).startswith(prefix)
        assert "'Hook' object cannot be cast as" in str(error)
        return

    original = RuntimeError("link dropped")
    assert raised(lambda: call_with(name, index, Hook(original))) is original

    error = raised(lambda: call_with(name, index, Hook(TypeError("bad hook"))))
    assert type(error) is TypeError and str(error) == prefix + "bad hook"

    hook_name = "__float__" if kind == "float" else "__index__"
    error = raised(lambda: call_with(name, index, Hook("7")))
    assert type(error) is TypeError and str(error).startswith(prefix)
    assert f"{hook_name} returned non-" in str(error) and "(type str)" in str(error)

    # A TypeError that cannot be printed cannot be prefixed: it passes as raised.
    unprintable = Unprintable()
    assert raised(lambda: call_with(name, index, Hook(unprintable))) is unprintable

    if kind != "float":
        error = raised(lambda: call_with(name, index, NotAnInteger()))
        assert type(error) is TypeError and str(error).startswith(prefix)


class HostileStr(str):
    def __str__(self):
        raise AssertionError("str() must not be used")

    def __len__(self):
        raise AssertionError("len() must not be used")

    def __iter__(self):
        raise AssertionError("iteration must not be used")

    def __getitem__(self, index):
        raise AssertionError("indexing must not be used")

    def encode(self, *args, **kwargs):
        raise AssertionError("encode() must not be used")


class HostileBytes(bytes):
    def __len__(self):
        raise AssertionError("len() must not be used")

    def __iter__(self):
        raise AssertionError("iteration must not be used")

    def __getitem__(self, index):
        raise AssertionError("indexing must not be used")

    def __bytes__(self):
        raise AssertionError("bytes() must not be used")


class StrLike:
    def __str__(self):
        return "A"


class BytesLike:
    def __bytes__(self):
        return b"A"


@pytest.mark.parametrize("name, index", [(n, i) for n, i in SLOTS if parameters(n)[i][1] in ("str", "bytes")])
def test_str_and_bytes_subclasses_are_read_for_their_contents_only(name, index):
    _, kind, valid = parameters(name)[index]
    hostile = HostileStr(valid) if kind == "str" else HostileBytes(valid)
    assert outcome(lambda: call_with(name, index, hostile)) == outcome(lambda: call_with(name, index, valid))
    error = raised(lambda: call_with(name, index, StrLike() if kind == "str" else BytesLike()))
    assert type(error) is TypeError
    assert str(error).endswith(f"object cannot be cast as '{kind}'")


ITEM = {"name": "p", "encoding": "unsigned", "bits": 8, "byte_order": "big", "reverse_bits": False, "value": 7}


class FailsAt:
    """A sequence of `count` items whose element `at` raises `error`."""

    def __init__(self, count, at, error):
        self.count, self.at, self.error = count, at, error

    def __len__(self):
        return self.count

    def __getitem__(self, index):
        if index >= self.count:
            raise IndexError(index)
        if index == self.at:
            raise self.error
        return dict(ITEM)


class IteratesThenFails(list):
    def __iter__(self):
        yield dict(ITEM)
        raise RuntimeError("link dropped")


class LenRaises(FailsAt):
    def __len__(self):
        raise RuntimeError("no length")


class LenLies(FailsAt):
    def __len__(self):
        return "many"


class IndexingRaises(list):
    def __getitem__(self, index):
        raise AssertionError("indexing must not be used")


@pytest.mark.parametrize(
    "recipe, expected",
    [
        (FailsAt(3, 1, RuntimeError("link dropped")), RuntimeError),
        (FailsAt(3, 2, Unprintable()), Unprintable),
        (IteratesThenFails(), RuntimeError),
        (LenRaises(2, 5, None), RuntimeError),
        (LenLies(2, 5, None), 2),  # a length hint that is not a number is ignored
        (FailsAt(3, 3, None), 3),
        (IndexingRaises([dict(ITEM)]), 1),  # a list subclass is iterated, never indexed
    ],
)
def test_recipe_sequences_that_fail_midway(recipe, expected):
    if isinstance(expected, int):
        assert bitrove.pack_parameters(recipe) == b"\x07" * expected
        assert bitrove.unpack_parameters(b"\x05" * expected, 0, recipe) == {"p": 5}
        return
    # Iterating the recipe is part of converting the argument: its error is not wrapped.
    assert type(raised(lambda: bitrove.pack_parameters(recipe))) is expected
    assert type(raised(lambda: bitrove.unpack_parameters(b"\x05", 0, recipe))) is expected


def test_binary_values_that_fail_midway_are_wrapped():
    item = dict(ITEM, encoding="binary", bits=24)
    for value, message in [
        (FailsAt(3, 1, RuntimeError("gone")), "RuntimeError: gone"),
        (FailsAt(3, 2, Unprintable()), "Unprintable: <exception str() failed>"),
        (IteratesThenFails(), "RuntimeError: link dropped"),
        ([1, Hook(ZeroDivisionError("late")), 3], "ZeroDivisionError: late"),
        ([1, 2, "3"], "TypeError: 'str' object cannot be interpreted as an integer"),
    ]:
        error = raised(lambda: bitrove.pack_parameters([dict(item, value=value)]))
        assert type(error) is ValueError and str(error) == message


class NonStrText(Exception):
    def __str__(self):
        return 42


@pytest.mark.parametrize("failure", [Unprintable(), NonStrText()])
def test_inner_exceptions_without_a_text_are_named_by_type(failure):
    expected = f"{type(failure).__name__}: <exception str() failed>"
    for key in ("bits", "offset_bits"):
        recipe = [dict(ITEM, **{key: Hook(failure)})]
        assert str(raised(lambda: bitrove.unpack_parameters(b"\x00", 0, recipe))) == expected
    for encoding in ("unsigned", "ieee754", "binary"):
        recipe = [dict(ITEM, encoding=encoding, bits=16, value=[Hook(failure)] if encoding == "binary" else Hook(failure))]
        assert str(raised(lambda: bitrove.pack_parameters(recipe))) == expected


class HostileDict(dict):
    def __iter__(self):
        raise AssertionError("iteration must not be used")

    def keys(self):
        raise AssertionError("keys() must not be used")

    def items(self):
        raise AssertionError("items() must not be used")

    def __len__(self):
        raise AssertionError("len() must not be used")


def test_dict_subclass_iteration_is_not_consulted_and_other_mappings_are_refused():
    import collections
    import types

    assert bitrove.pack_parameters([HostileDict(ITEM)]) == b"\x07"
    assert bitrove.unpack_parameters(b"\x09", 0, [HostileDict(ITEM)]) == {"p": 9}
    for mapping in (types.MappingProxyType(ITEM), collections.UserDict(ITEM)):
        expected = f"TypeError: '{type(mapping).__qualname__}' object cannot be cast as 'dict'"
        assert str(raised(lambda: bitrove.pack_parameters([mapping]))) == expected
        assert str(raised(lambda: bitrove.unpack_parameters(b"\x00", 0, [mapping]))) == expected


def built(text):
    """An equal str that is a different object from the interned literal."""
    return "".join(list(text))


@pytest.mark.parametrize(
    "rename, expected",
    [
        (built, None),  # keys made at run time are the same keys
        (lambda key: "\u0431its" if key == "bits" else key, "bits"),  # a Cyrillic letter: another key
        (lambda key: key + "\x00" if key == "name" else key, "name"),
        (lambda key: key.upper() if key == "byte_order" else key, "byte_order"),
    ],
)
def test_keys_are_matched_by_their_text_alone(rename, expected):
    entry = {rename(key): value for key, value in ITEM.items()}
    if expected is None:
        assert bitrove.pack_parameters([entry]) == b"\x07"
        assert bitrove.unpack_parameters(b"\x09", 0, [entry]) == {"p": 9}
        return
    message = f"KeyError: \"Recipe missing required field: '{expected}'\""
    assert str(raised(lambda: bitrove.pack_parameters([entry]))) == message
    assert str(raised(lambda: bitrove.unpack_parameters(b"\x00", 0, [entry]))) == message


# --- The widest widths and the highest offsets ------------------------------------------

@settings(max_examples=200, deadline=None)
@given(st.integers(0, MAX_U64), st.booleans())
def test_decoders_at_the_widest_width(pattern, signed):
    for encoding in INTEGERS:
        decode = getattr(bitrove, f"decode_{encoding}")
        assert decode(pattern, MAX_U32) == decode(pattern, 64)
    # BCD digits beyond the 64-bit pattern are leading zeros; a signed zoned field fails on them.
    for width in (MAX_U32, 2**31, 72):
        assert outcome(lambda: bitrove.decode_packed_bcd(pattern, width, signed)) == outcome(
            lambda: bitrove.decode_packed_bcd(pattern, 68 + width % 4, signed))
        assert outcome(lambda: bitrove.decode_unpacked_bcd(pattern, width)) == outcome(
            lambda: bitrove.decode_unpacked_bcd(pattern, 64))
    signed_zoned = outcome(lambda: bitrove.decode_unpacked_bcd(pattern, MAX_U32, True))
    assert signed_zoned[0] is ValueError
    assert signed_zoned == outcome(lambda: bitrove.decode_unpacked_bcd(pattern, 72, True))


@pytest.mark.parametrize(
    "name, message",
    [
        ("encode_ones_complement", "bits must be <= 64 for ones' complement encoding"),
        ("encode_twos_complement", "bits must be <= 64 for two's complement encoding"),
        ("encode_sign_magnitude", "bits must be between 2 and 64 for sign-magnitude encoding"),
        ("encode_packed_bcd", "bits must be <= 64 for packed BCD"),
        ("encode_unpacked_bcd", "bits must be <= 64 for unpacked BCD"),
    ],
)
def test_encoders_at_the_widest_width(name, message):
    for value in (0, -1, 2**63 - 1):
        error = raised(lambda: getattr(bitrove, name)(value, MAX_U32))
        assert type(error) is ValueError and str(error) == message
        error = raised(lambda: getattr(bitrove, name)(value, MAX_U32 + 1))
        assert type(error) is OverflowError and str(error) == "out of range integral type conversion attempted"


READER_ENCODINGS = ["unsigned", "twos_complement", "ones_complement", "sign_magnitude", "bcd", "bcd_signed",
                    "packed_bcd", "packed_bcd_signed", "ieee754_f16", "ieee754_f32", "ieee754_f64", "ieee754_f128",
                    "ti_f32", "dec_f32", "ieee754_1985_f32", "ti_f40", "utf8", "utf16", "utf16le", "utf16be", "utf32",
                    "utf32le", "utf32be", "us_ascii", "latin1", "windows_1252", "no_such_encoding"]
BUILDER_ENCODINGS = ["unsigned", "twos_complement", "ones_complement", "sign_magnitude", "bcd", "bcd_signed",
                     "packed_bcd", "packed_bcd_signed", "ieee754", "ti", "dec", "ibm", "mil_std_1750a",
                     "ieee754_1985", "utf8", "utf16", "utf16le", "utf16be", "utf32", "utf32le", "utf32be",
                     "usascii", "iso8859_1", "windows1252", "binary", "no_such_encoding"]


@pytest.mark.parametrize("encoding", READER_ENCODINGS)
def test_reader_widest_width_and_highest_offset(encoding):
    # The window test comes before the encoding's own: every name fails the same way,
    # with an ordinary ValueError.
    recipe = [dict(ITEM, encoding=encoding, bits=MAX_U32)]
    assert str(raised(lambda: bitrove.unpack_parameters(b"\x00" * 8, 0, recipe))) == (
        "ValueError: range end index 536870912 out of range for slice of length 8")
    recipe = [dict(ITEM, encoding=encoding, bits=MAX_U32)]
    assert str(raised(lambda: bitrove.unpack_parameters(b"\x00" * 8, MAX_U64, recipe))) == (
        "ValueError: range start index 2305843009213693951 out of range for slice of length 8")
    recipe = [dict(ITEM, encoding=encoding, bits=0, offset_bits=MAX_U64)]
    assert str(raised(lambda: bitrove.unpack_parameters(b"\x00", MAX_U64, recipe))) == (
        "ValueError: range start index 2305843009213693951 out of range for slice of length 1")


@pytest.mark.parametrize("encoding", BUILDER_ENCODINGS)
def test_builder_highest_offsets(encoding):
    # The sizing pass refuses a field that ends beyond 2^64 - 1 before any encoding is looked at.
    for bits, offset in [(8, MAX_U64 - 7), (MAX_U32, MAX_U64 - MAX_U32 + 1), (1, MAX_U64)]:
        recipe = [dict(ITEM, encoding=encoding, bits=bits, offset_bits=offset, value=None)]
        assert str(raised(lambda: bitrove.pack_parameters(recipe))) == (
            f"ValueError: Field of {bits} bits at bit {offset} ends beyond the last bit position {MAX_U64}")
    # A field that ends exactly at 2^64 - 1 needs a packet of 2^61 bytes: no memory for it.
    recipe = [dict(ITEM, encoding=encoding, bits=8, offset_bits=MAX_U64 - 8, value=None)]
    assert type(raised(lambda: bitrove.pack_parameters(recipe))) is MemoryError


# --- Very long inputs ---------------------------------------------------------------------

LONG = 10**4 if SANITIZED else 10**5


def test_very_long_recipes():
    recipe = [dict(ITEM, name=f"p{i}", value=i % 256) for i in range(LONG)]
    packet = bitrove.pack_parameters(recipe)
    assert packet == bytes(i % 256 for i in range(LONG))
    assert bitrove.unpack_parameters(packet, 0, recipe) == {f"p{i}": i % 256 for i in range(LONG)}
    # Many items over one byte: the cursor runs far past the packet only through offsets.
    overlapping = [dict(ITEM, offset_bits=0)] * LONG
    assert bitrove.pack_parameters(overlapping) == b"\x07"
    assert bitrove.unpack_parameters(b"\x2a", 0, overlapping) == {"p": 42}


def test_very_long_binary_values_and_names():
    data = bytes(range(256)) * (LONG // 25)
    item = dict(ITEM, encoding="binary", bits=8 * len(data), value=data)
    assert bitrove.pack_parameters([item]) == data
    assert bitrove.pack_parameters([dict(item, value=list(data))]) == data
    assert bitrove.pack_parameters([dict(item, value=bytearray(data), byte_order="little")]) == data[::-1]
    name = "x" * LONG * 10
    message = f"ValueError: Unsupported encoding type: {name}"
    assert str(raised(lambda: bitrove.pack_parameters([dict(ITEM, encoding=name)]))) == message
    assert str(raised(lambda: bitrove.unpack_parameters(b"\x00", 0, [dict(ITEM, encoding=name)]))) == message
    assert bitrove.unpack_parameters(b"\x01", 0, [dict(ITEM, name=name)]) == {name: 1}


CODECS = {"utf8": "utf-8", "utf16le": "utf-16-le", "utf16be": "utf-16-be", "utf32le": "utf-32-le",
          "utf32be": "utf-32-be", "us_ascii": "ascii", "iso_8859_1": "latin-1"}

TRAILING_FAULTS = {"utf8": b"\xff", "us_ascii": b"\x80", "utf16le": b"\x00\xd8", "utf16be": b"\xd8\x00",
                   "utf32le": b"\x00\x00\x11\x00", "utf32be": b"\x00\x11\x00\x00"}


@pytest.mark.parametrize("name, codec", CODECS.items())
def test_very_long_texts(name, codec):
    alphabet = {"ascii": "a~\x00", "latin-1": "a\xe9\xff"}.get(codec, "a\xe9\u20ac\U0001f600\ufeff")
    text = alphabet * (LONG * 2)
    data = codecs.encode(text, codec)
    assert getattr(bitrove, f"encode_{name}")(text) == data
    assert getattr(bitrove, f"decode_{name}")(data) == text
    # A fault at the very end of a long input is still found and reported.
    if name in TRAILING_FAULTS:
        bad = data + TRAILING_FAULTS[name]
        assert type(raised(lambda: getattr(bitrove, f"decode_{name}")(bad))) is ValueError


def test_very_long_windows_1252():
    data = bytes(range(256)) * (LONG // 10)
    text = bitrove.decode_windows_1252(data)
    assert len(text) == len(data)
    assert bitrove.encode_windows_1252(text) == data
    assert bitrove.decode_windows_1252(b"\xef\xbb\xbf" + "\u20ac".encode() * LONG) == "\u20ac" * LONG


# --- Anything at all ---------------------------------------------------------------------

junk = st.one_of(
    st.none(), st.booleans(), st.integers(-(2**130), 2**130), st.sampled_from([MAX_U32, MAX_U32 + 1, MAX_U64, 2**64]),
    st.floats(), st.text(max_size=8), st.binary(max_size=8), st.lists(st.integers(-1, 256), max_size=3),
    st.sampled_from([Hook(RuntimeError("x")), Hook("7"), Hook(2**70), Hook(-1), NotAnInteger(), StrLike(),
                     HostileStr("\u20ac"), HostileBytes(b"\xff\xfe"), FailsAt(2, 1, ValueError("x")), object()]),
    st.lists(st.fixed_dictionaries({"name": st.text(max_size=2), "encoding": st.sampled_from(READER_ENCODINGS),
                                    "bits": st.integers(0, 130), "byte_order": st.sampled_from(["big", "little"]),
                                    "reverse_bits": st.booleans(), "value": st.integers(-1, 300)}), max_size=2),
)


@settings(max_examples=400, deadline=None)
@given(st.sampled_from(FUNCTIONS), st.lists(junk, max_size=4), st.dictionaries(
    st.sampled_from(["value", "bits", "signed", "text", "bytes", "recipe", "_value", "other"]), junk, max_size=2))
def test_any_arguments_give_a_result_or_an_ordinary_exception(name, args, kwargs):
    try:
        getattr(bitrove, name)(*args, **kwargs)
    except Exception:  # noqa: BLE001 - anything in the Exception hierarchy is an answer
        pass
