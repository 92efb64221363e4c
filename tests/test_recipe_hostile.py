"""Recipes built to break the recipe engine: wrong types, dict and str subclasses, huge
widths and offsets, sequences that fail halfway, Python code that raises or mutates the
recipe while it is read."""

import collections
import types

import pytest
from hypothesis import given, settings, strategies as st

import bitrove
from conftest import READER_ENCODINGS, FailsAt, item, raised

MAX_U32 = 2**32 - 1
MAX_U64 = 2**64 - 1
ITEM = item(value=7)
def pack_error(recipe):
    with pytest.raises(ValueError) as caught:
        bitrove.pack_parameters(recipe)
    return str(caught.value)


def unpack_error(recipe, packet=b"\x00" * 8, offset=0):
    with pytest.raises(ValueError) as caught:
        bitrove.unpack_parameters(packet, offset, recipe)
    return str(caught.value)


def both_errors(recipe):
    """The wrapped texts from pack_parameters and unpack_parameters for the same recipe."""
    return pack_error(recipe), unpack_error(recipe)


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


class UnprintableTypeError(TypeError):
    def __str__(self):
        raise RuntimeError("no text")


class NonStrText(Exception):
    def __str__(self):
        return 42


class Raises:
    """An integer-like whose conversion raises `exception`."""

    def __init__(self, exception):
        self.exception = exception

    def __index__(self):
        raise self.exception

    __float__ = __index__


class Calls:
    """An integer-like that runs `action` when converted, then gives `results` in turn."""

    def __init__(self, action, *results):
        self.action = action
        self.results = list(results)

    def __index__(self):
        self.action()
        return self.results.pop(0) if len(self.results) > 1 else self.results[0]


def fresh(text):
    """A str object that nothing but the caller refers to."""
    return "".join(list(text))


@pytest.mark.parametrize(
    "element, type_name",
    [(5, "int"), (None, "NoneType"), ("abc", "str"), (b"ab", "bytes"), ([1], "list"), ((), "tuple"),
     (object(), "object"), (Unprintable(), "Unprintable"),
     (types.MappingProxyType(ITEM), "mappingproxy"), (collections.UserDict(ITEM), "UserDict")],
)
def test_elements_that_are_not_dicts(element, type_name):
    expected = f"TypeError: '{type_name}' object cannot be cast as 'dict'"
    assert both_errors([element]) == (expected, expected)


class TestDictSubclasses:
    class Sneaky(dict):
        """A dict whose every Python-level access fails or lies: only the dict's own entries count."""

        def __getitem__(self, key):
            raise AssertionError("item access must not be used")

        def __iter__(self):
            raise AssertionError("iteration must not be used")

        def keys(self):
            raise AssertionError("keys() must not be used")

        def items(self):
            raise AssertionError("items() must not be used")

        def __len__(self):
            raise AssertionError("len() must not be used")

        def __missing__(self, key):
            return 8

        def get(self, key, default=None):
            raise AssertionError("get must not be used")

        def __contains__(self, key):
            return True

    def test_overridden_access_is_not_consulted(self):
        assert bitrove.pack_parameters([self.Sneaky(item(value=7))]) == b"\x07"
        assert bitrove.unpack_parameters(b"\x07", 0, [self.Sneaky(item())]) == {"p": 7}

    @pytest.mark.parametrize("missing", ["bits", "reverse_bits"])
    def test_missing_is_not_consulted(self, missing):
        entry = self.Sneaky(item())
        del entry[missing]
        expected = f"KeyError: \"Recipe missing required field: '{missing}'\""
        assert both_errors([entry]) == (expected, expected)

    def test_missing_value_is_not_consulted(self):
        entry = self.Sneaky(item())
        del entry["value"]
        assert pack_error([entry]) == "KeyError: \"Recipe item 'p' missing required field: 'value'\""


def built(text):
    """An equal str that is a different object from the interned literal."""
    return "".join(list(text))


class Key(str):
    pass


