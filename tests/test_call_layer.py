"""The call layer: the module object, argument parsing, argument conversion and how
failures reach the caller. Behaviour behind the text and recipe functions is tested
elsewhere; here they only serve to reach their argument conversions."""

import inspect
import operator
import os
import sys

import pytest

import bitrove
from conftest import FUNCTION_NAMES, raised

REFUSED_FLOATS = ["ieee754_1985_f32", "ieee754_1985_f64", "ieee754_1985_f80", "mil_std_1750a_f32",
                  "mil_std_1750a_f48", "dec_f32", "dec_f64", "ibm_f32", "ibm_f64", "ti_f32", "ti_f40"]


def expected_parameters(name):
    """The parameter list of each function, written out independently of the module."""
    if name == "unpack_parameters":
        return "packet_bytes, offset_bits, recipe"
    if name == "pack_parameters":
        return "recipe"
    kind, _, encoding = name.partition("_")
    if encoding in ("ones_complement", "twos_complement", "sign_magnitude"):
        return "value, bits"
    if encoding in ("packed_bcd", "unpacked_bcd"):
        return "value, bits, signed=False"
    if encoding in ("ieee754_f16", "ieee754_f32", "ieee754_f64") or name == "decode_ieee754_f128":
        return "value"
    if encoding in REFUSED_FLOATS or name == "encode_ieee754_f128":
        return "_value"
    return "bytes" if kind == "decode" else "text"


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Real:
    def __float__(self):
        return 2.5


class Outer:
    class Inner:
        pass


# ---------------------------------------------------------------- the module object

def test_module_holds_exactly_the_functions_in_registration_order():
    assert len(FUNCTION_NAMES) == 62
    public = [name for name in vars(bitrove) if not name.startswith("_")]
    assert public == FUNCTION_NAMES
    assert bitrove.__doc__ == ""
    assert bitrove.__name__ == "bitrove"


@pytest.mark.parametrize("name", FUNCTION_NAMES)
def test_function_metadata(name):
    function = getattr(bitrove, name)
    assert function.__name__ == name
    assert function.__module__ == "bitrove"
    assert function.__self__ is bitrove
    # The docstring is "name(sig)\n--\n\n": a text signature and no further text.
    assert function.__text_signature__ == f"({expected_parameters(name)})"
    assert function.__doc__ is None
    signature = inspect.signature(function)
    assert str(signature) == f"({expected_parameters(name)})"
    assert {p.kind for p in signature.parameters.values()} == {inspect.Parameter.POSITIONAL_OR_KEYWORD}


def test_reimport_returns_the_same_module_object():
    functions = {name: getattr(bitrove, name) for name in FUNCTION_NAMES}
    saved = sys.modules.pop("bitrove")
    try:
        import bitrove as again
        assert again is saved
        assert all(getattr(again, name) is function for name, function in functions.items())
    finally:
        sys.modules["bitrove"] = saved


def test_sub_interpreter_is_refused():
    interpreters = pytest.importorskip("_xxsubinterpreters")
    if sys.version_info[:2] != (3, 11):
        pytest.skip("sub-interpreter refusal is checked through the 3.11 interface")
    directory = os.path.dirname(bitrove.__file__)
    interpreter = interpreters.create()
    try:
        script = (f"import sys\nsys.path.insert(0, {directory!r})\n"
                  "try:\n    import bitrove\nexcept ImportError:\n    pass\n"
                  "else:\n    raise RuntimeError('imported')\n")
        interpreters.run_string(interpreter, script)
    finally:
        interpreters.destroy(interpreter)
    assert bitrove.encode_twos_complement(-1, 8) == 255  # the main interpreter's module still works


# ---------------------------------------------------------------- argument parsing

