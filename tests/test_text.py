"""Text encodings: UTF-8, UTF-16 and UTF-32 in every byte order, US-ASCII, ISO-8859-1 and
windows-1252. Encoders and decoders are checked against Python's own strict codecs, with
the exact error texts, and against each other by round trips."""

import codecs
import struct

import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st

import bitrove

SETTINGS = settings(max_examples=300, deadline=None)

# Bytes that windows-1252 decodes to the C1 control of the same number, where Python's
# cp1252 codec has no mapping at all.
C1_IN_WINDOWS_1252 = {0x81, 0x8D, 0x8F, 0x90, 0x9D}

ENCODERS = ["us_ascii", "iso_8859_1", "windows_1252", "utf8", "utf16", "utf16le", "utf16be",
            "utf32", "utf32le", "utf32be"]
DECODERS = ENCODERS


def encoder(name):
    return getattr(bitrove, "encode_" + name)


def decoder(name):
    return getattr(bitrove, "decode_" + name)


def check_value_error(call, argument, message):
    with pytest.raises(ValueError) as info:
        call(argument)
    assert type(info.value) is ValueError
    assert str(info.value) == message


def check_same_str(ours, expected):
    # Equality also compares the str's storage kind; isascii() reads its ASCII flag.
    assert type(ours) is str
    assert ours == expected
    assert ours.isascii() == expected.isascii()


# ---------------------------------------------------------------- references

def utf8_failure(data):
    """The error text of strict UTF-8 decoding of `data`, from Python's codec, or None."""
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as error:
        if error.reason == "unexpected end of data":
            return f"Invalid UTF-8 bytes: incomplete utf-8 byte sequence from index {error.start}"
        length = error.end - error.start
        return f"Invalid UTF-8 bytes: invalid utf-8 sequence of {length} bytes from index {error.start}"
    return None


def utf16_reference(data, codec, length_message):
    if len(data) % 2:
        return ValueError(length_message)
    try:
        return data.decode(codec)
    except UnicodeDecodeError:
        return ValueError("Invalid UTF-16 sequence: invalid utf-16: lone surrogate found")


def utf32_reference(data, codec, length_message):
    if len(data) % 4:
        return ValueError(length_message)
    try:
        return data.decode(codec)
    except UnicodeDecodeError as error:
        unit = struct.unpack((">" if codec.endswith("be") else "<") + "I", data[error.start:error.start + 4])[0]
        return ValueError(f"Invalid UTF-32 codepoint: 0x{unit:08X}")


def decode_utf16_reference(data):
    message = "UTF-16 requires an even number of bytes with at least 2 bytes"
    if len(data) < 2 or len(data) % 2:
        return ValueError(message)
    if data[:2] == b"\xff\xfe":
        return utf16_reference(data[2:], "utf-16-le", message)
    if data[:2] == b"\xfe\xff":
        return utf16_reference(data[2:], "utf-16-be", message)
    return utf16_reference(data, "utf-16-be", message)


def decode_utf32_reference(data):
    message = "UTF-32 requires a multiple of 4 bytes with at least 4 bytes"
    if len(data) < 4 or len(data) % 4:
        return ValueError(message)
    if data[:4] == b"\xff\xfe\x00\x00":
        return utf32_reference(data[4:], "utf-32-le", message)
    if data[:4] == b"\x00\x00\xfe\xff":
        return utf32_reference(data[4:], "utf-32-be", message)
    return utf32_reference(data, "utf-32-be", message)


def decode_windows_1252_reference(data):
    failure = ValueError("Failed to decode Windows-1252 bytes")
    for mark, codec in [(b"\xef\xbb\xbf", "utf-8"), (b"\xff\xfe", "utf-16-le"), (b"\xfe\xff", "utf-16-be")]:
        if data.startswith(mark):
            try:
                return data[len(mark):].decode(codec)
            except UnicodeDecodeError:
                return failure
    return "".join(chr(b) if b in C1_IN_WINDOWS_1252 else bytes([b]).decode("cp1252") for b in data)


def decode_us_ascii_reference(data):
    for b in data:
        if b >= 0x80:
            return ValueError(f"Invalid US-ASCII byte: 0x{b:02X} (must be <= 0x7F)")
    return data.decode("ascii")