class TestKeys:
    @pytest.mark.parametrize(
        "rename, missing",
        [
            (built, None),  # keys made at run time are the same keys
            (lambda key: Key(key) if key == "bits" else key, None),  # so is a str subclass
            (lambda key: "\u0431its" if key == "bits" else key, "bits"),  # a Cyrillic letter: another key
            (lambda key: key + "\x00" if key == "name" else key, "name"),
            (lambda key: key.upper() if key == "byte_order" else key, "byte_order"),
            (lambda key: key.encode() if key == "bits" else key, "bits"),  # keys of another type do not count
        ],
    )
    def test_keys_are_matched_by_their_text_alone(self, rename, missing):
        entry = {rename(key): value for key, value in ITEM.items()}
        if missing is None:
            assert bitrove.pack_parameters([entry]) == b"\x07"
            assert bitrove.unpack_parameters(b"\x09", 0, [entry]) == {"p": 9}
            return
        expected = f"KeyError: \"Recipe missing required field: '{missing}'\""
        assert both_errors([entry]) == (expected, expected)

    def test_a_key_whose_comparison_raises(self):
        class Clash:
            def __hash__(self):
                return hash("bits")

            def __eq__(self, other):
                raise RuntimeError("cannot compare")

        entry = item()
        del entry["bits"]
        entry[Clash()] = 8
        expected = "RuntimeError: cannot compare"
        assert both_errors([entry]) == (expected, expected)

    @pytest.mark.parametrize(
        "key, value, message",
        [
            ("bits", 8.0, "TypeError: 'float' object cannot be interpreted as an integer"),
            ("bits", "8", "TypeError: 'str' object cannot be interpreted as an integer"),
            ("bits", 2**64, "OverflowError: "),
            ("name", b"p", "TypeError: 'bytes' object cannot be cast as 'str'"),
            ("name", None, "TypeError: 'NoneType' object cannot be cast as 'str'"),
            ("encoding", 1, "TypeError: 'int' object cannot be cast as 'str'"),
            ("byte_order", None, "TypeError: 'NoneType' object cannot be cast as 'str'"),
            ("reverse_bits", None, "TypeError: 'NoneType' object cannot be cast as 'bool'"),
            ("reverse_bits", "yes", "TypeError: 'str' object cannot be cast as 'bool'"),
            ("offset_bits", -1, "OverflowError: "),
            ("offset_bits", 2**64, "OverflowError: "),
            ("offset_bits", 1.0, "TypeError: "),
            ("name", "\ud800", "UnicodeEncodeError: "),
            ("encoding", "utf\udc80", "UnicodeEncodeError: "),
        ],
    )
    def test_values_of_the_wrong_type(self, key, value, message):
        pack_text, unpack_text = both_errors([item(**{key: value})])
        assert pack_text.startswith(message)
        assert unpack_text.startswith(message)

    def test_true_is_an_integer(self):
        assert bitrove.pack_parameters([item(bits=True, value=1), item(bits=7, value=0)]) == b"\x80"


class TestNames:
    class Shouty(str):
        def lower(self):
            return "unsigned"

        def __eq__(self, other):
            return True

        __hash__ = str.__hash__

    @pytest.mark.parametrize("text", ["BOGUS", "B\u00d6GUS"])
    def test_a_str_subclass_name_is_lowered_as_a_str(self, text):
        expected = f"ValueError: Unsupported encoding type: {text}"
        assert both_errors([item(encoding=self.Shouty(text))]) == (expected, expected)

    def test_a_str_subclass_byte_order(self):
        expected = "ValueError: Invalid byte_order 'Middle': must be 'big' or 'little'"
        assert both_errors([item(byte_order=self.Shouty("Middle"))]) == (expected, expected)
        assert bitrove.pack_parameters([item(byte_order=self.Shouty("LITTLE"), bits=16, value=1)]) == b"\x01\x00"

    def test_result_keys_are_plain_str(self):
        (key,) = bitrove.unpack_parameters(b"\x01", 0, [item(name=self.Shouty("n"))])
        assert type(key) is str and key == "n"

    @pytest.mark.parametrize(
        "encoding", ["pac\u212aed_bcd", "PAC\u212aED-BCD"]
    )
    def test_non_ascii_names_use_full_lower_casing(self, encoding):
        assert bitrove.pack_parameters([item(encoding=encoding, value=12)]) == b"\x12"
        assert bitrove.unpack_parameters(b"\x12", 0, [item(encoding=encoding)]) == {"p": 12}

    @pytest.mark.parametrize("encoding", ["UNSIGNE\u010e", "unsigned" * 5, "\u0130", "UNSIGNED\x00", ""])
    def test_unknown_names_are_quoted_as_written(self, encoding):
        expected = f"ValueError: Unsupported encoding type: {encoding}"
        assert both_errors([item(encoding=encoding)]) == (expected, expected)

    def test_byte_order_with_a_kelvin_sign_is_not_big_or_little(self):
        expected = "ValueError: Invalid byte_order 'BI\u212a': must be 'big' or 'little'"
        assert both_errors([item(byte_order="BI\u212a")]) == (expected, expected)


