"""What context calibrators cost packet by packet: a stream whose voltage is calibrated by one of two
polynomials chosen by the packet's range label, and a level calibrated only when its own raw value is
128 or more, beside a plain voltage. The packets' values are checked against read()'s columns before
anything is timed.

    python bench/bench_context_calibrators.py [--packets N]
"""

import argparse
import math
import random

import bitrove_xtce
from timing import best_time

POLY = '<PolynomialCalibrator><Term exponent="0" coefficient="{0}"/><Term exponent="1" coefficient="{1}"/>' \
       '</PolynomialCalibrator>'
TYPES = f"""
  <EnumeratedParameterType name="RANGE_T"><IntegerDataEncoding sizeInBits="8"/><EnumerationList>
    <Enumeration value="0" label="LOW"/><Enumeration value="1" label="HIGH"/></EnumerationList>
  </EnumeratedParameterType>
  <FloatParameterType name="VOLT_T"><IntegerDataEncoding sizeInBits="16">
    <DefaultCalibrator>{POLY.format(0, 0.01)}</DefaultCalibrator><ContextCalibratorList><ContextCalibrator>
      <ContextMatch><Comparison parameterRef="RANGE" value="HIGH"/></ContextMatch>
      <Calibrator>{POLY.format(-5, 0.1)}</Calibrator></ContextCalibrator></ContextCalibratorList>
  </IntegerDataEncoding></FloatParameterType>
  <FloatParameterType name="LEVEL_T"><IntegerDataEncoding sizeInBits="8"><ContextCalibratorList>
    <ContextCalibrator><ContextMatch><Comparison parameterRef="LEVEL" value="128" comparisonOperator="&gt;="
      useCalibratedValue="false"/></ContextMatch><Calibrator>{POLY.format(-256, 1)}</Calibrator>
    </ContextCalibrator></ContextCalibratorList></IntegerDataEncoding></FloatParameterType>
  <FloatParameterType name="PLAIN_T"><IntegerDataEncoding sizeInBits="16">
    <DefaultCalibrator>{POLY.format(0, 0.001)}</DefaultCalibrator></IntegerDataEncoding></FloatParameterType>"""
HEADER = [("VERSION", 3), ("TYPE", 1), ("SEC_HDR_FLG", 1), ("PKT_APID", 11), ("SEQ_FLGS", 2), ("SRC_SEQ_CTR", 14),
          ("PKT_LEN", 16)]
FIELDS = [(name, f"U{bits}") for name, bits in HEADER] + [("RANGE", "RANGE_T"), ("VOLT", "VOLT_T"),
                                                          ("LEVEL", "LEVEL_T"), ("PLAIN", "PLAIN_T")]
UNSIGNED = "".join(f'<IntegerParameterType name="U{n}"><IntegerDataEncoding sizeInBits="{n}"/></IntegerParameterType>'
                   for n in (1, 2, 3, 11, 14, 16))
DOCUMENT = (f'<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="C"><TelemetryMetaData>'
            f'<ParameterTypeSet>{UNSIGNED}{TYPES}</ParameterTypeSet><ParameterSet>'
            + "".join(f'<Parameter name="{n}" parameterTypeRef="{t}"/>' for n, t in FIELDS)
            + '</ParameterSet><ContainerSet><SequenceContainer name="CTX"><EntryList>'
            + "".join(f'<ParameterRefEntry parameterRef="{n}"/>' for n, _ in FIELDS)
            + "</EntryList></SequenceContainer></ContainerSet></TelemetryMetaData></SpaceSystem>").encode()
PACKET = 12        # a CCSDS primary header (APID 2) and the 6 bytes of values


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--packets", type=int, default=100_000)
    args = parser.parse_args()
    rng = random.Random(1)
    header = bytes.fromhex("0802c0000005")      # APID 2, unsegmented, 6 bytes of values
    data = b"".join(header + bytes([rng.randrange(2)]) + rng.randrange(65536).to_bytes(2, "big")
                    + bytes([rng.randrange(256)]) + rng.randrange(65536).to_bytes(2, "big")
                    for _ in range(args.packets))
    definition = bitrove_xtce.load(DOCUMENT)
    columns = definition.read(data)["CTX"]
    for n, packet in enumerate(definition.packets(data[:PACKET * 1000])):
        for name in ("VOLT", "LEVEL", "PLAIN"):
            assert math.isclose(packet.values[name], columns[name][n], rel_tol=1e-12, abs_tol=1e-12), (n, name)

    def every_value():
        for packet in definition.packets(data):
            packet.values

    rows = [
        ("read(raw=True)", best_time(lambda: definition.read(data, raw=True))),
        ("read()", best_time(lambda: definition.read(data))),
        ("packets(), every engineering value", best_time(every_value, 3)),
    ]
    raw_time = rows[0][1]
    print(f"{args.packets:,} packets of {PACKET} bytes")
    print("| workload | packets/s | time / read(raw=True) |")
    print("|---|---:|---:|")
    for name, seconds in rows:
        print(f"| {name} | {args.packets / seconds:,.0f} | {seconds / raw_time:.2f} |")


if __name__ == "__main__":
    main()