DECODE_REFERENCES = {
    "utf8": lambda data: ValueError(utf8_failure(data)) if utf8_failure(data) else data.decode("utf-8"),
    "utf16": decode_utf16_reference,
    "utf16le": lambda data: utf16_reference(data, "utf-16-le", "UTF-16 requires an even number of bytes"),
    "utf16be": lambda data: utf16_reference(data, "utf-16-be", "UTF-16 requires an even number of bytes"),
    "utf32": decode_utf32_reference,
    "utf32le": lambda data: utf32_reference(data, "utf-32-le", "UTF-32 requires a multiple of 4 bytes"),
    "utf32be": lambda data: utf32_reference(data, "utf-32-be", "UTF-32 requires a multiple of 4 bytes"),
    "us_ascii": decode_us_ascii_reference,
    "iso_8859_1": lambda data: data.decode("latin-1"),
    "windows_1252": decode_windows_1252_reference,
}


def windows_1252_byte(char):
    if ord(char) in C1_IN_WINDOWS_1252:
        return bytes([ord(char)])
    return char.encode("cp1252")


def encode_reference(name, text):
    if name in ("us_ascii", "iso_8859_1"):
        limit, label = (0x7F, "US-ASCII") if name == "us_ascii" else (0xFF, "ISO-8859-1")
        for char in text:
            if ord(char) > limit:
                return ValueError(f"Character '{char}' (U+{ord(char):04X}) is not valid {label}")
        return text.encode("latin-1")
    if name == "windows_1252":
        try:
            return b"".join(windows_1252_byte(char) for char in text)
        except UnicodeEncodeError:
            return ValueError("Failed to encode to Windows-1252")
    codec = {"utf8": "utf-8", "utf16": "utf-16-be", "utf16le": "utf-16-le", "utf16be": "utf-16-be",
             "utf32": "utf-32-be", "utf32le": "utf-32-le", "utf32be": "utf-32-be"}[name]
    mark = {"utf16": codecs.BOM_UTF16_BE, "utf32": codecs.BOM_UTF32_BE}.get(name, b"")
    return mark + text.encode(codec)


def check_against(call, argument, expected):
    if isinstance(expected, ValueError):
        check_value_error(call, argument, str(expected))
    elif isinstance(expected, str):
        check_same_str(call(argument), expected)
    else:
        assert call(argument) == expected


# ---------------------------------------------------------------- strategies

# Characters from every width class, with long ASCII runs so that the word-at-a-time
# paths meet multi-byte characters at every offset.
any_char = st.characters(exclude_categories=("Cs",))
narrow_char = st.sampled_from("A~\x00\x7f\x80\x81\x9d\xa0\xe9\xff\u0100\u0152\u20ac\u2122\uffff\ufeff")
texts = st.lists(st.one_of(st.text(st.characters(max_codepoint=0x7F), min_size=8, max_size=40),
                           st.text(narrow_char, max_size=4), st.text(any_char, max_size=4)),
                 max_size=12).map("".join)

# Bytes close to UTF-8: valid sequences cut, joined and sprinkled with boundary bytes.
utf8_pieces = st.one_of(
    texts.map(lambda text: text.encode("utf-8")),
    st.binary(max_size=4),
    st.lists(st.sampled_from([0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                              0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF]),
             max_size=4).map(bytes),
)
utf8_like = st.lists(utf8_pieces, max_size=6).map(b"".join)

# 16-bit and 32-bit units drawn near the edges that matter, mostly valid.
unit16 = st.one_of(st.integers(0, 0x7F), st.integers(0x80, 0xD7FF), st.integers(0xD800, 0xDFFF),
                   st.sampled_from([0x00FF, 0x0100, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFEFF, 0xFFFF]))
unit32 = st.one_of(st.integers(0, 0xFF), st.integers(0, 0x10FFFF), st.integers(0, 2**32 - 1),
                   st.sampled_from([0xD7FF, 0xD800, 0xDFFF, 0xE000, 0xFEFF, 0xFFFF, 0x10000, 0x10FFFF, 0x110000,
                                    0xFFFEFFFF, 0xFFFFFFFF]))


@st.composite
def utf16_bytes(draw):
    big = draw(st.booleans())
    valid = draw(texts).encode("utf-16-be" if big else "utf-16-le")
    units = draw(st.lists(unit16, max_size=80))
    extra = struct.pack((">" if big else "<") + f"{len(units)}H", *units)
    data = draw(st.sampled_from([valid, extra, valid + extra, extra + valid]))
    return data + draw(st.binary(max_size=1)) if draw(st.integers(0, 9)) == 0 else data


