"""bitrove-xtce scan (what a recording holds, with and without a definition) and plot (the picture format
by suffix, several streams in order, gaps left open)."""

import os
import re

import pytest

from conftest import DEMOSAT_PASS, DEMOSAT_XML, ccsds, cli, with_prefix

PASS = DEMOSAT_PASS.read_bytes()

draws = pytest.mark.skipif(os.environ.get("BITROVE_SANITIZED") == "1",
                           reason="matplotlib aborts when loaded under AddressSanitizer")


def survey_rows(stdout):
    """{APID: (packets, bytes, gaps, missing, containers)} of scan's table."""
    rows = {}
    for line in stdout.splitlines():
        match = re.match(r"\s+(\d+)\s+(\d+)\s+([\d-]+)\s+(\d+)\s+(\d+)\s*(.*)$", line)
        if match:
            rows[int(match[1])] = (int(match[2]), match[3], int(match[4]), int(match[5]), match[6])
    return rows


def recording():
    """Packets of APIDs 5 and 9 with known sequence counts (APID 9 skips 3 packets once, 5 wraps around
    16383 -> 0 without a gap), lengths 10 to 12, and a packet cut short at the end."""
    packets = [ccsds(5, bytes(4), sequence=s) for s in (16382, 16383, 0, 1)]
    packets += [ccsds(9, bytes(n), sequence=s) for n, s in ((5, 7), (6, 8), (5, 12))]
    return b"".join(packets) + ccsds(9, bytes(30))[:9]


@pytest.mark.parametrize("prefix, given", [(b"", None), (b"\xa5\x5a\x00\x07", None), (b"\xa5\x5a\x00\x07", "4"),
                                           (b"\x01\x02", None)])
def test_scan_counts_apids_lengths_gaps_and_a_cut_packet(tmp_path, prefix, given):
    stream = tmp_path / "rec.bin"
    data = with_prefix(recording()[:-9], prefix) + prefix + recording()[-9:]
    stream.write_bytes(data)
    done = cli("scan", stream, *(["--prefix-bytes", given] if given else []))
    assert done.returncode == 0 and not done.stderr, done.stderr
    guessed = " (guessed)" if given is None else ""
    assert done.stdout.splitlines()[0] == f"{stream}: {len(data)} bytes, 7 packets, 2 APIDs, " \
                                          f"{len(prefix)}-byte prefix{guessed}"
    assert survey_rows(done.stdout) == {5: (4, "10", 0, 0, ""), 9: (3, "11-12", 1, 3, "")}
    assert done.stdout.splitlines()[-1] == f"  the stream ends inside a packet: {9 + len(prefix)} bytes after " \
                                           "the last whole packet"


def test_scan_of_an_empty_stream_is_a_survey_of_nothing(tmp_path):
    """scan reports what it found, and an empty recording is a finding: status 0, zero packets said."""
    stream = tmp_path / "empty.bin"
    stream.write_bytes(b"")
    done = cli("scan", stream)
    assert done.returncode == 0 and not done.stderr, done.stderr
    assert done.stdout.splitlines()[0].startswith(f"{stream}: 0 bytes, 0 packets, 0 APIDs")
    assert survey_rows(done.stdout) == {}


def test_scan_with_a_definition_names_the_containers_of_each_apid(tmp_path):
    stream = tmp_path / "mixed.bin"
    stream.write_bytes(PASS + ccsds(77, bytes(9)) * 2)
    done = cli("scan", stream, "--definition", DEMOSAT_XML)
    assert done.returncode == 0, done.stderr
    rows = survey_rows(done.stdout)
    assert {apid: row[0] for apid, row in rows.items()} == {100: 20, 300: 3, 512: 8, 77: 2}
    assert (rows[100][4], rows[300][4], rows[512][4], rows[77][4]) == ("HK 20", "EVENT 3", "SCIENCE 8", "(none) 2")


def test_readme_scan_example_runs_as_shown():
    """The README's scan example, run as written from the top of the repository, prints what it shows."""
    root = DEMOSAT_XML.parent.parent
    readme = (root / "README.md").read_text(encoding="utf-8")
    part = readme[readme.index("### What is in a recording"):]
    command = re.search(r"```shell\n(.*?)\n```", part, flags=re.S).group(1)
    shown = re.search(r"```text\n(.*?)```", part, flags=re.S).group(1)
    assert command.startswith("bitrove-xtce scan ")
    done = cli(*command.split()[1:], cwd=root)
    assert done.returncode == 0 and not done.stderr
    assert done.stdout == shown


