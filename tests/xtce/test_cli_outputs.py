"""The files decode writes: names no two containers share, existing files kept unless --overwrite, a
progress bar while writing, JSON Lines exactly as json.dumps writes each row, and work linear in the stream
however many packets are reported."""

import json
import math
import os
import select
import struct
import subprocess
import sys

import pytest
from hypothesis import given, strategies as st

from conftest import DEMOSAT_PASS, DEMOSAT_XML, ccsds, cli, one_container_xtce

numpy = pytest.importorskip("numpy")


def derived(name, apid):
    return (f'<SequenceContainer name="{name}"><EntryList><ParameterRefEntry parameterRef="A"/></EntryList>'
            f'<BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria><Comparison parameterRef="PKT_APID" '
            f'value="{apid}"/></RestrictionCriteria></BaseContainer></SequenceContainer>')


# Container names that a file system would merge (by case), that look like an escape or a path, and a
# name that two SpaceSystems share (each known by its full path).
LOOKALIKES = ["HK", "hk", "Hk", "a.b", "a_b", "a%2Eb", ".x", "TEST.P.SUB", "/TEST/P/SUB", "/TEST/Q/SUB"]
NESTED = "".join(f'<SpaceSystem name="{s}"><TelemetryMetaData><ContainerSet>{{{s}}}</ContainerSet>'
                 f'</TelemetryMetaData></SpaceSystem>' for s in "PQ")


@pytest.fixture
def lookalikes(tmp_path):
    """A definition whose containers have the LOOKALIKES names (APIDs 1, 2, ...), and a stream with one
    packet of each, A holding the APID."""
    xml = tmp_path / "look.xml"
    plain = "".join(derived(n, i + 1) for i, n in enumerate(LOOKALIKES) if not n.startswith("/"))
    nested = NESTED.format(P=derived("SUB", len(LOOKALIKES) - 1), Q=derived("SUB", len(LOOKALIKES)))
    xml.write_bytes(one_container_xtce("", [("A", "U8")], plain).replace(
        b"</TelemetryMetaData></SpaceSystem>", b"</TelemetryMetaData>" + nested.encode() + b"</SpaceSystem>"))
    stream = tmp_path / "look.bin"
    stream.write_bytes(b"".join(ccsds(i + 1, bytes([i + 1, i + 1])) for i in range(len(LOOKALIKES))))
    return xml, stream


def test_lookalike_containers_get_files_of_their_own(tmp_path, lookalikes):
    xml, stream = lookalikes
    out = tmp_path / "out"
    done = cli("decode", xml, stream, "--output", out, "--format", "jsonl")
    assert done.returncode == 0, done.stderr
    files = os.listdir(out)
    assert len(files) == len(LOOKALIKES) and len({f.lower() for f in files}) == len(files)
    assert {"TEST.P.SUB.jsonl", "TEST.Q.SUB.jsonl", "TEST%2EP%2ESUB.jsonl", "%2Ex.jsonl"} <= set(files)
    for apid, name in enumerate(LOOKALIKES, 1):
        line = next(line for line in done.stdout.splitlines() if line.startswith(f"{name}: "))
        path = line.split(" -> ")[1]
        assert os.path.dirname(path) == str(out)
        assert [json.loads(row)["A"] for row in open(path)] == [apid]           # its own packet, nobody else's


@given(st.lists(st.text(min_size=1, max_size=6), min_size=1, max_size=8, unique=True))
def test_table_names_are_distinct_even_without_letter_case(names):
    from bitrove_xtce.tools.output_names import table_names

    files = table_names(names, ".csv")
    assert len({f.lower() for f in files.values()}) == len(names)
    for file in files.values():
        assert "/" not in file and "\0" not in file and not file.startswith(".")
        assert file.isascii()


def test_existing_tables_are_kept_unless_overwrite(tmp_path):
    out = tmp_path / "out"
    first = cli("decode", DEMOSAT_XML, DEMOSAT_PASS, "--output", out)
    assert first.returncode == 0
    before = {name: (out / name).read_bytes() for name in os.listdir(out)}
    again = cli("decode", DEMOSAT_XML, DEMOSAT_PASS, "--output", out, "--container", "HK")
    assert again.returncode == 4
    assert again.stderr == f"bitrove-xtce: error: {out / 'HK.csv'} exists already (--overwrite replaces it)\n"
    assert {name: (out / name).read_bytes() for name in os.listdir(out)} == before
    # with --overwrite, a container with no packets this time loses its old table; one not kept keeps it
    only_hk = tmp_path / "hk.bin"
    only_hk.write_bytes(b"".join(p.data for p in __import__("bitrove_xtce").load(DEMOSAT_XML).packets(DEMOSAT_PASS)
                                 if p.container == "HK"))
    (out / "HK.csv").write_text("stale")
    (out / "SCIENCE.csv").write_text("stale")
    replaced = cli("decode", DEMOSAT_XML, only_hk, "--output", out, "--overwrite", "--container", "HK",
                   "--container", "SCIENCE")
    assert replaced.returncode == 0, replaced.stderr
    assert sorted(os.listdir(out)) == ["EVENT.csv", "HK.csv"]
    assert (out / "HK.csv").read_bytes() == before["HK.csv"] and (out / "EVENT.csv").read_bytes() == before["EVENT.csv"]
    assert f"removed {out / 'SCIENCE.csv'}: SCIENCE has no packets this time" in replaced.stdout


