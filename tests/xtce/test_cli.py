"""The bitrove-xtce command end to end, each run in its own interpreter as a user would run it."""

import json
import os
import re
import select
import struct
import subprocess
import sys
import sysconfig

import io

import pytest
from hypothesis import given, strategies as st

import bitrove_xtce

from conftest import DEMOSAT_PASS, DEMOSAT_XML, ccsds, cli, with_prefix

numpy = pytest.importorskip("numpy")

# matplotlib's FreeType extension throws C++ exceptions that abort the process under AddressSanitizer's
# interceptor, so pictures are drawn only outside the sanitizer run.
draws = pytest.mark.skipif(os.environ.get("BITROVE_SANITIZED") == "1",
                           reason="matplotlib aborts when loaded under AddressSanitizer")


def plain(column):
    return column.tolist() if hasattr(column, "tolist") else list(column)


def test_info_lists_containers_with_criteria_sizes_and_parameters(demosat):
    done = cli("info", DEMOSAT_XML)
    assert done.returncode == 0 and not done.stderr
    lines = done.stdout.splitlines()
    sizes = {p.container: len(p.data) for p in demosat.packets(DEMOSAT_PASS) if p.container != "EVENT"}
    assert f"HK: extends CCSDSPacket where PKT_APID == 100; {sizes['HK']} bytes" in lines
    assert f"SCIENCE: extends CCSDSPacket where PKT_APID == 512; {sizes['SCIENCE']} bytes" in lines
    assert "EVENT: extends CCSDSPacket where PKT_APID == 300; variable size" in lines
    assert "CCSDSPacket: abstract; 6 bytes" in lines
    assert any(line.split()[:2] == ["EVENT_DATA", "binary"] for line in lines)
    assert sum(line.startswith("  ") for line in lines) == 7 + 2 + 23 + 20 + 6   # every entry once


def read_back(path, fmt):
    """{column: list of values} of a table file the command wrote (hex text back to bytes)."""
    if fmt == "parquet":
        import pyarrow.parquet

        return pyarrow.parquet.read_table(path).to_pydict()
    if fmt == "jsonl":
        rows = [json.loads(line) for line in path.read_text().splitlines()]
        return {name: [row[name] for row in rows] for name in rows[0]}
    import pandas

    frame = pandas.read_csv(path, keep_default_na=False, dtype=str)
    return {name: frame[name].tolist() for name in frame.columns}


def as_written(value, fmt):
    """What a value reads back as from a file of `fmt` (CSV keeps text; bytes are hex outside Parquet)."""
    if isinstance(value, bytes) and fmt != "parquet":
        value = value.hex()
    if fmt == "csv":
        return value if isinstance(value, str) else repr(value) if isinstance(value, float) else str(value)
    return value


@pytest.mark.parametrize("fmt, raw", [("csv", False), ("jsonl", False), ("parquet", False), ("parquet", True),
                                      ("csv", True)])
def test_decode_writes_one_table_per_container_equal_to_read(demosat, packet_files, tmp_path, fmt, raw):
    if fmt == "parquet":
        pytest.importorskip("pyarrow")
    out = tmp_path / "out"
    done = cli("decode", DEMOSAT_XML, *packet_files[:2], "--format", fmt, "--output", out, *(["--raw"] * raw))
    assert done.returncode == 0 and not done.stderr, done.stderr
    expected = demosat.read(b"".join(p.read_bytes() for p in packet_files[:2]), raw=raw)
    assert sorted(os.listdir(out)) == sorted(f"{name}.{fmt}" for name in expected)
    for container, columns in expected.items():
        table = read_back(out / f"{container}.{fmt}", fmt)
        assert list(table) == list(columns)
        for name, column in columns.items():
            if fmt == "csv" and isinstance(column, numpy.ndarray) and column.dtype.kind == "f":
                assert numpy.array_equal(numpy.array(table[name], dtype=float), column), name  # exact floats
            else:
                assert table[name] == [as_written(v, fmt) for v in plain(column)], (container, name)
        count = len(next(iter(columns.values())))
        assert f"{container}: {count} packets read, {count} decoded, 0 reported -> {out / container}.{fmt}" \
            in done.stdout.splitlines()
    total = sum(len(next(iter(c.values()))) for c in expected.values())
    assert done.stdout.splitlines()[-1] == f"total: {total} packets read from 2 files, {total} decoded, 0 reported"