@st.composite
def utf32_bytes(draw):
    big = draw(st.booleans())
    valid = draw(texts).encode("utf-32-be" if big else "utf-32-le")
    units = draw(st.lists(unit32, max_size=40))
    extra = struct.pack((">" if big else "<") + f"{len(units)}I", *units)
    data = draw(st.sampled_from([valid, extra, valid + extra, extra + valid]))
    return data + draw(st.binary(max_size=3)) if draw(st.integers(0, 9)) == 0 else data


MARKS = [b"", b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff", b"\x00\x00\xfe\xff", b"\xff\xfe\x00\x00"]
marked = lambda data: st.sampled_from(MARKS).map(lambda mark: mark + data)  # noqa: E731
any_encoded = st.one_of(utf8_like, utf16_bytes(), utf32_bytes(), st.binary(max_size=80)).flatmap(marked)


# ---------------------------------------------------------------- encoders

@pytest.mark.parametrize("name, text, expected", [
    ("utf8", "", b""), ("utf16", "", b"\xfe\xff"), ("utf16le", "", b""), ("utf16be", "", b""),
    ("utf32", "", b"\x00\x00\xfe\xff"), ("utf32le", "", b""), ("utf32be", "", b""),
    ("us_ascii", "", b""), ("iso_8859_1", "", b""), ("windows_1252", "", b""),
    ("utf16", "A", b"\xfe\xff\x00\x41"), ("utf32", "A", b"\x00\x00\xfe\xff\x00\x00\x00\x41"),
    ("utf16be", "\U0001F600", b"\xd8\x3d\xde\x00"), ("utf16le", "\U0001F600", b"\x3d\xd8\x00\xde"),
    ("utf32be", "\U0001F600", b"\x00\x01\xf6\x00"), ("utf32le", "\U0001F600", b"\x00\xf6\x01\x00"),
    ("utf8", "\u00e9", b"\xc3\xa9"), ("us_ascii", "A~", b"\x41\x7e"),
    ("iso_8859_1", "\u00e9", b"\xe9"), ("iso_8859_1", "\u00ff", b"\xff"),
    ("windows_1252", "\u20ac", b"\x80"), ("windows_1252", "\u00e9", b"\xe9"), ("windows_1252", "\x81", b"\x81"),
])
def test_encoded_bytes(name, text, expected):
    assert encoder(name)(text) == expected


@pytest.mark.parametrize("name, text, message", [
    ("us_ascii", "caf\u00e9", "Character '\u00e9' (U+00E9) is not valid US-ASCII"),
    ("us_ascii", "\u20ac", "Character '\u20ac' (U+20AC) is not valid US-ASCII"),
    ("us_ascii", "0123456789\U0001F600\u00e9", "Character '\U0001F600' (U+1F600) is not valid US-ASCII"),
    ("iso_8859_1", "\u00ff\u0100", "Character '\u0100' (U+0100) is not valid ISO-8859-1"),
    ("iso_8859_1", "\u20ac", "Character '\u20ac' (U+20AC) is not valid ISO-8859-1"),
    ("windows_1252", "\x80", "Failed to encode to Windows-1252"),
    ("windows_1252", "abc\u0100", "Failed to encode to Windows-1252"),
])
def test_unencodable_characters(name, text, message):
    check_value_error(encoder(name), text, message)


@pytest.mark.parametrize("name", ENCODERS)
@SETTINGS
@given(text=texts)
def test_encoders_match_python_codecs(name, text):
    check_against(encoder(name), text, encode_reference(name, text))


@pytest.mark.parametrize("name", ["utf8", "utf16", "utf16le", "utf16be", "utf32", "utf32le", "utf32be"])
@SETTINGS
@given(text=texts)
def test_unicode_forms_round_trip(name, text):
    check_same_str(decoder(name)(encoder(name)(text)), text)


WINDOWS_1252_CHARS = decode_windows_1252_reference(bytes(range(0x80, 0x100)))


@pytest.mark.parametrize("name, alphabet", [
    ("us_ascii", st.characters(max_codepoint=0x7F)),
    ("iso_8859_1", st.characters(max_codepoint=0xFF)),
    ("windows_1252", st.one_of(st.characters(max_codepoint=0x7F), st.sampled_from(WINDOWS_1252_CHARS))),
])
@SETTINGS
@given(data=st.data())
def test_single_byte_sets_round_trip(name, alphabet, data):
    text = data.draw(st.text(alphabet, max_size=40))
    if name == "windows_1252":
        # Bytes that begin like a mark ("\xfe\xff", "\xff\xfe", "\xef\xbb\xbf") are read as one.
        assume(not text.startswith(("\u00fe\u00ff", "\u00ff\u00fe", "\u00ef\u00bb\u00bf")))
    check_same_str(decoder(name)(encoder(name)(text)), text)


def test_every_windows_1252_byte_round_trips():
    every_byte = bytes(range(256))
    text = bitrove.decode_windows_1252(every_byte)
    assert len(text) == 256
    assert bitrove.encode_windows_1252(text) == every_byte


# ---------------------------------------------------------------- decoders

@pytest.mark.parametrize("name, data, expected", [
    ("utf8", b"", ""), ("utf16be", b"", ""), ("utf16le", b"", ""), ("utf32be", b"", ""), ("utf32le", b"", ""),
    ("us_ascii", b"", ""), ("iso_8859_1", b"", ""), ("windows_1252", b"", ""),
    ("utf8", b"\xef\xbb\xbf\x41", "\ufeffA"),
    ("utf16", b"\xff\xfe\x41\x00", "A"), ("utf16", b"\x00\x41", "A"), ("utf16", b"\xfe\xff", ""),
    ("utf16", b"\xff\xfe\xff\xfe", "\ufeff"),
    ("utf16be", b"\xfe\xff\x00\x41", "\ufeffA"), ("utf16be", b"\xd8\x3d\xde\x00", "\U0001F600"),
    ("utf16le", b"\xff\xfe\x41\x00", "\ufeffA"),
    ("utf32", b"\xff\xfe\x00\x00\x41\x00\x00\x00", "A"), ("utf32", b"\x00\x00\xfe\xff", ""),
    ("utf32", b"\x00\x00\x00\x41", "A"), ("utf32be", b"\x00\x00\xfe\xff\x00\x00\x00\x41", "\ufeffA"),
    ("us_ascii", b"\x00\x7f", "\x00\x7f"),
    ("iso_8859_1", b"\xe9", "\u00e9"), ("iso_8859_1", b"\x80", "\x80"),
    ("windows_1252", b"\x80", "\u20ac"), ("windows_1252", b"\x81", "\x81"), ("windows_1252", b"\x9f", "\u0178"),
    ("windows_1252", b"\xff", "\u00ff"),
    ("windows_1252", b"\xef\xbb\xbf\xc3\xa9", "\u00e9"), ("windows_1252", b"\xef\xbb\xbf", ""),
    ("windows_1252", b"\xef\xbb", "\u00ef\u00bb"),
    ("windows_1252", b"\xff\xfe\x41\x00", "A"), ("windows_1252", b"\xfe\xff\x00\x41", "A"),
    ("windows_1252", b"\xff\xfe", ""),
])
def test_decoded_text(name, data, expected):
    check_same_str(decoder(name)(data), expected)


@pytest.mark.parametrize("name, data, message", [
    ("utf8", b"\xff", "Invalid UTF-8 bytes: invalid utf-8 sequence of 1 bytes from index 0"),
    ("utf8", b"\x61\x62\xe2\x82", "Invalid UTF-8 bytes: incomplete utf-8 byte sequence from index 2"),
    ("utf8", b"\xe0\x80", "Invalid UTF-8 bytes: invalid utf-8 sequence of 1 bytes from index 0"),
    ("utf8", b"\xe0\xa0\x41", "Invalid UTF-8 bytes: invalid utf-8 sequence of 2 bytes from index 0"),
    ("utf8", b"\xf0\x90\x80\x41", "Invalid UTF-8 bytes: invalid utf-8 sequence of 3 bytes from index 0"),
    ("utf8", b"\xed\xa0\x80", "Invalid UTF-8 bytes: invalid utf-8 sequence of 1 bytes from index 0"),
    ("utf8", b"\xc0\xaf", "Invalid UTF-8 bytes: invalid utf-8 sequence of 1 bytes from index 0"),
    ("utf8", b"\xf4\x90\x80\x80", "Invalid UTF-8 bytes: invalid utf-8 sequence of 1 bytes from index 0"),
    ("utf8", b"0123456789\xc3\xa9\xf0\x9f", "Invalid UTF-8 bytes: incomplete utf-8 byte sequence from index 12"),
    ("utf16", b"", "UTF-16 requires an even number of bytes with at least 2 bytes"),
    ("utf16", b"\x00", "UTF-16 requires an even number of bytes with at least 2 bytes"),
    ("utf16", b"\xfe\xff\x00", "UTF-16 requires an even number of bytes with at least 2 bytes"),
    ("utf16be", b"\x00", "UTF-16 requires an even number of bytes"),
    ("utf16le", b"\xd8\x00\x00", "UTF-16 requires an even number of bytes"),
    ("utf16be", b"\xd8\x00", "Invalid UTF-16 sequence: invalid utf-16: lone surrogate found"),
    ("utf16be", b"\xdc\x00\x00\x41", "Invalid UTF-16 sequence: invalid utf-16: lone surrogate found"),
    ("utf16", b"\xff\xfe\x3d\xd8\x41\x00", "Invalid UTF-16 sequence: invalid utf-16: lone surrogate found"),
    ("utf32", b"\x00\x00\x00", "UTF-32 requires a multiple of 4 bytes with at least 4 bytes"),
    ("utf32", b"", "UTF-32 requires a multiple of 4 bytes with at least 4 bytes"),
    ("utf32be", b"\x00\x00", "UTF-32 requires a multiple of 4 bytes"),
    ("utf32be", b"\x00\x00\xd8\x00", "Invalid UTF-32 codepoint: 0x0000D800"),
    ("utf32be", b"\x00\x11\x00\x00", "Invalid UTF-32 codepoint: 0x00110000"),
    ("utf32be", b"\xff\xff\xff\xff", "Invalid UTF-32 codepoint: 0xFFFFFFFF"),
    ("utf32le", b"\x00\x00\x11\x00", "Invalid UTF-32 codepoint: 0x00110000"),
    ("utf32", b"\xff\xfe\x00\x00\x00\xdc\x00\x00", "Invalid UTF-32 codepoint: 0x0000DC00"),
    ("us_ascii", b"\x41\x80\xff", "Invalid US-ASCII byte: 0x80 (must be <= 0x7F)"),
    ("us_ascii", b"\xc3\xa9", "Invalid US-ASCII byte: 0xC3 (must be <= 0x7F)"),
    ("us_ascii", b"0123456789\xff", "Invalid US-ASCII byte: 0xFF (must be <= 0x7F)"),
    ("windows_1252", b"\xef\xbb\xbf\xe9", "Failed to decode Windows-1252 bytes"),
    ("windows_1252", b"\xff\xfe\x41", "Failed to decode Windows-1252 bytes"),
    ("windows_1252", b"\xfe\xff\xd8\x00", "Failed to decode Windows-1252 bytes"),
])
def test_malformed_input(name, data, message):
    check_value_error(decoder(name), data, message)


@pytest.mark.parametrize("name", DECODERS)
@settings(max_examples=400, deadline=None)
@given(data=any_encoded)
def test_decoders_match_python_codecs(name, data):
    check_against(decoder(name), data, DECODE_REFERENCES[name](data))


@pytest.mark.parametrize("name", DECODERS)
@SETTINGS
@given(data=st.binary(max_size=12))
def test_decoders_on_short_arbitrary_bytes(name, data):
    # Every prefix as its own object: the end of each buffer is where reads would overrun.
    for end in range(len(data) + 1):
        check_against(decoder(name), data[:end], DECODE_REFERENCES[name](data[:end]))


# ---------------------------------------------------------------- argument conversion

@pytest.mark.parametrize("name", DECODERS)
@pytest.mark.parametrize("argument", [bytearray(b"a"), memoryview(b"a"), "a", None])
def test_decoders_take_only_bytes(name, argument):
    with pytest.raises(TypeError) as info:
        decoder(name)(argument)
    assert str(info.value) == f"argument 'bytes': '{type(argument).__qualname__}' object cannot be cast as 'bytes'"


@pytest.mark.parametrize("name", ENCODERS)
@pytest.mark.parametrize("argument", [b"a", 1, None])
def test_encoders_take_only_str(name, argument):
    with pytest.raises(TypeError) as info:
        encoder(name)(argument)
    assert str(info.value) == f"argument 'text': '{type(argument).__qualname__}' object cannot be cast as 'str'"


@pytest.mark.parametrize("name", ENCODERS)
def test_lone_surrogate_raises_the_interpreters_error(name):
    with pytest.raises(UnicodeEncodeError) as ours:
        encoder(name)("a\ud800")
    with pytest.raises(UnicodeEncodeError) as python:
        "a\ud800".encode("utf-8")
    assert ours.value.args == python.value.args


def test_subclasses_are_accepted():
    class Text(str):
        pass

    class Data(bytes):
        pass

    assert bitrove.encode_utf16be(Text("\u00e9")) == b"\x00\xe9"
    check_same_str(bitrove.decode_utf8(Data(b"\xc3\xa9")), "\u00e9")