BUILDER_ENCODINGS = ["unsigned", "twos_complement", "ones_complement", "sign_magnitude", "bcd", "bcd_signed",
                     "packed_bcd", "packed_bcd_signed", "ieee754", "ti", "dec", "ibm", "mil_std_1750a",
                     "ieee754_1985", "utf8", "utf16", "utf16le", "utf16be", "utf32", "utf32le", "utf32be",
                     "usascii", "iso8859_1", "windows1252", "binary", "no_such_encoding"]


class TestExtremes:
    @pytest.mark.parametrize(
        "encoding, message",
        [
            ("unsigned", "ValueError: Cannot encode 4294967295 bits from a 64-bit value"),
            ("twos_complement", "ValueError: bits must be <= 64 for two's complement encoding"),
            ("packed_bcd", "ValueError: bits must be <= 64 for packed BCD"),
            ("ieee754", "ValueError: Unsupported IEEE 754 bit width: 4294967295 (supported: 16, 32, 64, 128)"),
            ("ti", "ValueError: Unsupported TI float bit width: 4294967295 (supported: 32, 40)"),
        ],
    )
    def test_widest_field(self, encoding, message):
        assert pack_error([item(encoding=encoding, bits=2**32 - 1)]) == message

    @pytest.mark.parametrize("encoding", READER_ENCODINGS)
    def test_reader_widest_width_and_highest_offset(self, encoding):
        # The window test comes before the encoding's own: every name fails the same way,
        # with an ordinary ValueError.
        recipe = [item(encoding, MAX_U32)]
        assert unpack_error(recipe) == "ValueError: range end index 536870912 out of range for slice of length 8"
        assert unpack_error(recipe, offset=MAX_U64) == (
            "ValueError: range start index 2305843009213693951 out of range for slice of length 8")
        recipe = [item(encoding, 0, offset_bits=MAX_U64)]
        assert unpack_error(recipe, b"\x00", MAX_U64) == (
            "ValueError: range start index 2305843009213693951 out of range for slice of length 1")

    @pytest.mark.parametrize("encoding", BUILDER_ENCODINGS)
    def test_builder_highest_offsets(self, encoding):
        # The sizing pass refuses a field that ends beyond 2^64 - 1 before any encoding is looked at.
        for bits, offset in [(8, MAX_U64 - 7), (MAX_U32, MAX_U64 - MAX_U32 + 1), (1, MAX_U64)]:
            assert pack_error([item(encoding, bits, None, offset_bits=offset)]) == (
                f"ValueError: Field of {bits} bits at bit {offset} ends beyond the last bit position {MAX_U64}")
        # A field that ends exactly at 2^64 - 1 needs a packet of 2^61 bytes: no memory for it.
        assert type(raised(bitrove.pack_parameters, [item(encoding, 8, None, offset_bits=MAX_U64 - 8)])) is MemoryError

    @pytest.mark.parametrize(
        "recipe", [[item(bits=0, offset_bits=2**63)], [item(bits=MAX_U32, offset_bits=2**62), item(bits=8)]])
    def test_a_packet_larger_than_memory(self, recipe):
        with pytest.raises(MemoryError):
            bitrove.pack_parameters(recipe)

    def test_the_cursor_after_an_offset_field_ends_beyond_the_last_bit_position(self):
        recipe = [item(bits=0, offset_bits=MAX_U64 - 9), item(bits=MAX_U32)]
        assert pack_error(recipe) == (
            f"ValueError: Field of {MAX_U32} bits at bit {MAX_U64 - 9} ends beyond the last bit position {MAX_U64}")

    def test_the_writing_pass_checks_the_end_again(self):
        # The sizing pass sees offset 0, the writing pass the top of the range.
        offset = Calls(lambda: None, 0, MAX_U64)
        assert pack_error([item(offset_bits=offset)]) == (
            f"ValueError: Field of 8 bits at bit {MAX_U64} ends beyond the last bit position {MAX_U64}"
        )

    def test_reader_offsets_wrap(self):
        assert bitrove.unpack_parameters(b"\x05", MAX_U64 - 7, [item(offset_bits=8)]) == {"p": 5}