def test_decode_reports_broken_packets_and_keeps_only_named_containers(demosat, tmp_path):
    data = DEMOSAT_PASS.read_bytes()
    broken = tmp_path / "broken.bin"
    unknown = ccsds(77, bytes(9))                              # an APID no container has
    broken.write_bytes(data + unknown + data[:10])             # and the recording stops inside a packet
    done = cli("decode", DEMOSAT_XML, broken, "--output", tmp_path / "out", "--container", "HK", "--format", "jsonl")
    assert done.returncode == 7                                # some packets were not decoded
    count = sum(1 for _ in demosat.packets(DEMOSAT_PASS))
    first, second, verdict = done.stderr.splitlines()
    assert verdict == ("bitrove-xtce: error: 2 of 33 packets reported; 1 truncated, 1 unmatched; "
                       "APIDs no container matched: 77 (1 packet)")
    assert first.startswith(f"bitrove-xtce: warning: {broken}: packet {count} at byte offset {len(data)}: "
                            "no container's restriction criteria match this packet")
    assert second.startswith(f"bitrove-xtce: warning: {broken}: packet {count + 1} at byte offset {len(data) + 15}: "
                             f"the stream ends inside this packet (10 bytes")
    assert os.listdir(tmp_path / "out") == ["HK.jsonl"]
    assert "HK: 21 packets read, 20 decoded, 1 reported" in done.stdout
    assert "SCIENCE: 8 packets read, 8 decoded, 0 reported (not kept)" in done.stdout
    quiet = cli("decode", DEMOSAT_XML, broken, "--output", tmp_path / "q", "--quiet", "--allow-problems")
    assert quiet.returncode == 0 and not quiet.stderr and quiet.stdout.endswith("2 reported\n")
    assert "CCSDSPacket: 1 packets read, 0 decoded, 1 reported (no table)" in quiet.stdout


