# Type-checked by the test suite (not run): every function of bitrove, used as documented.
from typing import TYPE_CHECKING

import bitrove

if TYPE_CHECKING:
    from bitrove import PackItem, RecipeItem

item: "PackItem" = {"name": "a", "encoding": "unsigned", "bits": 8, "byte_order": "big",
                    "reverse_bits": False, "value": 1}
placed: "PackItem" = {"name": "b", "encoding": "utf8", "bits": 16, "byte_order": "big",
                      "reverse_bits": False, "value": "hi", "offset_bits": 8}
read: "RecipeItem" = {"name": "a", "encoding": "unsigned", "bits": 8, "byte_order": "big", "reverse_bits": False}

packet: bytes = bitrove.pack_parameters([item, placed])
values: dict[str, int | float | str] = bitrove.unpack_parameters(packet, 0, [read])

i: int
i = bitrove.encode_ones_complement(-1, 8) + bitrove.encode_twos_complement(-1, 8) + bitrove.encode_sign_magnitude(-1, 8)
i = bitrove.decode_ones_complement(1, 8) + bitrove.decode_twos_complement(1, 8) + bitrove.decode_sign_magnitude(1, 8)
i = bitrove.encode_packed_bcd(12, 8) + bitrove.encode_unpacked_bcd(12, 16, signed=True)
i = bitrove.decode_packed_bcd(0x12, 8) + bitrove.decode_unpacked_bcd(0x0102, 16, False)
i = bitrove.encode_ieee754_f16(1.0) + bitrove.encode_ieee754_f32(1) + bitrove.encode_ieee754_f64(1.0)

f: float
f = bitrove.decode_ieee754_f16(0x3C00) + bitrove.decode_ieee754_f32(0) + bitrove.decode_ieee754_f64(0)
f = bitrove.decode_ieee754_f128(0x3FFF << 112)

s: str
s = bitrove.decode_utf8(b"") + bitrove.decode_utf16(b"\xfe\xff") + bitrove.decode_utf16le(b"") + bitrove.decode_utf16be(b"")
s = bitrove.decode_utf32(b"\x00\x00\xfe\xff") + bitrove.decode_utf32le(b"") + bitrove.decode_utf32be(b"")
s = bitrove.decode_us_ascii(b"a") + bitrove.decode_iso_8859_1(b"a") + bitrove.decode_windows_1252(b"a")

b: bytes
b = bitrove.encode_utf8("a") + bitrove.encode_utf16("a") + bitrove.encode_utf16le("a") + bitrove.encode_utf16be("a")
b = bitrove.encode_utf32("a") + bitrove.encode_utf32le("a") + bitrove.encode_utf32be("a")
b = bitrove.encode_us_ascii("a") + bitrove.encode_iso_8859_1("a") + bitrove.encode_windows_1252("a")


def refused() -> None:
    for encode in (bitrove.encode_ieee754_f128, bitrove.encode_ieee754_1985_f32, bitrove.encode_ieee754_1985_f64,
                   bitrove.encode_ieee754_1985_f80, bitrove.encode_mil_std_1750a_f32, bitrove.encode_mil_std_1750a_f48,
                   bitrove.encode_dec_f32, bitrove.encode_dec_f64, bitrove.encode_ibm_f32, bitrove.encode_ibm_f64,
                   bitrove.encode_ti_f32, bitrove.encode_ti_f40):
        encode(1.0)
    for decode in (bitrove.decode_ieee754_1985_f32, bitrove.decode_ieee754_1985_f64, bitrove.decode_ieee754_1985_f80,
                   bitrove.decode_mil_std_1750a_f32, bitrove.decode_mil_std_1750a_f48, bitrove.decode_dec_f32,
                   bitrove.decode_dec_f64, bitrove.decode_ibm_f32, bitrove.decode_ibm_f64, bitrove.decode_ti_f32,
                   bitrove.decode_ti_f40):
        decode(0)
