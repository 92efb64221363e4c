"""Loading long container chains: a chain of BaseContainers and a chain of nested ContainerRefEntries,
timed from the XML bytes to the first decoded packet (load, compile, decode), each the best of three.

    python bench/bench_xtce_load.py [--quick]
"""

import argparse
import math
import time

import bitrove_xtce


def header():
    """The CCSDS primary header's types, parameters and abstract container."""
    fields = [("VERSION", 3), ("TYPE", 1), ("SEC_HDR_FLG", 1), ("PKT_APID", 11), ("SEQ_FLGS", 2),
              ("SRC_SEQ_CTR", 14), ("PKT_LEN", 16)]
    types = "".join(f'<IntegerParameterType name="U{n}"><IntegerDataEncoding sizeInBits="{n}"/></IntegerParameterType>'
                    for n in sorted({bits for _, bits in fields}))
    parameters = "".join(f'<Parameter name="{name}" parameterTypeRef="U{bits}"/>' for name, bits in fields)
    entries = "".join(f'<ParameterRefEntry parameterRef="{name}"/>' for name, _ in fields)
    return types, parameters + '<Parameter name="X" parameterTypeRef="U16"/>', \
        f'<SequenceContainer name="CCSDSPacket" abstract="true"><EntryList>{entries}</EntryList></SequenceContainer>'


def document(count, nesting):
    """The XML of a chain of `count` containers ("base" or "ref") ending with parameter X."""
    types, parameters, root = header()
    criteria = '<RestrictionCriteria><Comparison parameterRef="PKT_APID" value="5"/></RestrictionCriteria>'
    if nesting == "base":
        chain = "".join(f'<SequenceContainer name="C{i}"><EntryList>'
                        + ('<ParameterRefEntry parameterRef="X"/>' if i == count - 1 else "")
                        + f'</EntryList><BaseContainer containerRef="{"CCSDSPacket" if i == 0 else f"C{i - 1}"}">'
                        + (criteria if i == 0 else "") + "</BaseContainer></SequenceContainer>" for i in range(count))
    else:
        chain = "".join(f'<SequenceContainer name="R{i}"><EntryList>'
                        + (f'<ContainerRefEntry containerRef="R{i + 1}"/>' if i < count - 1
                           else '<ParameterRefEntry parameterRef="X"/>')
                        + "</EntryList></SequenceContainer>" for i in range(count))
        chain += (f'<SequenceContainer name="HK"><EntryList><ContainerRefEntry containerRef="R0"/></EntryList>'
                  f'<BaseContainer containerRef="CCSDSPacket">{criteria}</BaseContainer></SequenceContainer>')
    return (f'<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="BENCH"><TelemetryMetaData>'
            f'<ParameterTypeSet>{types}</ParameterTypeSet><ParameterSet>{parameters}</ParameterSet>'
            f'<ContainerSet>{root}{chain}</ContainerSet></TelemetryMetaData></SpaceSystem>').encode()


PACKET = bytes([0x08, 0x05, 0xC0, 0x00, 0x00, 0x01, 0xBE, 0xEF])    # APID 5, X = 0xBEEF


def first_packet(xml):
    packet = next(iter(bitrove_xtce.load(xml).packets(PACKET)))
    assert packet.values["X"] == 0xBEEF, packet
    return packet


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="short chains, one run each")
    options = parser.parse_args()
    repeats = 1 if options.quick else 3
    print("| chain | containers | XML | load to first packet |")
    print("|---|---:|---:|---:|")
    for nesting, count in (("base", 20000), ("ref", 2000), ("ref", 20000)):
        count = count // 10 if options.quick else count
        xml = document(count, nesting)
        best = math.inf
        for _ in range(repeats):
            start = time.perf_counter()
            first_packet(xml)
            best = min(best, time.perf_counter() - start)
        label = "BaseContainer" if nesting == "base" else "ContainerRefEntry"
        print(f"| {label} | {count:,} | {len(xml) / 1e6:.1f} MB | {best:.2f} s |")


if __name__ == "__main__":
    main()