class IteratesThenFails(list):
    """A list subclass of one element whose iteration fails after giving it."""

    def __init__(self, element):
        super().__init__([element])

    def __iter__(self):
        yield from super().__iter__()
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


class TestRaisingPythonCode:
    # The same failing sequence as the recipe and as a binary value: iterating the recipe is
    # part of converting the argument, so its error passes unwrapped; a value is read inside
    # the recipe, so its error comes as one ValueError "{type}: {text}".
    @pytest.mark.parametrize(
        "sequence, error, wrapped",
        [
            (lambda e: FailsAt(2, 0, RuntimeError("no items"), e), RuntimeError, "RuntimeError: no items"),
            (lambda e: FailsAt(3, 1, RuntimeError("link dropped"), e), RuntimeError, "RuntimeError: link dropped"),
            (lambda e: FailsAt(3, 2, UnprintableTypeError(), e), UnprintableTypeError,
             "UnprintableTypeError: <exception str() failed>"),
            (IteratesThenFails, RuntimeError, "RuntimeError: link dropped"),
            (lambda e: LenRaises(2, 5, None, e), RuntimeError, "RuntimeError: no length"),
        ],
    )
    def test_sequences_that_fail_midway(self, sequence, error, wrapped):
        assert type(raised(bitrove.pack_parameters, sequence(ITEM))) is error
        assert type(raised(bitrove.unpack_parameters, b"\x05", 0, sequence(ITEM))) is error
        assert pack_error([item("binary", 24, sequence(7))]) == wrapped

    @pytest.mark.parametrize(
        "sequence, count",
        [
            (lambda e: LenLies(2, 5, None, e), 2),  # a length hint that is not a number is ignored
            (lambda e: FailsAt(3, 3, None, e), 3),
            (lambda e: IndexingRaises([e]), 1),  # a list subclass is iterated, never indexed
        ],
    )
    def test_sequences_read_by_iterating_them(self, sequence, count):
        assert bitrove.pack_parameters(sequence(ITEM)) == b"\x07" * count
        assert bitrove.unpack_parameters(b"\x05" * count, 0, sequence(ITEM)) == {"p": 5}
        assert bitrove.pack_parameters([item("binary", 8 * count, sequence(7))]) == b"\x07" * count

    @pytest.mark.parametrize("value, message", [
        ([1, Raises(ZeroDivisionError("late")), 3], "ZeroDivisionError: late"),
        ([1, 2, "3"], "TypeError: 'str' object cannot be interpreted as an integer"),
    ])
    def test_binary_elements_that_fail(self, value, message):
        assert pack_error([item("binary", 24, value)]) == message

    # An exception that cannot give its text is named by its type, wherever it arises.
    @pytest.mark.parametrize("failure", [Unprintable(), NonStrText()])
    @pytest.mark.parametrize("place", ["bits", "offset_bits", "unsigned value", "float value", "binary element"])
    def test_exceptions_without_a_text(self, failure, place):
        hook = Raises(failure)
        entry = {
            "bits": item(bits=hook),
            "offset_bits": item(offset_bits=hook),
            "unsigned value": item(value=hook),
            "float value": item("ieee754", 32, hook),
            "binary element": item("binary", 8, [hook]),
        }[place]
        expected = f"{type(failure).__name__}: <exception str() failed>"
        assert pack_error([entry]) == expected
        if place in ("bits", "offset_bits"):  # the reader reads no value
            assert unpack_error([entry]) == expected

    def test_exceptions_outside_exception_pass_unwrapped(self):
        with pytest.raises(KeyboardInterrupt):
            bitrove.pack_parameters([item(value=Raises(KeyboardInterrupt()))])
        with pytest.raises(KeyboardInterrupt):
            bitrove.unpack_parameters(b"\x00", 0, [item(bits=Raises(KeyboardInterrupt()))])