PARSING_ERRORS = [
    (bitrove.encode_utf8, (), {}, "encode_utf8() missing 1 required positional argument: 'text'"),
    (bitrove.encode_packed_bcd, (), {},
     "encode_packed_bcd() missing 2 required positional arguments: 'value' and 'bits'"),
    (bitrove.encode_packed_bcd, (), {"signed": True},
     "encode_packed_bcd() missing 2 required positional arguments: 'value' and 'bits'"),
    (bitrove.decode_packed_bcd, (), {"bits": 8},
     "decode_packed_bcd() missing 1 required positional argument: 'value'"),
    (bitrove.unpack_parameters, (), {},
     "unpack_parameters() missing 3 required positional arguments: 'packet_bytes', 'offset_bits', and 'recipe'"),
    (bitrove.unpack_parameters, (b"",), {"recipe": []},
     "unpack_parameters() missing 1 required positional argument: 'offset_bits'"),
    (bitrove.encode_ti_f32, (), {}, "encode_ti_f32() missing 1 required positional argument: '_value'"),
    (bitrove.encode_utf8, ("a", "b"), {}, "encode_utf8() takes 1 positional arguments but 2 were given"),
    (bitrove.encode_twos_complement, (1, 2, 3), {},
     "encode_twos_complement() takes 2 positional arguments but 3 were given"),
    (bitrove.encode_packed_bcd, (1, 8, False, 0), {},
     "encode_packed_bcd() takes from 2 to 3 positional arguments but 4 were given"),
    (bitrove.encode_utf8, (), {"txt": "a"}, "encode_utf8() got an unexpected keyword argument 'txt'"),
    (bitrove.encode_utf8, ("a",), {"text": "b"}, "encode_utf8() got multiple values for argument 'text'"),
    (bitrove.decode_unpacked_bcd, (1, 8, True), {"signed": False},
     "decode_unpacked_bcd() got multiple values for argument 'signed'"),
    # Order: too many positional first, then keywords in the order given, then missing ones.
    (bitrove.encode_utf8, ("a", "b"), {"txt": "c"}, "encode_utf8() takes 1 positional arguments but 2 were given"),
    (bitrove.encode_packed_bcd, (1,), {"value": 2, "colour": 3},
     "encode_packed_bcd() got multiple values for argument 'value'"),
    (bitrove.encode_packed_bcd, (1,), {"colour": 3, "value": 2},
     "encode_packed_bcd() got an unexpected keyword argument 'colour'"),
    (bitrove.encode_packed_bcd, (), {"colour": 3}, "encode_packed_bcd() got an unexpected keyword argument 'colour'"),
    # Parsing comes before conversion: the bad value is never looked at.
    (bitrove.encode_sign_magnitude, ("x",), {}, "encode_sign_magnitude() missing 1 required positional argument: 'bits'"),
]


@pytest.mark.parametrize("function, args, kwargs, message", PARSING_ERRORS)
def test_parsing_errors(function, args, kwargs, message):
    error = raised(function, *args, **kwargs)
    assert type(error) is TypeError
    assert str(error) == message


def test_one_positional_argument_is_was_given():
    error = raised(bitrove.encode_ti_f32, 1.0, 2.0)
    assert str(error) == "encode_ti_f32() takes 1 positional arguments but 2 were given"
    error = raised(bitrove.pack_parameters, [], [])
    assert str(error) == "pack_parameters() takes 1 positional arguments but 2 were given"


def test_keywords_and_positions_mix_freely():
    assert bitrove.encode_packed_bcd(value=12, bits=8, signed=False) == bitrove.encode_packed_bcd(12, 8) == 0x12
    assert bitrove.encode_packed_bcd(12, signed=True, bits=12) == 0x12C
    assert bitrove.encode_packed_bcd(bits=12, value=-12, signed=True) == 0x12D
    assert bitrove.decode_twos_complement(bits=8, value=0xFF) == -1
    assert type(raised(bitrove.encode_ti_f32, _value=1.5)) is NotImplementedError
    # A keyword that equals a parameter name without being the same (interned) str object.
    keyword = "".join(["val", "ue"])
    assert bitrove.encode_twos_complement(**{keyword: -2, "bits": 8}) == 0xFE


# ---------------------------------------------------------------- conversion kinds

def prefixed(parameter, error):
    return f"argument '{parameter}': {error}"


@pytest.mark.parametrize("value", [1.5, "1", None, b"1", 1j])
def test_integer_conversions_reject_non_integers_with_the_interpreters_text(value):
    interpreter_text = str(raised(operator.index, value))
    for function, args, parameter in [
        (bitrove.encode_twos_complement, (value, 8), "value"),  # signed 64-bit
        (bitrove.encode_twos_complement, (1, value), "bits"),  # unsigned 32-bit
        (bitrove.decode_twos_complement, (value, 8), "value"),  # unsigned 64-bit
        (bitrove.decode_ieee754_f128, (value,), "value"),  # unsigned 128-bit
        (bitrove.decode_ti_f40, (value,), "_value"),
    ]:
        error = raised(function, *args)
        assert type(error) is TypeError
        assert str(error) == prefixed(parameter, interpreter_text)
        assert error.__cause__ is None


