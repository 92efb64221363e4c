"""Telling compressed streams from raw packets: gzip's magic bytes 1f 8b 08 also start a telecommand of APID
1931 with a secondary header, so auto-detection asks for a whole plausible gzip header, and a stream taken
for gzip that does not decompress is an error saying how to read it raw, never a silent mis-decode. The
compression= keyword (--compression on the command line) forces either reading."""

import bz2
import gzip
import io
import lzma
import warnings

import pytest
from hypothesis import given, strategies as st

from conftest import DEMOSAT_PASS, DEMOSAT_XML, cli

PASS = DEMOSAT_PASS.read_bytes()
COMPRESSORS = {"gzip": gzip.compress, "bzip2": bz2.compress, "xz": lzma.compress}

# Three telecommands of APID 1931 (secondary header flag set, sequence flags 00, count 0x800): each starts
# 1f 8b 08 00, and bytes 8 and 9 (gzip's extra flags and system bytes) are 0 and 3, a plausible gzip header.
LOOKS_GZIP = bytes([0x1F, 0x8B, 0x08, 0x00, 0x00, 0x05, 0, 0, 0, 3, 0, 0]) * 3


def packets(definition, source, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return [(p.container, p.raw, p.offset, p.flags) for p in definition.packets(source, **options)]


def telecommands(low_byte, lengths, filler):
    return b"".join(bytes([0x1F, 0x8B, 0x08, low_byte]) + (n - 1).to_bytes(2, "big") + filler[:1] * n
                    for n in lengths)


@given(low_byte=st.integers(0, 255), lengths=st.lists(st.integers(1, 40), min_size=1, max_size=4),
       filler=st.sampled_from([b"\0", b"\3", b"\xff", b"\x02"]), tail=st.binary(max_size=8))
def test_a_stream_that_starts_like_gzip_is_read_raw_or_refused_with_a_hint(demosat, tmp_path_factory, low_byte,
                                                                            lengths, filler, tail):
    """Whatever follows the magic bytes: auto reads what compression='none' reads, or raises saying how to
    read the file raw. Never other packets."""
    path = tmp_path_factory.mktemp("tc") / "tc.bin"
    path.write_bytes(telecommands(low_byte, lengths, filler) + tail)
    raw = packets(demosat, str(path), compression="none")
    try:
        found = packets(demosat, str(path))
    except ValueError as error:
        assert "damaged gzip data" in str(error) and "compression='none'" in str(error)
    else:
        assert found == raw


@pytest.mark.parametrize("make", [
    lambda data: gzip.compress(data, compresslevel=9, mtime=0),
    lambda data: gzip.compress(data, compresslevel=1, mtime=1_800_000_000),
    lambda data: gzip.compress(data, compresslevel=6),
    lambda data: _named_gzip(data),
], ids=["best", "fastest", "default", "with file name"])
def test_real_gzip_files_are_still_told_by_their_first_bytes(demosat, tmp_path, make):
    path = tmp_path / "pass.dat"
    path.write_bytes(make(PASS))
    assert packets(demosat, str(path)) == packets(demosat, PASS)


def _named_gzip(data):
    out = io.BytesIO()
    with gzip.GzipFile(filename="pass.bin", mode="wb", fileobj=out, mtime=5) as f:    # FNAME flag set
        f.write(data)
    return out.getvalue()


@pytest.mark.parametrize("kind", COMPRESSORS)
@pytest.mark.parametrize("form", ["path", "bytes", "file object"])
def test_a_forced_format_reads_what_auto_reads_and_none_reads_the_bytes_as_they_are(demosat, tmp_path, kind, form):
    stored = COMPRESSORS[kind](PASS)
    path = tmp_path / "s.bin"
    path.write_bytes(stored)
    source = {"path": lambda: str(path), "bytes": lambda: stored, "file object": lambda: io.BytesIO(stored)}[form]
    assert packets(demosat, source(), compression=kind) == packets(demosat, PASS)
    assert packets(demosat, source(), compression="none") == packets(demosat, stored)
    assert packets(demosat, str(path), compression="auto") == packets(demosat, PASS)


def test_a_forced_format_that_does_not_fit_is_an_error_without_the_hint(demosat, tmp_path):
    path = tmp_path / "plain.bin"
    path.write_bytes(PASS)
    with pytest.raises(ValueError, match="damaged gzip data") as raised:
        demosat.read(str(path), compression="gzip")
    assert "compression='none'" not in str(raised.value)
    with pytest.raises(ValueError, match="compression must be one of auto, none, gzip, bzip2, xz, not 'zip'"):
        demosat.read(str(path), compression="zip")


@pytest.mark.parametrize("command, data, status, shown", [
    (["scan", "STREAM"], LOOKS_GZIP, 4, "damaged gzip data (Error -3 while decompressing data: invalid stored "
                                        "block lengths); if it holds raw packets that start like gzip, give "
                                        "--compression none"),
    (["scan", "STREAM", "--compression", "none"], LOOKS_GZIP, 0, "   1931         3          12"),
    (["decode", DEMOSAT_XML, "STREAM", "--output", "OUT"], LOOKS_GZIP, 4, "give --compression none"),
    (["decode", DEMOSAT_XML, "STREAM", "--output", "OUT", "--compression", "none"], LOOKS_GZIP, 8,
     "no container matched: 1931 (3 packets)"),
    (["decode", DEMOSAT_XML, "STREAM", "--output", "OUT", "--compression", "xz"], lzma.compress(PASS), 0,
     "31 packets read from 1 file, 31 decoded, 0 reported"),
    (["decode", DEMOSAT_XML, "STREAM", "--output", "OUT", "--compression", "bzip2"], lzma.compress(PASS), 4,
     "damaged bzip2 data"),
    (["plot", DEMOSAT_XML, "STREAM", "BATTERY_SOC", "--output", "OUT.png", "--compression", "none"], LOOKS_GZIP, 8,
     "no container matched: 1931 (3 packets)"),
    (["scan", "STREAM", "--compression", "zip"], PASS, 2, "invalid choice: 'zip'"),
])
def test_the_command_reads_raw_or_compressed_as_told(tmp_path, command, data, status, shown):
    stream = tmp_path / "stream.bin"
    stream.write_bytes(data)
    places = {"STREAM": stream, "OUT": tmp_path / "out", "OUT.png": tmp_path / "out.png"}
    done = cli(*[places.get(a, a) if isinstance(a, str) else a for a in command])
    assert done.returncode == status, done.stdout + done.stderr
    assert shown in done.stdout + done.stderr
    assert "Traceback" not in done.stderr