def test_readme_exit_status_table_is_the_commands():
    """Every status in the README's table is the one the command returns for that cause, and none missing."""
    from bitrove_xtce.tools.command_support import STATUS

    readme = (DEMOSAT_XML.parent.parent / "README.md").read_text(encoding="utf-8")
    table = readme[readme.index("| status | when |"):].split("\n\n")[0]
    documented = [int(m) for m in re.findall(r"^\| (\d+) \|", table, flags=re.M)]
    assert documented == sorted([0, *STATUS.values()])


MAGIC = {"png": b"\x89PNG\r\n\x1a\n", "svg": b"<?xml", "pdf": b"%PDF-"}


@draws
@pytest.mark.parametrize("fmt", MAGIC)
def test_plot_format_follows_the_suffix(tmp_path, fmt):
    pytest.importorskip("matplotlib")
    picture = tmp_path / f"plot.{fmt.upper()}"
    done = cli("plot", DEMOSAT_XML, DEMOSAT_PASS, "BUS_VOLTAGE", "--output", picture)
    assert done.returncode == 0, done.stderr
    assert picture.read_bytes().startswith(MAGIC[fmt])


@draws
def test_plot_draws_several_streams_in_order_with_gaps_left_open(tmp_path):
    """Two streams: both named in the title; a line is never drawn across the gap between them."""
    pytest.importorskip("matplotlib")
    demosat = __import__("bitrove_xtce").load(DEMOSAT_XML)
    hk = [p.data for p in demosat.packets(DEMOSAT_PASS) if p.container == "HK"]
    first, second = tmp_path / "a.bin", tmp_path / "b.bin"
    first.write_bytes(b"".join(hk[:10]))
    second.write_bytes(b"".join(hk[10:]))
    done = cli("plot", DEMOSAT_XML, first, second, "BUS_VOLTAGE", "--output", tmp_path / "two.svg")
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"wrote {tmp_path / 'two.svg'}\n"
    assert "a.bin, b.bin" in (tmp_path / "two.svg").read_text()                   # the title names both


@draws
def test_plot_leaves_gaps_between_streams_and_in_time_open(demosat, tmp_path, monkeypatch):
    """The lines drawn: one per stretch of each stream, cut where the time axis jumps."""
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    from matplotlib.axes import Axes

    from bitrove_xtce.tools.plotting import plot

    drawn = []
    original = Axes.plot
    monkeypatch.setattr(Axes, "plot", lambda self, xs, ys, *a, **k: drawn.append(list(xs)) or original(
        self, xs, ys, *a, **k))
    stream = lambda times: {"HK": {"T": times, "V": [1.0] * len(times)}}     # noqa: E731
    plot([stream([0, 1, 2, 3]), stream([4, 5, 6, 100, 101, 102])], ["V"], str(tmp_path / "p.png"), time="T")
    assert drawn == [[0, 1, 2, 3], [4, 5, 6], [100, 101, 102]]
    drawn.clear()
    plot([stream([0, 1, 2]), stream([3, 4])], ["V"], str(tmp_path / "p.png"))       # by packet index
    assert drawn == [[0, 1, 2], [3, 4]]


# x values, the runs they split into (lengths)
GAPS = [
    ([0, 1, 2, 3, 4], [5]),
    ([0, 1, 2, 30, 31, 32], [3, 3]),
    ([0, 10, 20, 21, 22, 23, 24], [1, 1, 5]),          # steps of 10 against a median step of 1
    ([5, 5, 5, 5], [4]),                                # no positive step: one run
    (["a", "b", "c"], [3]),                             # labels: one run
    ([0, 1], [2]),
]


@pytest.mark.parametrize("xs, lengths", GAPS)
def test_runs_split_at_gaps(xs, lengths):
    from bitrove_xtce.tools.plotting import runs

    found = runs(xs, list(range(len(xs))))
    assert [len(x) for x, _ in found] == lengths
    assert [v for x, _ in found for v in x] == xs and [v for _, y in found for v in y] == list(range(len(xs)))