@pytest.mark.parametrize("value, bits, pattern", [
    (True, 8, 0x01), (False, 8, 0x00), (Index(-3), 8, 0xFD), (Index(2**63 - 1), 64, 2**63 - 1),
    (-(2**63), 64, 2**63), (2**63 - 1, 64, 2**63 - 1),
])
def test_signed_64_accepts_ints_bools_and_index_objects(value, bits, pattern):
    assert bitrove.encode_twos_complement(value, bits) == pattern


@pytest.mark.parametrize("value", [2**63, -(2**63) - 1, 2**200, Index(2**64)])
def test_signed_64_overflow_is_the_interpreters_and_bare(value):
    error = raised(bitrove.encode_twos_complement, value, 64)
    assert type(error) is OverflowError
    assert str(error) == "Python int too large to convert to C long"  # the C-long conversion's text


@pytest.mark.parametrize("bits", [-1, 2**32, 2**63 - 1, -(2**63), Index(-5)])
def test_unsigned_32_outside_its_range_inside_signed_64(bits):
    error = raised(bitrove.encode_sign_magnitude, 1, bits)
    assert type(error) is OverflowError
    assert str(error) == "out of range integral type conversion attempted"


@pytest.mark.parametrize("bits", [2**63, -(2**63) - 1])
def test_unsigned_32_outside_signed_64_is_the_interpreters_overflow(bits):
    error = raised(bitrove.decode_sign_magnitude, 1, bits)
    assert type(error) is OverflowError
    assert str(error) == "Python int too large to convert to C long"


def test_unsigned_32_accepts_its_whole_range():
    assert bitrove.decode_packed_bcd(0x99, 2**32 - 1) == 99
    assert bitrove.decode_twos_complement(1, True) == -1
    assert bitrove.decode_twos_complement(0xFF, Index(8)) == -1
    assert bitrove.decode_twos_complement(0xFF, 0) == 0


@pytest.mark.parametrize("function, limit", [(bitrove.decode_twos_complement, 2**64),
                                             (bitrove.decode_ieee754_f128, 2**128)])
def test_unsigned_64_and_128_ranges(function, limit):
    args = (8,) if function is bitrove.decode_twos_complement else ()
    function(limit - 1, *args)
    function(Index(limit - 1), *args)
    function(0, *args)
    for value in (-1, limit, Index(-1), -(2**200)):
        error = raised(function, value, *args)
        assert type(error) is OverflowError
        assert not str(error).startswith("argument")


def test_unsigned_128_reads_both_halves():
    assert bitrove.decode_ieee754_f128(0x3FFF << 112) == 1.0
    assert bitrove.decode_ieee754_f128(Index((0xBFFF << 112) | 1)) == -1.0


def test_float_conversions():
    assert bitrove.encode_ieee754_f64(1) == bitrove.encode_ieee754_f64(1.0) == 0x3FF0000000000000
    assert bitrove.encode_ieee754_f64(Real()) == 0x4004000000000000
    assert bitrove.encode_ieee754_f64(Index(-2)) == 0xC000000000000000
    assert bitrove.encode_ieee754_f64(True) == 0x3FF0000000000000
    assert bitrove.encode_ieee754_f32(Real()) == 0x40200000
    for function in (bitrove.encode_ieee754_f64, bitrove.encode_ieee754_f32, bitrove.encode_ibm_f64):
        parameter = "_value" if function is bitrove.encode_ibm_f64 else "value"
        for value in ("1.0", None, b"1", [1.0], 1j):
            error = raised(function, value)
            assert type(error) is TypeError
            assert str(error).startswith(prefixed(parameter, ""))
            assert type(value).__name__ in str(error)
        error = raised(function, 2**1024)  # the interpreter's own float conversion overflows
        assert type(error) is OverflowError
        assert not str(error).startswith("argument")


