# Type-checked by the test suite: each marked line must be reported.
import bitrove

bitrove.decode_utf8("not bytes")  # error: str is not bytes
bitrove.encode_twos_complement(1.5, 8)  # error: float is not int
missing_value: bitrove.PackItem = {"name": "a", "encoding": "unsigned", "bits": 8,  # error: no "value"
                                   "byte_order": "big", "reverse_bits": False}