class TestMutation:
    def test_item_cleared_while_a_key_is_converted(self):
        entry = item(name=fresh("p"), encoding=fresh("unsigned"), byte_order=fresh("big"))
        entry["bits"] = Calls(entry.clear, 8)
        assert unpack_error([entry]) == "KeyError: \"Recipe missing required field: 'byte_order'\""

    def test_item_cleared_while_the_value_is_converted(self):
        # name, encoding and byte_order were read before the value and are used after it.
        entry = item(name=fresh("p"), encoding=fresh("unsigned"), byte_order=fresh("middle"))
        entry["value"] = Calls(entry.clear, 1)
        assert pack_error([entry]) == "ValueError: Invalid byte_order 'middle': must be 'big' or 'little'"
        entry = item(name=fresh("p"), encoding=fresh("unsigned"), byte_order=fresh("big"))
        entry["value"] = Calls(entry.clear, 1)
        assert bitrove.pack_parameters([entry]) == b"\x01"

    def test_recipe_cleared_while_an_item_is_read(self):
        # The call works on the elements the list held when it was converted.
        recipe = []
        recipe.extend([item(bits=Calls(recipe.clear, 8)), item(bits=8, value=2, name="q")])
        assert bitrove.pack_parameters(recipe) == b"\x01\x02"
        recipe.extend([item(bits=Calls(recipe.clear, 8)), item(bits=8, name="q")])
        assert bitrove.unpack_parameters(b"\x07\x08", 0, recipe) == {"p": 7, "q": 8}

    def test_recipe_grown_between_the_passes(self):
        recipe = []
        late = item(bits=64, value=MAX_U64, offset_bits=4)
        calls = []

        def grow_on_second_read():
            calls.append(None)
            if len(calls) == 2:
                recipe.append(late)

        grow = Calls(grow_on_second_read, 8)
        recipe.append(item(bits=grow, value=0))
        # An item added during the call is not part of it.
        assert bitrove.pack_parameters(recipe) == b"\x00"

    def test_binary_list_shrunk_while_converted(self):
        data = [1, 2, 3]
        data[0] = Calls(lambda: data.clear(), 9)
        assert bitrove.pack_parameters([item("binary", bits=24, value=data)]) == b"\x09\x02\x03"

    def test_widths_that_change_between_the_passes(self):
        bits = Calls(lambda: None, 8, 64)
        assert bitrove.pack_parameters([item(bits=bits, value=MAX_U64)]) == b"\xff"


# --- Anything at all: only ordinary exceptions come out ---------------------------------

junk = st.one_of(
    st.none(), st.booleans(), st.integers(-3, 300), st.sampled_from([2**32, MAX_U64, 2**64]),
    st.floats(allow_nan=True), st.text(max_size=4), st.binary(max_size=4),
    st.sampled_from(["unsigned", "UTF-8", "binary", "ieee754", "ieee754_f128", "ti", "bcd_signed", "latin1",
                     "big", "little", "Little"]),
    st.lists(st.integers(-1, 256), max_size=3),
)
keys = st.sampled_from(["name", "encoding", "bits", "byte_order", "reverse_bits", "offset_bits", "value", "other"])


@st.composite
def junk_items(draw):
    entry = item(draw(st.sampled_from(["unsigned", "utf8", "binary", "ieee754", "bcd", "ieee754_f32"])),
                 draw(st.integers(0, 72)), draw(junk))
    for key, value in draw(st.dictionaries(keys, junk, max_size=3)).items():
        entry[key] = value
    return draw(st.sampled_from([entry, 5, None])) if draw(st.integers(0, 9)) == 0 else entry


@settings(max_examples=300, deadline=None)
@given(st.lists(junk_items(), max_size=4), st.binary(max_size=12), st.integers(0, 80))
def test_any_recipe_gives_a_result_or_an_ordinary_exception(recipe, packet, offset):
    for call in (lambda: bitrove.pack_parameters(recipe), lambda: bitrove.unpack_parameters(packet, offset, recipe)):
        try:
            call()
        except (ValueError, MemoryError):
            pass