@pytest.mark.parametrize("value, name", [
    (1, "int"), (0, "int"), (None, "NoneType"), (1.0, "float"), ("True", "str"),
    (Index(1), "Index"), (Outer.Inner(), "Outer.Inner"),
])
def test_boolean_takes_only_true_and_false(value, name):
    for function in (bitrove.encode_packed_bcd, bitrove.decode_unpacked_bcd):
        error = raised(function, 1, 8, signed=value)
        assert type(error) is TypeError
        assert str(error) == f"argument 'signed': '{name}' object cannot be cast as 'bool'"


def test_boolean_takes_numpy_bool_by_truth_value():
    numpy = pytest.importorskip("numpy")
    assert bitrove.encode_packed_bcd(-1, 8, numpy.True_) == 0x1D
    assert bitrove.encode_packed_bcd(1, 8, numpy.bool_(False)) == 0x01
    assert bitrove.decode_packed_bcd(0x1D, 8, signed=numpy.array([True])[0]) == -1
    error = raised(bitrove.encode_packed_bcd, 1, 8, numpy.int64(1))
    assert str(error) == "argument 'signed': 'int64' object cannot be cast as 'bool'"


def test_boolean_judges_numpy_by_module_and_name():
    class Impostor:  # named like NumPy's type, but in another module
        def __bool__(self):
            raise AssertionError("truth value taken")

    Impostor.__name__ = Impostor.__qualname__ = "numpy.bool_"
    error = raised(bitrove.encode_packed_bcd, 1, 8, Impostor())
    assert type(error) is TypeError
    assert str(error) == "argument 'signed': 'numpy.bool_' object cannot be cast as 'bool'"

    lookalike = type("bool_", (), {"__module__": "numpy", "__bool__": lambda self: True})
    assert bitrove.encode_packed_bcd(-1, 8, lookalike()) == 0x1D


def test_bool_conversion_error_in_truth_value_passes_through():
    class Broken:
        def __bool__(self):
            raise ZeroDivisionError("no truth")

    broken = type("bool", (), {"__module__": "numpy", "__bool__": Broken.__bool__})
    error = raised(bitrove.encode_packed_bcd, 1, 8, broken())
    assert type(error) is ZeroDivisionError


class Text(str):
    pass


class Raw(bytes):
    pass


@pytest.mark.parametrize("function, value, message", [
    (bitrove.encode_utf8, b"a", "argument 'text': 'bytes' object cannot be cast as 'str'"),
    (bitrove.encode_us_ascii, 1, "argument 'text': 'int' object cannot be cast as 'str'"),
    (bitrove.encode_utf32be, None, "argument 'text': 'NoneType' object cannot be cast as 'str'"),
    (bitrove.decode_utf8, bytearray(b"a"), "argument 'bytes': 'bytearray' object cannot be cast as 'bytes'"),
    (bitrove.decode_windows_1252, memoryview(b"a"), "argument 'bytes': 'memoryview' object cannot be cast as 'bytes'"),
    (bitrove.decode_utf16, [97], "argument 'bytes': 'list' object cannot be cast as 'bytes'"),
    (bitrove.decode_utf32le, "a", "argument 'bytes': 'str' object cannot be cast as 'bytes'"),
    (bitrove.pack_parameters, {}, "argument 'recipe': 'dict' object cannot be cast as 'Sequence'"),
    (bitrove.pack_parameters, set(), "argument 'recipe': 'set' object cannot be cast as 'Sequence'"),
    (bitrove.pack_parameters, 3, "argument 'recipe': 'int' object cannot be cast as 'Sequence'"),
    (bitrove.pack_parameters, (i for i in ()), "argument 'recipe': 'generator' object cannot be cast as 'Sequence'"),
])
def test_cast_errors(function, value, message):
    error = raised(function, value)
    assert type(error) is TypeError
    assert str(error) == message
    assert error.__cause__ is None


@pytest.mark.parametrize("value", ["abc", "", Text("abc")])
def test_recipe_refuses_a_str(value):
    for error in (raised(bitrove.pack_parameters, value), raised(bitrove.unpack_parameters, b"", 0, value)):
        assert type(error) is TypeError
        assert str(error) == "argument 'recipe': a str is not taken as a sequence of recipe items or bytes"


