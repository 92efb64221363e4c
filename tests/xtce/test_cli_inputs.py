"""Streams the command reads besides plain files: standard input, a named pipe, gzip, bzip2 and xz files
told by their first bytes (not their names), each giving the tables the plain file gives."""

import bz2
import gzip
import lzma
import os
import subprocess
import sys
import threading

import pytest

from conftest import DEMOSAT_PASS, DEMOSAT_XML, ccsds, cli

PASS = DEMOSAT_PASS.read_bytes()
DAMAGED = PASS + ccsds(77, bytes(9)) + PASS[:10]       # packets no container matches and one cut short

COMPRESSORS = {"plain": bytes, "gzip": gzip.compress, "bzip2": bz2.compress, "xz": lzma.compress}


def tables(folder):
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))}


@pytest.fixture(scope="module")
def expected(tmp_path_factory):
    """The tables, summary and warnings of the damaged stream read from a plain file."""
    folder = tmp_path_factory.mktemp("plain")
    (folder / "s.bin").write_bytes(DAMAGED)
    done = cli("decode", DEMOSAT_XML, folder / "s.bin", "--output", folder / "out", "--format", "jsonl")
    assert done.returncode == 7
    return tables(folder / "out"), done.stdout.replace(str(folder), "TMP"), \
        done.stderr.replace(str(folder / "s.bin"), "STREAM")


@pytest.mark.parametrize("how", ["file", "stdin", "fifo"])
@pytest.mark.parametrize("compressor", COMPRESSORS, ids=list(COMPRESSORS))
def test_any_input_decodes_to_the_plain_files_tables(tmp_path, expected, how, compressor):
    data = COMPRESSORS[compressor](DAMAGED)
    name = tmp_path / "recording.dat"                    # the name says nothing of the compression
    args = ["decode", DEMOSAT_XML, "-" if how == "stdin" else name, "--output", tmp_path / "out", "--format", "jsonl"]
    if how == "fifo":
        os.mkfifo(name)
        writer = threading.Thread(target=lambda: name.write_bytes(data))
        writer.start()
        done = cli(*args)
        writer.join()
    else:
        if how == "file":
            name.write_bytes(data)
        done = cli(*args, input=data if how == "stdin" else None)
    assert done.returncode == 7, done.stderr
    shown = "standard input" if how == "stdin" else str(name)
    assert (tables(tmp_path / "out"), done.stdout.replace(str(tmp_path), "TMP")) == expected[:2]
    assert done.stderr.replace(f": {shown}: ", ": STREAM: ") == expected[2]


@pytest.mark.parametrize("compressor", ["gzip", "xz"])
def test_scan_reads_compressed_standard_input(compressor):
    done = cli("scan", "-", input=COMPRESSORS[compressor](PASS))
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == f"standard input: {len(PASS)} bytes, 31 packets, 3 APIDs, " \
                                          "0-byte prefix (guessed)"


def test_a_telecommand_that_starts_like_gzip_is_read_as_packets(tmp_path, demosat):
    """0x1f 0x8b starts a version-0 telecommand of APID 1931 too; without gzip's method byte it is a packet."""
    packet = b"\x1f\x8b\x00\x00\x00\x04" + bytes(5)      # secondary header flag set, APID 1931

    stream = tmp_path / "tc.bin"
    stream.write_bytes(packet * 3)
    done = cli("scan", stream)
    assert done.returncode == 0 and "   1931         3          11" in done.stdout, done.stdout + done.stderr


def test_decode_of_a_pipe_holds_no_more_than_a_piece(tmp_path):
    """A stream read from a pipe is decoded piece by piece: 40 MB of packets through a pipe with pieces of
    64 KiB never has more than a few pieces of stream bytes alive at once."""
    code = ("import sys, tracemalloc\nfrom bitrove_xtce.tools import stream_tables\nfrom bitrove_xtce.tools.cli "
            "import main\nstream_tables.PIECE_BYTES = 1 << 16\ntracemalloc.start()\nstatus = main()\n"
            "print(tracemalloc.get_traced_memory()[1], file=sys.stderr)\nsys.exit(status)\n")
    packet = ccsds(77, bytes(1000))
    command = [sys.executable, "-c", code, "decode", str(DEMOSAT_XML), "-", "--output", str(tmp_path), "--quiet"]
    reader, writer = os.pipe()

    def feed():
        with os.fdopen(writer, "wb") as pipe:
            for _ in range(40):
                pipe.write(packet * 1000)

    with subprocess.Popen(command, stdin=reader, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as run:
        os.close(reader)
        feeding = threading.Thread(target=feed)
        feeding.start()
        out, err = run.communicate(timeout=120)
        feeding.join()
    assert run.returncode == 8 and b"total: 40000 packets read from 1 file, 0 decoded, 40000 reported" in out
    assert int(err.split()[-1]) < 4 << 20       # far below the 40 MB that went through
