"""Suite-wide settings: property tests are judged on their results, never on time. CI
machines vary and the suite also runs under AddressSanitizer, where generating examples
is several times slower, so hypothesis's deadline and speed health check are off."""

from hypothesis import HealthCheck, settings

settings.register_profile("bitrove", deadline=None, suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("bitrove")


def pack_bits(*fields):
    """Bytes of (value, width) fields written most significant bit first with plain integer arithmetic,
    padded with zero bits to a whole byte (an independent reference for the XTCE tests)."""
    word, width = 0, 0
    for value, bits in fields:
        assert 0 <= value < 1 << bits, (value, bits)
        word, width = (word << bits) | value, width + bits
    pad = -width % 8
    return (word << pad).to_bytes((width + pad) // 8, "big")


def ccsds(apid, body, *, sequence=0, packet_type=0, flags=3, length=None):
    """A CCSDS packet: the primary header (length field from the body unless given) and the body bytes."""
    length = len(body) - 1 if length is None else length
    return pack_bits((0, 3), (packet_type, 1), (0, 1), (apid, 11), (flags, 2), (sequence, 14), (length, 16)) + body


# The DEMOSAT example (examples/demosat.xml) and packet files of random values for the tool tests.
import importlib.util  # noqa: E402
import pathlib  # noqa: E402

import pytest  # noqa: E402

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"
DEMOSAT_XML = EXAMPLES / "demosat.xml"
DEMOSAT_PASS = EXAMPLES / "demosat_pass.bin"


def demosat_packets_module():
    """examples/demosat_packets.py, which builds DEMOSAT packets of random raw values."""
    spec = importlib.util.spec_from_file_location("demosat_packets", EXAMPLES / "demosat_packets.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="session")
def demosat():
    import bitrove_xtce

    return bitrove_xtce.load(DEMOSAT_XML)


@pytest.fixture(scope="session")
def packet_files(demosat, tmp_path_factory):
    """Three files of DEMOSAT packets (random raw values, every container, different sizes)."""
    make = demosat_packets_module().packets
    folder = tmp_path_factory.mktemp("packets")
    paths = []
    for seed, count in ((1, 300), (2, 50), (3, 200)):
        path = folder / f"pass_{seed}.bin"
        path.write_bytes(b"".join(make(demosat, count, seed)))
        paths.append(path)
    return paths