def test_unpack_parameters_converts_left_to_right():
    error = raised(bitrove.unpack_parameters, bytearray(), -1, {})
    assert str(error) == "argument 'packet_bytes': 'bytearray' object cannot be cast as 'bytes'"
    error = raised(bitrove.unpack_parameters, b"", -1, {})
    assert type(error) is OverflowError
    error = raised(bitrove.unpack_parameters, b"", 0, {})
    assert str(error) == "argument 'recipe': 'dict' object cannot be cast as 'Sequence'"


@pytest.mark.parametrize("call, expected", [
    (lambda: bitrove.encode_utf8(Text("a\u00e9")), b"a\xc3\xa9"),
    (lambda: bitrove.encode_utf16le(Text("a")), b"a\x00"),
    (lambda: bitrove.decode_utf8(Raw(b"a")), "a"),
    (lambda: bitrove.pack_parameters(()), b""),
    (lambda: bitrove.pack_parameters(range(0)), b""),
    (lambda: bitrove.unpack_parameters(Raw(b"\x05"), 0, ({"name": "n", "encoding": "unsigned", "bits": 8,
                                                         "byte_order": "big", "reverse_bits": False},)), {"n": 5}),
])
def test_subclasses_and_other_sequences_pass_conversion(call, expected):
    result = call()
    assert type(result) is type(expected) and result == expected


def test_unpaired_surrogate_fails_in_conversion_without_prefix():
    for function in (bitrove.encode_utf8, bitrove.encode_utf16le, bitrove.encode_us_ascii):
        error = raised(function, "a\ud800")
        assert type(error) is UnicodeEncodeError
        assert not str(error).startswith("argument")


def test_conversion_stops_at_the_first_failing_parameter():
    assert type(raised(bitrove.encode_sign_magnitude, 1.5, -1)) is TypeError
    assert type(raised(bitrove.encode_packed_bcd, 1, 2**32, 1)) is OverflowError
    error = raised(bitrove.encode_packed_bcd, 2**64, 2.0, 1)
    assert type(error) is OverflowError
    error = raised(bitrove.encode_packed_bcd, 1, 2.0, 1)
    assert str(error).startswith("argument 'bits': ")
    # Conversion comes before the routine: no ValueError for the bad width.
    assert type(raised(bitrove.encode_sign_magnitude, 1, 1)) is ValueError
    assert str(raised(bitrove.encode_packed_bcd, 1, 3, 1)).startswith("argument 'signed': ")


# ---------------------------------------------------------------- how failures reach the caller

class RaisingIndex:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


def test_type_error_cause_is_carried_over():
    root = KeyError("root")
    try:
        raise TypeError("inner text") from root
    except TypeError as inner:
        original = inner
    error = raised(bitrove.encode_twos_complement, RaisingIndex(original), 8)
    assert type(error) is TypeError
    assert error is not original
    assert str(error) == "argument 'value': inner text"
    assert error.__cause__ is root


def test_type_error_subclass_becomes_a_plain_prefixed_type_error():
    class Special(TypeError):
        pass

    error = raised(bitrove.decode_sign_magnitude, 1, RaisingIndex(Special("odd")))
    assert type(error) is TypeError
    assert str(error) == "argument 'bits': odd"
    assert error.__cause__ is None


@pytest.mark.parametrize("original", [ValueError("boom"), OverflowError("too big"), ZeroDivisionError("x")])
def test_other_conversion_errors_pass_unchanged(original):
    error = raised(bitrove.encode_sign_magnitude, RaisingIndex(original), 8)
    assert error is original
    assert str(error) == str(original)


def test_encoding_errors_are_fresh_exceptions_with_one_argument():
    for call, kind, message in [
        (lambda: bitrove.encode_sign_magnitude(1, 1), ValueError,
         "bits must be between 2 and 64 for sign-magnitude encoding"),
        (lambda: bitrove.decode_packed_bcd(0xA, 4), ValueError, "Invalid BCD digit: 10 (must be 0-9)"),
        (lambda: bitrove.encode_dec_f64(0.0), NotImplementedError, "DEC f64 encoding not yet implemented"),
    ]:
        error = raised(call)
        assert type(error) is kind
        assert error.args == (message,)
        assert error.__cause__ is None