def test_plot_keeps_an_existing_picture_unless_overwrite(tmp_path):
    picture = tmp_path / "p.png"
    picture.write_bytes(b"mine")
    done = cli("plot", DEMOSAT_XML, DEMOSAT_PASS, "MODE", "--output", picture)
    assert (done.returncode, done.stderr) == (4, f"bitrove-xtce: error: {picture} exists already "
                                                 "(--overwrite replaces it)\n")
    assert picture.read_bytes() == b"mine"


def terminal_run(command):
    """Run `command` with standard error on a pseudo-terminal 80 columns wide; (process, what it showed)."""
    pty = pytest.importorskip("pty")
    termios, fcntl = pytest.importorskip("termios"), pytest.importorskip("fcntl")
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=follower, timeout=120)
    seen = b""
    while select.select([leader], [], [], 0)[0]:
        seen += os.read(leader, 1 << 16)
    os.close(follower)
    os.close(leader)
    return done, seen


@pytest.mark.parametrize("fmt", ["csv", "jsonl"])
def test_progress_bar_while_writing_on_a_terminal(tmp_path, fmt):
    pytest.importorskip("tqdm")
    command = [sys.executable, "-m", "bitrove_xtce", "decode", str(DEMOSAT_XML), str(DEMOSAT_PASS),
               "--output", str(tmp_path), "--format", fmt]
    done, seen = terminal_run(command)
    assert done.returncode == 0
    assert b"writing:" in seen and b"/31.0 [" in seen and b"rows/s" in seen, seen     # a bar of the 31 rows


FLOATS = st.floats(allow_nan=True, allow_infinity=True)
CELLS = st.one_of(st.none(), st.booleans(), st.integers(-2**70, 2**70), FLOATS, st.text(max_size=5),
                  st.binary(max_size=4))


@given(st.data())
def test_json_lines_are_what_json_dumps_writes_for_each_row(tmp_path_factory, data):
    """The column-at-a-time writer against the row-at-a-time reference: json.dumps of a dict per row, bytes
    as hex, NaN and infinities as their repr in a string."""
    from bitrove_xtce.tools.table_files import write_jsonl

    rows = data.draw(st.integers(0, 6))
    names = data.draw(st.lists(st.text(min_size=1, max_size=4), min_size=1, max_size=4, unique=True))
    table = {}
    for name in names:
        kind = data.draw(st.sampled_from(["int64", "float64", "uint8", "objects"]))
        if kind == "objects":
            table[name] = data.draw(st.lists(CELLS, min_size=rows, max_size=rows))
        else:
            element = FLOATS if kind == "float64" else st.integers(0, 255) if kind == "uint8" else \
                st.integers(-2**63, 2**63 - 1)
            table[name] = numpy.array(data.draw(st.lists(element, min_size=rows, max_size=rows)), dtype=kind)

    def reference(value):
        if isinstance(value, bytes):
            return value.hex()
        if isinstance(value, float) and not math.isfinite(value):
            return repr(value)
        return value

    path = tmp_path_factory.mktemp("jsonl") / "t.jsonl"
    write_jsonl(table, str(path))
    columns = [c.tolist() if hasattr(c, "tolist") else c for c in table.values()]
    expected = "".join(json.dumps({n: reference(v) for n, v in zip(names, row)}, ensure_ascii=False) + "\n"
                       for row in zip(*columns))
    assert path.read_text(encoding="utf-8") == expected


class CountingDefinition:
    """A definition whose read() and packets() count the stream bytes they are handed (the work decode does)."""

    def __init__(self, definition):
        self.definition, self.bytes = definition, 0

    def __getattr__(self, name):
        return getattr(self.definition, name)

    def read(self, source, **options):
        self.bytes += len(source)
        return self.definition.read(source, **options)

    def packets(self, source, **options):
        self.bytes += len(source)
        return self.definition.packets(source, **options)


@pytest.mark.parametrize("kind", ["too long", "unmatched"])
def test_decode_work_is_linear_in_packets_that_are_all_reported(demosat, tmp_path, kind):
    """Every packet reported: the bytes decode hands to the definition grow 4x with 4x the packets (a
    reported packet is looked at alone, not with the rest of its piece)."""
    import warnings

    from bitrove_xtce.tools.stream_tables import decode_files

    hk = next(p.data for p in demosat.packets(DEMOSAT_PASS) if p.container == "HK")
    # Each packet its own sequence count: identical packets are looked up once a piece, which would hide
    # a piece re-read per packet.
    def packet(number):
        return ccsds(100, hk[6:] + bytes(3), sequence=number) if kind == "too long" else \
            ccsds(77, bytes(40), sequence=number)

    work = []
    for count in (2000, 8000):
        stream = tmp_path / f"{count}.bin"
        stream.write_bytes(b"".join(packet(number) for number in range(count)))
        counting = CountingDefinition(demosat)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            _, counts = decode_files(counting, [str(stream)])
        assert sum(c.reported for c in counts.values()) == count
        work.append(counting.bytes)
    assert work[1] == 4 * work[0]
    assert work[0] <= 3 * 2000 * len(packet(0))
