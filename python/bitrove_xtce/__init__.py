"""bitrove_xtce: from a mission's XTCE definition and recorded packet streams to exact values.

Bit-exact compiled layouts over whole packet files, the float formats that ``bitrove``
refuses (MIL-STD-1750A, IBM, DEC, TI), and XTCE definitions on top of them.
"""

from bitrove_xtce._native import (
    Layout,
    decode_dec_f32,
    decode_dec_f64,
    decode_dec_g_f64,
    decode_ibm_f32,
    decode_ibm_f64,
    decode_mil_std_1750a_f32,
    decode_mil_std_1750a_f48,
    decode_ti_f32,
    decode_ti_f40,
    encode_dec_f32,
    encode_dec_f64,
    encode_dec_g_f64,
    encode_ibm_f32,
    encode_ibm_f64,
    encode_mil_std_1750a_f32,
    encode_mil_std_1750a_f48,
    encode_ti_f32,
    encode_ti_f40,
)
from bitrove_xtce.definition import Definition, load
from bitrove_xtce.decoding.packet import Packet
from bitrove_xtce.decoding.summary import Problems, ReadSummary, ReadWarning, Where
from bitrove_xtce.model.leap_seconds import LeapSecondsExpiredWarning
from bitrove_xtce.model.problems import (PacketError, PacketWarning, XtceDefinitionError, XtceDefinitionWarning,
                                         XtceEncodeError)

__all__ = [
    # XTCE definitions and packet streams
    "Definition", "Packet", "PacketError", "PacketWarning", "XtceDefinitionError", "XtceDefinitionWarning",
    "XtceEncodeError", "load", "LeapSecondsExpiredWarning",
    # what a read met
    "Problems", "ReadSummary", "ReadWarning", "Where",
    # compiled layouts and the float formats
    "Layout",
    "decode_dec_f32", "decode_dec_f64", "decode_dec_g_f64", "decode_ibm_f32", "decode_ibm_f64",
    "decode_mil_std_1750a_f32", "decode_mil_std_1750a_f48", "decode_ti_f32", "decode_ti_f40",
    "encode_dec_f32", "encode_dec_f64", "encode_dec_g_f64", "encode_ibm_f32", "encode_ibm_f64",
    "encode_mil_std_1750a_f32", "encode_mil_std_1750a_f48", "encode_ti_f32", "encode_ti_f40",
]
