"""DEMOSAT's packets (see demosat.xml): random raw values shaped like a real pass (for tests and
benchmarks), and the short pass recorded in demosat_pass.bin, whose values are easy to check by eye.

    python examples/demosat_packets.py OUT.bin              # writes the recorded pass again
    python examples/demosat_packets.py OUT.bin --count N    # writes N random packets
"""

import argparse
import pathlib
import random
import struct

HERE = pathlib.Path(__file__).resolve().parent
DEFINITION = HERE / "demosat.xml"


def f32(rng, scale):
    """A random float that binary32 holds exactly."""
    return struct.unpack(">f", struct.pack(">f", rng.uniform(-scale, scale)))[0]


def header(sequence, time):
    """Primary and secondary header fields (the APID and length come from the definition)."""
    return {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 1, "SEQ_FLGS": 3, "SRC_SEQ_CTR": sequence % 16384,
            "SHCOARSE": int(time), "SHFINE": int(time % 1 * 65536)}


def housekeeping(rng, sequence, time):
    """Raw values of one HK packet."""
    raw = header(sequence, time)
    raw.update(BUS_VOLTAGE=rng.randrange(2700, 2900), BUS_CURRENT=rng.randrange(4096), MODE=rng.randrange(8),
               HEATER_1=rng.randrange(2), HEATER_2=rng.randrange(2), SPARE_4=0,
               GYRO_X=f32(rng, 0.1), GYRO_Y=f32(rng, 0.1), GYRO_Z=f32(rng, 0.1), SUN_ANGLE=rng.randrange(8192),
               STATUS_BITS=rng.randrange(128), ERROR_COUNT=rng.randrange(4096), FSW_VERSION=b"v2.4.1-r",
               BATTERY_SOC=rng.uniform(20, 100), WHEEL_SPEED=rng.randrange(-(1 << 23), 1 << 23), HK_SPARE=0)
    raw.update({f"TEMP_{i}": rng.randrange(-32768, 32768) for i in range(1, 7)})
    return raw


def science(rng, sequence, time):
    """Raw values of one SCIENCE packet."""
    raw = header(sequence, time)
    raw.update(DETECTOR_ID=rng.randrange(16), INTEGRATION=rng.randrange(4096), SCI_TEMP=rng.randrange(-2000, 2000))
    raw.update({f"COUNTS_{i}": rng.randrange(65536) for i in range(1, 17)})
    return raw


def event(rng, sequence, time):
    """Raw values of one EVENT packet (its data 0 to 40 bytes long)."""
    raw = header(sequence, time)
    data = bytes(rng.randrange(256) for _ in range(rng.randrange(41)))
    raw.update(EVENT_ID=rng.randrange(65536), SEVERITY=rng.randrange(4), EVENT_SPARE=0, EVENT_LEN=len(data),
               EVENT_DATA=data)
    return raw


KINDS = [("HK", housekeeping), ("SCIENCE", science), ("EVENT", event)]


def packets(definition, count, seed=1):
    """`count` packets (bytes) of a pass, built with definition.encode from raw values."""
    rng = random.Random(seed)
    out = []
    for sequence in range(count):
        container, make = rng.choices(KINDS, weights=[5, 4, 1])[0]
        out.append(definition.encode(container, raw=make(rng, sequence, 1_000_000 + sequence * 0.25)))
    return out


def recorded_pass(definition):
    """The packets of demosat_pass.bin: 20 s of a pass in engineering values. Housekeeping every second
    (bus at 28.00 V rising 0.05 V a second, mode SAFE, then STANDBY, then SCIENCE), science from second
    12 on, and three events whose data is ASCII text."""
    out = []
    sequence = 0

    def add(container, second, values):
        nonlocal sequence
        values = {**header(sequence, 1_000_000 + second), **values}
        # Temperatures in whole degrees fall between raw values: the sensor's nearest count is sent.
        out.append(definition.encode(container, values, rounding=True))
        sequence += 1

    for second in range(20):
        mode = "SAFE" if second < 5 else "STANDBY" if second < 10 else "SCIENCE"
        add("HK", second, {"BUS_VOLTAGE": 28.0 + 0.05 * second, "BUS_CURRENT": 1.5, "MODE": mode,
                   "HEATER_1": "ON" if second % 4 < 2 else "OFF", "HEATER_2": "OFF", "SPARE_4": 0,
                   **{f"TEMP_{i}": 20.0 + i for i in range(1, 7)}, "GYRO_X": 0.5, "GYRO_Y": -0.25, "GYRO_Z": 0.0,
                   "SUN_ANGLE": 30.0, "STATUS_BITS": 0, "ERROR_COUNT": 0, "FSW_VERSION": "v2.4.1-r",
                   "BATTERY_SOC": 90.0 - 0.5 * second, "WHEEL_SPEED": 1500, "HK_SPARE": 0})
        if second in (5, 10, 12):
            text = {5: b"MODE STANDBY", 10: b"MODE SCIENCE", 12: b"DETECTOR 3 ON"}[second]
            add("EVENT", second, {"EVENT_ID": 100 + second, "SEVERITY": "INFO", "EVENT_SPARE": 0, "EVENT_DATA": text})
        if second >= 12:
            add("SCIENCE", second, {"DETECTOR_ID": 3, "INTEGRATION": 250, "SCI_TEMP": -10.0,
                            **{f"COUNTS_{i}": 1000 * i + second for i in range(1, 17)}})
    return out


def main():
    import bitrove_xtce

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--count", type=int, help="random packets instead of the recorded pass")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    definition = bitrove_xtce.load(DEFINITION)
    made = recorded_pass(definition) if args.count is None else packets(definition, args.count, args.seed)
    data = b"".join(made)
    pathlib.Path(args.out).write_bytes(data)
    print(f"wrote {len(made)} packets, {len(data)} bytes, to {args.out}")


if __name__ == "__main__":
    main()
