"""A stream shaped like JPSS-1's geolocation packets (APID 11, 71 bytes each): a CCSDS header, a
day/millisecond/microsecond time, two more times, GPS position and velocity and an attitude quaternion as
IEEE floats, and one status byte. Written here from that shape; random values, one packet per second."""

import random
import struct

FLOATS = ["ADGPSPOSX", "ADGPSPOSY", "ADGPSPOSZ", "ADGPSVELX", "ADGPSVELY", "ADGPSVELZ"]
QUATERNION = ["ADCFAQ1", "ADCFAQ2", "ADCFAQ3", "ADCFAQ4"]
HEADER = [("VERSION", 3), ("TYPE", 1), ("SEC_HDR_FLG", 1), ("PKT_APID", 11), ("SEQ_FLGS", 2), ("SRC_SEQ_CTR", 14),
          ("PKT_LEN", 16)]
BODY = ([("DOY", 16), ("MSEC", 32), ("USEC", 16), ("ADAET1DAY", 16), ("ADAET1MS", 32), ("ADAET1US", 16)]
        + [(name, "f32") for name in FLOATS]
        + [("ADAET2DAY", 16), ("ADAET2MS", 32), ("ADAET2US", 16)]
        + [(name, "f32") for name in QUATERNION] + [("ADSTATE", 8)])


def _parameter_type(name, size):
    if size == "f32":
        return (f'<xtce:FloatParameterType name="{name}_Type"><xtce:FloatDataEncoding sizeInBits="32" '
                f'encoding="IEEE754_1985"/></xtce:FloatParameterType>')
    return (f'<xtce:IntegerParameterType name="{name}_Type" signed="false"><xtce:IntegerDataEncoding '
            f'sizeInBits="{size}" encoding="unsigned"/></xtce:IntegerParameterType>')


def definition():
    """The XTCE document (bytes)."""
    fields = HEADER + BODY
    types = "".join(_parameter_type(name, size) for name, size in fields)
    parameters = "".join(f'<xtce:Parameter name="{name}" parameterTypeRef="{name}_Type"/>' for name, _ in fields)
    header = "".join(f'<xtce:ParameterRefEntry parameterRef="{name}"/>' for name, _ in HEADER)
    body = "".join(f'<xtce:ParameterRefEntry parameterRef="{name}"/>' for name, _ in BODY)
    return (f'<?xml version="1.0" encoding="UTF-8"?><xtce:SpaceSystem xmlns:xtce="http://www.omg.org/space/xtce" '
            f'name="JPSS1LIKE"><xtce:TelemetryMetaData><xtce:ParameterTypeSet>{types}</xtce:ParameterTypeSet>'
            f'<xtce:ParameterSet>{parameters}</xtce:ParameterSet><xtce:ContainerSet>'
            f'<xtce:SequenceContainer name="CCSDSPacket" abstract="true"><xtce:EntryList>{header}</xtce:EntryList>'
            f'</xtce:SequenceContainer><xtce:SequenceContainer name="J01_G011_LZ"><xtce:EntryList>{body}'
            f'</xtce:EntryList><xtce:BaseContainer containerRef="CCSDSPacket"><xtce:RestrictionCriteria>'
            f'<xtce:Comparison parameterRef="PKT_APID" value="11" useCalibratedValue="false"/>'
            f'</xtce:RestrictionCriteria></xtce:BaseContainer></xtce:SequenceContainer></xtce:ContainerSet>'
            f'</xtce:TelemetryMetaData></xtce:SpaceSystem>').encode()


def _f32(rng, scale):
    return struct.unpack(">f", struct.pack(">f", rng.uniform(-scale, scale)))[0]


def packets(loaded, count, seed=1):
    """`count` packets (bytes) of the loaded definition, one second apart."""
    rng = random.Random(seed)
    out = []
    for i in range(count):
        ms = 3_600_000 + i * 1000
        raw = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 1, "SEQ_FLGS": 3, "SRC_SEQ_CTR": i % 16384,
               "DOY": 21_283, "MSEC": ms, "USEC": rng.randrange(1000), "ADAET1DAY": 21_283, "ADAET1MS": ms - 200,
               "ADAET1US": rng.randrange(1000), "ADAET2DAY": 21_283, "ADAET2MS": ms - 100,
               "ADAET2US": rng.randrange(1000), "ADSTATE": rng.randrange(4)}
        raw.update({name: _f32(rng, 7.0e6 if "POS" in name else 7.5e3) for name in FLOATS})
        raw.update({name: _f32(rng, 1.0) for name in QUATERNION})
        out.append(loaded.encode("J01_G011_LZ", raw=raw))
    return out
