"""The whole job on a small recorded pass: load DEMOSAT's XTCE definition, iterate the packets of
examples/demosat_pass.bin, read the same stream into columns, and build a packet.

    python examples/xtce_pass.py [STREAM]
"""

import pathlib
import sys

import bitrove_xtce

HERE = pathlib.Path(__file__).resolve().parent


def main():
    stream = sys.argv[1] if len(sys.argv) > 1 else HERE / "demosat_pass.bin"
    definition = bitrove_xtce.load(HERE / "demosat.xml")
    print(definition)

    # Packet by packet: the container each packet matched, raw and engineering values.
    counts = {}
    for packet in definition.packets(stream):
        counts[packet.container] = counts.get(packet.container, 0) + 1
        if packet.container == "HK" and packet.raw["SHCOARSE"] in (1_000_000, 1_000_010):
            v = packet.values
            print(f"HK #{packet.index} t={v['SHCOARSE']}: bus {v['BUS_VOLTAGE']:.2f} V, mode {v['MODE']}, "
                  f"heater 1 {v['HEATER_1']}, TEMP_1 {v['TEMP_1']:.1f} degC, battery {v['BATTERY_SOC']:.1f} %, "
                  f"software {v['FSW_VERSION']}")
        if packet.container == "EVENT":
            print(f"EVENT #{packet.index} id {packet.values['EVENT_ID']} {packet.values['SEVERITY']}: "
                  f"{packet.values['EVENT_DATA'].decode('ascii')}")
    print("packets by container:", counts)

    # The whole stream as columns, one per parameter, per container.
    columns = definition.read(stream)
    hk = columns["HK"]
    print(f"HK bus voltage, first and last: {hk['BUS_VOLTAGE'][0]:.2f} V, {hk['BUS_VOLTAGE'][-1]:.2f} V")
    print("SCIENCE COUNTS_2:", [int(count) for count in columns["SCIENCE"]["COUNTS_2"]])

    # A packet built from engineering values; the APID and packet length come from the definition.
    packet = definition.encode("EVENT", {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 1, "SEQ_FLGS": 3,
                                         "SRC_SEQ_CTR": 42, "SHCOARSE": 1_000_020, "SHFINE": 0, "EVENT_ID": 200,
                                         "SEVERITY": "WARNING", "EVENT_SPARE": 0, "EVENT_DATA": b"LOW SOC"})
    print("encoded EVENT:", packet.hex(" "))


if __name__ == "__main__":
    main()
