"""What times cost: a stream of packets holding a CCSDS time code (a 32-bit TAI count of seconds and a
16-bit count of 2^-16 s after it) and a calibrated voltage, read as raw values, as engineering
values (datetime64[ns] columns, leap seconds applied), and packet by packet (UTC datetimes). The
columns are checked against the packets' values before anything is timed.

    python bench/bench_times.py [--packets N]
"""

import argparse
import random
import warnings

import bitrove_xtce
from timing import best_time

TYPES = """
  <AbsoluteTimeParameterType name="COARSE_T"><Encoding><IntegerDataEncoding sizeInBits="32"/></Encoding>
    <ReferenceTime><Epoch>TAI</Epoch></ReferenceTime></AbsoluteTimeParameterType>
  <AbsoluteTimeParameterType name="FINE_T"><Encoding scale="0.0000152587890625">
    <IntegerDataEncoding sizeInBits="16"/></Encoding>
    <ReferenceTime><OffsetFrom parameterRef="COARSE"/></ReferenceTime></AbsoluteTimeParameterType>
  <FloatParameterType name="VOLT_T"><UnitSet><Unit>V</Unit></UnitSet><IntegerDataEncoding sizeInBits="16">
    <DefaultCalibrator><PolynomialCalibrator><Term exponent="1" coefficient="0.01"/></PolynomialCalibrator>
    </DefaultCalibrator></IntegerDataEncoding></FloatParameterType>"""
HEADER = [("VERSION", 3), ("TYPE", 1), ("SEC_HDR_FLG", 1), ("PKT_APID", 11), ("SEQ_FLGS", 2), ("SRC_SEQ_CTR", 14),
          ("PKT_LEN", 16)]
FIELDS = [(name, f"U{bits}") for name, bits in HEADER] + [("COARSE", "COARSE_T"), ("FINE", "FINE_T"),
                                                          ("VOLT", "VOLT_T")]
UNSIGNED = "".join(f'<IntegerParameterType name="U{n}"><IntegerDataEncoding sizeInBits="{n}"/></IntegerParameterType>'
                   for n in (1, 2, 3, 11, 14, 16))
DOCUMENT = (f'<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="T"><TelemetryMetaData>'
            f'<ParameterTypeSet>{UNSIGNED}{TYPES}</ParameterTypeSet><ParameterSet>'
            + "".join(f'<Parameter name="{n}" parameterTypeRef="{t}"/>' for n, t in FIELDS)
            + '</ParameterSet><ContainerSet><SequenceContainer name="TIMED"><EntryList>'
            + "".join(f'<ParameterRefEntry parameterRef="{n}"/>' for n, _ in FIELDS)
            + "</EntryList></SequenceContainer></ContainerSet></TelemetryMetaData></SpaceSystem>").encode()
PACKET = 14        # a CCSDS primary header (APID 1) and the 8 bytes of values


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--packets", type=int, default=200_000)
    args = parser.parse_args()
    rng = random.Random(1)
    start = 1_861_920_000          # about a minute before the leap second at the end of 2016
    header = bytes.fromhex("0801c0000007")      # APID 1, unsegmented, 8 bytes of values
    data = b"".join(header + (start + n // 4).to_bytes(4, "big") + rng.randrange(65536).to_bytes(2, "big")
                    + rng.randrange(65536).to_bytes(2, "big") for n in range(args.packets))
    definition = bitrove_xtce.load(DOCUMENT)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        columns = definition.read(data)["TIMED"]
        sample = list(definition.packets(data[:PACKET * 1000]))
    for n, packet in enumerate(sample):          # the columns hold the packets' times, to the microsecond
        assert columns["FINE"][n].astype("M8[us]").item() == packet.values["FINE"].replace(tzinfo=None)

    def every_value():
        for packet in definition.packets(data):
            packet.values

    rows = [
        ("read(raw=True)", best_time(lambda: definition.read(data, raw=True))),
        ("read() (datetime64[ns] times, float64 volts)", best_time(lambda: definition.read(data))),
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
