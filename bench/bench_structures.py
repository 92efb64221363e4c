"""Decoding packets of structured values: an attitude aggregate (a quaternion array of four floats, a
calibrated rate aggregate, a mode enumeration) and 64 twelve-bit samples, once as an array of fixed
size (read by the compiled Layout, leaf by leaf) and once as an array whose count the packet gives
(read by the per-packet decoder). read() is checked against packets() before anything is timed.

    python bench/bench_structures.py [--quick] [--packets N]
"""

import argparse
import random
import struct

import bitrove_xtce
from timing import best_time

SAMPLES = 64


def definition_text(counted):
    """The XTCE document; `counted`: the samples array ends at the index the packet's COUNT gives."""
    end = ('<DynamicValue><ParameterInstanceRef parameterRef="COUNT"/><LinearAdjustment intercept="-1"/>'
           '</DynamicValue>') if counted else f"<FixedValue>{SAMPLES - 1}</FixedValue>"
    header = [("VERSION", 3), ("TYPE", 1), ("SEC_HDR_FLG", 1), ("PKT_APID", 11), ("SEQ_FLGS", 2),
              ("SRC_SEQ_CTR", 14), ("PKT_LEN", 16)]
    unsigned = "".join(f'<IntegerParameterType name="U{n}"><IntegerDataEncoding sizeInBits="{n}"/>'
                       f'</IntegerParameterType>' for n in sorted({b for _, b in header} | {8, 12}))
    return f"""<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="BENCH"><TelemetryMetaData>
<ParameterTypeSet>{unsigned}
<FloatParameterType name="F32"><FloatDataEncoding sizeInBits="32"/></FloatParameterType>
<FloatParameterType name="RATE"><IntegerDataEncoding sizeInBits="16" encoding="twosComplement"><DefaultCalibrator>
<PolynomialCalibrator><Term exponent="1" coefficient="0.001"/></PolynomialCalibrator></DefaultCalibrator>
</IntegerDataEncoding></FloatParameterType>
<EnumeratedParameterType name="MODE"><IntegerDataEncoding sizeInBits="8"/><EnumerationList>
<Enumeration value="0" label="SAFE"/><Enumeration value="1" label="FINE"/><Enumeration value="2" label="SLEW"/>
</EnumerationList></EnumeratedParameterType>
<ArrayParameterType name="QUAT" arrayTypeRef="F32"><DimensionList><Dimension><StartingIndex><FixedValue>0</FixedValue>
</StartingIndex><EndingIndex><FixedValue>3</FixedValue></EndingIndex></Dimension></DimensionList></ArrayParameterType>
<AggregateParameterType name="RATES"><MemberList><Member name="x" typeRef="RATE"/><Member name="y" typeRef="RATE"/>
<Member name="z" typeRef="RATE"/></MemberList></AggregateParameterType>
<AggregateParameterType name="ATTITUDE"><MemberList><Member name="q" typeRef="QUAT"/><Member name="rate" typeRef="RATES"/>
<Member name="mode" typeRef="MODE"/></MemberList></AggregateParameterType>
<ArrayParameterType name="SAMPLES" arrayTypeRef="U12"><DimensionList><Dimension><StartingIndex><FixedValue>0</FixedValue>
</StartingIndex><EndingIndex>{end}</EndingIndex></Dimension></DimensionList></ArrayParameterType>
</ParameterTypeSet><ParameterSet>
{"".join(f'<Parameter name="{name}" parameterTypeRef="U{bits}"/>' for name, bits in header)}
<Parameter name="ATT" parameterTypeRef="ATTITUDE"/><Parameter name="COUNT" parameterTypeRef="U8"/>
<Parameter name="SAMPLE" parameterTypeRef="SAMPLES"/></ParameterSet><ContainerSet>
<SequenceContainer name="Packet"><EntryList>
{"".join(f'<ParameterRefEntry parameterRef="{name}"/>' for name, _ in header)}
<ParameterRefEntry parameterRef="ATT"/><ParameterRefEntry parameterRef="COUNT"/><ParameterRefEntry parameterRef="SAMPLE"/>
</EntryList></SequenceContainer></ContainerSet></TelemetryMetaData></SpaceSystem>""".encode()


def stream(count, seed=7):
    """`count` packets of random values (every one with all 64 samples)."""
    rng = random.Random(seed)
    body_bytes = 16 + 6 + 1 + 1 + SAMPLES * 12 // 8
    packets = []
    for n in range(count):
        quaternion = struct.pack(">4f", *(rng.uniform(-1, 1) for _ in range(4)))
        rates = struct.pack(">3h", *(rng.randrange(-30000, 30000) for _ in range(3)))
        samples = 0
        for _ in range(SAMPLES):
            samples = (samples << 12) | rng.randrange(4096)
        body = quaternion + rates + bytes([rng.randrange(3), SAMPLES]) + samples.to_bytes(SAMPLES * 12 // 8, "big")
        header = struct.pack(">HHH", 0x0800 | 42, 0xC000 | (n & 0x3FFF), body_bytes - 1)
        packets.append(header + body)
    return b"".join(packets)


def check(definition, data):
    """read() gives the values packets() gives, column by column."""
    packets = list(definition.packets(data))
    columns = definition.read(data)["Packet"]
    assert columns["SAMPLE"].tolist() == [p.values["SAMPLE"] for p in packets]
    assert columns["ATT.q"].tolist() == [p.values["ATT"]["q"] for p in packets]
    assert columns["ATT.rate.y"].tolist() == [p.values["ATT"]["rate"]["y"] for p in packets]
    assert list(columns["ATT.mode"]) == [p.values["ATT"]["mode"] for p in packets]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a small stream and one repeat (smoke run)")
    parser.add_argument("--packets", type=int, default=20000)
    args = parser.parse_args()
    count, repeats = (300, 1) if args.quick else (args.packets, 5)
    data = stream(count)
    print(f"{count} packets of {len(data) // count} bytes: an attitude aggregate and {SAMPLES} 12-bit samples")
    print()
    print("| array of samples        | implementation                  | packets/s   | us/packet |")
    print("|-------------------------|---------------------------------|------------:|----------:|")
    for counted, label in ((False, "fixed size (Layout)"), (True, "counted (per packet)")):
        definition = bitrove_xtce.load(definition_text(counted))
        check(definition, data[: len(data) // count * min(count, 200)])
        for implementation, function in (
                ("bitrove_xtce read()", lambda: definition.read(data)),
                ("bitrove_xtce read(raw=True)", lambda: definition.read(data, raw=True)),
                ("bitrove_xtce packets()", lambda: [p.raw for p in definition.packets(data)]),
                ("bitrove_xtce packets() + values", lambda: [p.values for p in definition.packets(data)])):
            seconds = best_time(function, repeats)
            print(f"| {label:<23} | {implementation:<31} | {count / seconds:>11,.0f} | {seconds / count * 1e6:>9.2f} |")


if __name__ == "__main__":
    main()