def png_size(path):
    """Width and height from a PNG's IHDR chunk."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


@draws
@pytest.mark.parametrize("time", [None, "SHCOARSE"])
def test_plot_draws_one_panel_per_parameter(tmp_path, time):
    image = pytest.importorskip("matplotlib.image")
    png = tmp_path / "plot.png"
    done = cli("plot", DEMOSAT_XML, DEMOSAT_PASS, "BUS_VOLTAGE", "MODE", "TEMP_1", "--output", png,
               *(["--time", time] if time else []))
    assert done.returncode == 0 and not done.stderr, done.stderr
    assert png_size(png) == (800, 600)                          # three panels of 160 pixels and 120 for the axes
    pixels = image.imread(png)
    assert pixels.shape[:2] == (600, 800) and pixels.std() > 0.05   # drawn on, not blank


BAD_XML = "<SpaceSystem xmlns='http://example.com/not-xtce'/>"

# arguments (with {tmp}, {xml}, {pass}), exit status, the one line on standard error
ERRORS = {
    "missing definition": (["info", "{tmp}/none.xml"], 4, "no such file: {tmp}/none.xml"),
    "bad definition": (["info", "{tmp}/bad.xml"], 3,
                       "bad definition {tmp}/bad.xml: unknown XTCE namespace 'http://example.com/not-xtce' (line 1)"),
    "definition not XML": (["info", "{pass}"], 3, "bad definition {pass}: XTCE document is not well-formed XML: "),
    "missing stream": (["decode", "{xml}", "{pass}", "{tmp}/none.bin", "--output", "{tmp}/o"], 4,
                       "no such file: {tmp}/none.bin"),
    "stream is a folder": (["plot", "{xml}", "{tmp}", "MODE", "--output", "{tmp}/p.png"], 4,
                           "cannot read {tmp}: not a file"),
    "broken stream, strict": (["decode", "{xml}", "{pass}", "{tmp}/cut.bin", "--output", "{tmp}/o", "--strict"], 5,
                              "broken stream {tmp}/cut.bin: packet 30 at byte offset 1704: "
                              "the stream ends inside this packet (6 bytes"),
    "unknown container": (["decode", "{xml}", "{pass}", "--output", "{tmp}/o", "--container", "HK", "--container",
                           "NOPE"], 2, "unknown container NOPE (the definition has CCSDSPacket, SecondaryHeader, HK, "
                                       "SCIENCE, EVENT)"),
    "unknown parameter": (["plot", "{xml}", "{pass}", "NOPE", "--output", "{tmp}/p.png"], 2,
                          "unknown parameter NOPE"),
    "bad option value": (["decode", "{xml}", "{pass}", "--output", "{tmp}/o", "--prefix-bytes", "-1"], 2,
                         "argument --prefix-bytes: invalid non_negative value: '-1' (see bitrove-xtce decode --help)"),
    "no command": ([], 2, "the following arguments are required: COMMAND (see bitrove-xtce --help)"),
    "binary parameter": (["plot", "{xml}", "{pass}", "EVENT_DATA", "--output", "{tmp}/p.png"], 2,
                         "cannot plot: EVENT_DATA holds binary values"),
}


@pytest.mark.parametrize("case", ERRORS, ids=list(ERRORS))
def test_errors_are_one_line_and_a_status(tmp_path, case):
    args, status, text = ERRORS[case]
    (tmp_path / "bad.xml").write_text(BAD_XML)
    data = DEMOSAT_PASS.read_bytes()
    (tmp_path / "cut.bin").write_bytes(data[:1710])
    fill = {"tmp": tmp_path, "xml": DEMOSAT_XML, "pass": DEMOSAT_PASS}
    done = cli(*[a.format(**fill) for a in args])
    assert done.returncode == status
    assert done.stderr.startswith("bitrove-xtce: error: " + text.format(**fill)) and done.stderr.count("\n") == 1, \
        done.stderr
    assert not os.path.exists(tmp_path / "o")                  # nothing written when the command fails


# the optional library made missing, the command, the message
EXTRAS = {
    "parquet": ("pyarrow", ["decode", "{xml}", "{pass}", "--output", "{tmp}/o", "--format", "parquet"],
                "parquet output needs pyarrow: pip install 'bitrove[arrow]'"),
    "plot": ("matplotlib", ["plot", "{xml}", "{pass}", "MODE", "--output", "{tmp}/p.png"],
             "plotting needs matplotlib: pip install 'bitrove[plot]'"),
}


@pytest.mark.parametrize("case", EXTRAS, ids=list(EXTRAS))
def test_missing_library_names_the_extra_to_install(tmp_path, case):
    module, args, text = EXTRAS[case]
    code = f"import sys; sys.modules[{module!r}] = None\nfrom bitrove_xtce.tools.cli import main\nsys.exit(main())"
    fill = {"tmp": tmp_path, "xml": DEMOSAT_XML, "pass": DEMOSAT_PASS}
    done = cli(*[a.format(**fill) for a in args], code=code)
    assert (done.returncode, done.stderr) == (6, f"bitrove-xtce: error: {text}\n")


def test_a_fault_of_the_tool_itself_is_one_line_with_its_own_status():
    """An exception with no known cause: status 1 and one line naming it, never a traceback."""
    code = ("import sys\nfrom bitrove_xtce.tools import describe\n"
            "def broken(*args, **kwargs):\n    raise ZeroDivisionError('boom')\n"
            "describe.describe = broken\nfrom bitrove_xtce.tools.cli import main\nsys.exit(main())")
    done = cli("info", DEMOSAT_XML, code=code)
    assert (done.returncode, done.stderr) == (1, "bitrove-xtce: error: internal error (ZeroDivisionError): boom\n")


def test_importing_the_package_and_its_tools_loads_no_optional_library():
    done = cli(code="import sys, bitrove_xtce, bitrove_xtce.tools.cli, bitrove_xtce.decoding.tables, bitrove_xtce.dask\n"
                    "print(sorted(m for m in ('pandas', 'pyarrow', 'matplotlib', 'dask', 'distributed', 'tqdm') "
                    "if m in sys.modules))")
    assert done.stdout == "[]\n", done.stderr


@pytest.mark.parametrize("quiet", [False, True], ids=["terminal", "quiet"])
def test_progress_bar_only_on_a_terminal_and_not_quiet(tmp_path, quiet):
    pytest.importorskip("tqdm")
    pty = pytest.importorskip("pty")
    leader, follower = pty.openpty()
    termios, fcntl = pytest.importorskip("termios"), pytest.importorskip("fcntl")
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))   # a terminal 80 columns wide
    command = [sys.executable, "-m", "bitrove_xtce", "decode", str(DEMOSAT_XML), str(DEMOSAT_PASS),
               "--output", str(tmp_path), *(["--quiet"] * quiet)]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=follower, timeout=120)
    seen = b""
    while select.select([leader], [], [], 0)[0]:     # the terminal stays open on our side, so nothing is lost
        seen += os.read(leader, 4096)
    os.close(follower)
    os.close(leader)
    assert done.returncode == 0 and b"total: 31 packets" in done.stdout
    assert (b"decoding" in seen) != quiet, seen


@draws
def test_readme_walk_through_runs_as_shown(tmp_path):
    """The README's shell walk-through, run command by command as written, prints what the README shows
    and draws a picture the size of the one committed beside it."""
    root = DEMOSAT_XML.parent.parent
    readme = (root / "README.md").read_text(encoding="utf-8")
    walk = readme[readme.index("### From a pass recording to a plot"):]
    commands = re.search(r"```shell\n(.*?)```", walk, flags=re.S).group(1).splitlines()
    shown = re.findall(r"```text\n(.*?)```", walk, flags=re.S)[:2]
    (tmp_path / "examples").symlink_to(root / "examples")
    (tmp_path / "docs").mkdir()
    scripts = sysconfig.get_path("scripts")
    env = {**os.environ, "PATH": scripts + os.pathsep + os.environ.get("PATH", "")}
    outputs = []
    for command in commands:
        assert command.startswith("bitrove-xtce ")
        done = subprocess.run(command, shell=True, cwd=tmp_path, env=env, capture_output=True, text=True,
                              timeout=120)
        assert done.returncode == 0 and not done.stderr, (command, done.stderr)
        outputs.append(done.stdout)
    assert set(shown[0].splitlines()) <= set(outputs[0].splitlines())          # info, the lines shown
    assert shown[1] == outputs[1]                                              # decode's summary, whole
    assert png_size(tmp_path / "docs" / "pass_plot.png") == png_size(root / "docs" / "pass_plot.png")


@given(lengths=st.lists(st.integers(1, 40), max_size=30), prefix=st.integers(0, 3), tail=st.binary(max_size=9),
       piece_bytes=st.integers(1, 200), piece_packets=st.integers(1, 5))
def test_pieces_cover_the_stream_each_with_few_whole_packets(lengths, prefix, tail, piece_bytes, piece_packets):
    """Pieces joined are the stream; each but the last is whole packets, at most PIECE_PACKETS of them, and
    knows its byte offset and first packet's index (an endless stream of tiny packets stays in bounded
    pieces)."""
    from unittest import mock

    from bitrove_xtce.tools import stream_tables

    data = with_prefix(b"".join(ccsds(5, bytes(n)) for n in lengths), b"\xaa" * prefix) + tail
    with mock.patch.object(stream_tables, "PIECE_BYTES", piece_bytes), \
            mock.patch.object(stream_tables, "PIECE_PACKETS", piece_packets):
        pieces = list(stream_tables.stream_pieces(io.BytesIO(data), prefix))
    assert b"".join(p for p, _, _ in pieces) == data
    sizes = [6 + n + prefix for n in lengths]
    ends = [sum(sizes[:i + 1]) for i in range(len(sizes))]
    assert [start for _, start, _ in pieces] == [sum(len(p) for p, _, _ in pieces[:i]) for i in range(len(pieces))]
    for piece, start, first in pieces[:-1] if tail else pieces:
        assert first == sum(1 for end in ends if end <= start)
        assert 1 <= sum(1 for end in ends if start < end <= start + len(piece)) <= piece_packets
        assert start + len(piece) in ends


@pytest.mark.parametrize("piece_bytes, piece_packets", [(700, 1 << 16), (1 << 30, 1 << 16), (1 << 30, 3)],
                         ids=["many pieces", "one piece", "pieces of three packets"])
def test_decode_in_pieces_gives_what_read_gives(demosat, packet_files, tmp_path, monkeypatch, piece_bytes,
                                                piece_packets):
    from bitrove_xtce.tools import stream_tables

    monkeypatch.setattr(stream_tables, "PIECE_BYTES", piece_bytes)
    monkeypatch.setattr(stream_tables, "PIECE_PACKETS", piece_packets)
    data = packet_files[1].read_bytes()
    damaged = tmp_path / "damaged.bin"
    damaged.write_bytes(data + ccsds(77, bytes(9)) + data + data[:20])    # an unknown APID, a cut packet
    paths = [str(packet_files[0]), str(damaged)]
    problems, progress = [], []
    columns, counts = stream_tables.decode_files(demosat, paths, on_problem=lambda p, t: problems.append((p, t)),
                                                 on_progress=progress.append)
    whole = packet_files[0].read_bytes() + damaged.read_bytes()
    with pytest.warns(Warning) as caught:
        expected = demosat.read(whole)
    assert list(columns) == list(expected)
    for container, table in expected.items():
        assert list(columns[container]) == list(table)
        for name, column in table.items():
            assert plain(columns[container][name]) == plain(column), (container, name)
    # read() of both files counts from the first file's start; decode counts from each file's own start
    first, before = len(list(demosat.packets(packet_files[0]))), len(whole) - damaged.stat().st_size
    assert [t for _, t in problems] == [
        re.sub(r"packet (\d+) at byte offset (\d+)", lambda m: f"packet {int(m[1]) - first} at byte offset "
               f"{int(m[2]) - before}", str(w.message)) for w in caught
        if isinstance(w.message, bitrove_xtce.PacketWarning)]
    assert {p for p, _ in problems} == {str(damaged)}
    assert sum(progress) == len(whole)
    assert counts["CCSDSPacket"].reported == 1 and counts["CCSDSPacket"].decoded == 0
    with pytest.warns(Warning):
        assert sum(c.read for c in counts.values()) == first + len(list(demosat.packets(damaged)))
