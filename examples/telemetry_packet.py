"""Pack a CCSDS-style telemetry packet from a recipe, print it, and read it back.

The primary header is bit-packed (3, 1, 1, 11, 2, 14 and 16 bits); the payload mixes
two's complement, IEEE 754, packed BCD and US-ASCII fields.
"""

import bitrove


def field(name, encoding, bits, value, **extra):
    item = {"name": name, "encoding": encoding, "bits": bits,
            "byte_order": "big", "reverse_bits": False, "value": value}
    item.update(extra)
    return item


payload = [
    field("board_temp", "twos_complement", 16, -1250),      # centi-degrees C
    field("bus_voltage", "ieee754", 32, 28.125),
    field("mode", "packed_bcd", 8, 42),
    field("tag", "us-ascii", 64, "SAFEHOLD"),
]
payload_bytes = sum(item["bits"] for item in payload) // 8

header = [
    field("version", "unsigned", 3, 0),
    field("type", "unsigned", 1, 0),                         # telemetry
    field("secondary_header", "unsigned", 1, 0),
    field("apid", "unsigned", 11, 0x1AB),
    field("sequence_flags", "unsigned", 2, 0b11),            # unsegmented
    field("sequence_count", "unsigned", 14, 1234),
    field("data_length", "unsigned", 16, payload_bytes - 1),
]

packet = bitrove.pack_parameters(header + payload)
print("packet:", packet.hex(" ").upper())

# The reader takes each field from whole bytes, so read the header as its three 16-bit
# words and split them with plain integer arithmetic; the payload fields are byte-aligned.
words = bitrove.unpack_parameters(packet, 0, [
    {"name": f"word{i}", "encoding": "unsigned", "bits": 16, "byte_order": "big", "reverse_bits": False}
    for i in range(3)
])
print("apid:", hex(words["word0"] & 0x7FF), "sequence count:", words["word1"] & 0x3FFF,
      "data length:", words["word2"])

reader_names = {"ieee754": "ieee754_f32", "us-ascii": "us_ascii"}
read_recipe = [dict(item, encoding=reader_names.get(item["encoding"], item["encoding"])) for item in payload]
values = bitrove.unpack_parameters(packet, 48, read_recipe)
print("payload:", values)
assert values == {item["name"]: item["value"] for item in payload}
