"""Every function fed what a telemetry link and a badly generated recipe database can give
it: objects whose conversion hooks raise or return the wrong type, sequences that fail
halfway, exceptions that cannot be printed, the widest widths and offsets, very long
inputs. Each call gives its documented result or exception and nothing outside Exception.
(tests/test_recipe_hostile.py covers the recipes: their items, keys, sequences and mutation.)"""

import codecs
import os

import pytest
from hypothesis import given, settings, strategies as st

import bitrove
from conftest import FUNCTION_NAMES, READER_ENCODINGS, FailsAt, item, outcome, raised

SANITIZED = os.environ.get("BITROVE_SANITIZED") == "1"
MAX_U32 = 2**32 - 1
MAX_U64 = 2**64 - 1
ITEM = item(value=7)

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


SLOTS = [(name, index) for name in FUNCTION_NAMES for index in range(len(parameters(name)))]


def call_with(name, index, replacement):
    """Calls `name` with valid arguments except the one at `index`."""
    args = [value for _, _, value in parameters(name)]
    args[index] = replacement
    return getattr(bitrove, name)(*args)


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
                     HostileStr("\u20ac"), HostileBytes(b"\xff\xfe"), FailsAt(2, 1, ValueError("x"), item()), object()]),
    st.lists(st.fixed_dictionaries({"name": st.text(max_size=2), "encoding": st.sampled_from(READER_ENCODINGS),
                                    "bits": st.integers(0, 130), "byte_order": st.sampled_from(["big", "little"]),
                                    "reverse_bits": st.booleans(), "value": st.integers(-1, 300)}), max_size=2),
)


@settings(max_examples=400, deadline=None)
@given(st.sampled_from(FUNCTION_NAMES), st.lists(junk, max_size=4), st.dictionaries(
    st.sampled_from(["value", "bits", "signed", "text", "bytes", "recipe", "_value", "other"]), junk, max_size=2))
def test_any_arguments_give_a_result_or_an_ordinary_exception(name, args, kwargs):
    try:
        result = getattr(bitrove, name)(*args, **kwargs)
    except ORDINARY_EXCEPTIONS:
        return
    assert type(result) is result_type(name), (name, result)


# What a call may raise: the argument and encoding errors, and what the hooks and failing
# sequences among the arguments raise themselves. Anything else (SystemError, KeyError, ...)
# is a fault of the module.
ORDINARY_EXCEPTIONS = (TypeError, ValueError, OverflowError, NotImplementedError, MemoryError, RuntimeError)


def result_type(name):
    """The type of a successful call's result."""
    if name in ("pack_parameters", "unpack_parameters"):
        return bytes if name == "pack_parameters" else dict
    direction, encoding = name.split("_", 1)
    if encoding in TEXTS:
        return bytes if direction == "encode" else str
    if encoding.startswith("ieee754") and direction == "decode":
        return float
    return int
