"""What packets() and read() accept as a stream: bytes, paths, "-", pipes, file objects, compressed files
(by their first bytes), lists of files and globs read in order, each file its own stream; and what they
refuse (an int is not that many zero bytes)."""

import bz2
import gzip
import io
import lzma
import os
import sys
import threading
import warnings

import pytest

import bitrove_xtce
from conftest import ccsds

COMPRESSORS = {"plain": lambda b: b, "gzip": gzip.compress, "bzip2": bz2.compress, "xz": lzma.compress}


def seen(definition, source, **options):
    """(container, raw, index, offset, source, flags) of every packet, and the read() columns as lists."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        packets = [(p.container, p.raw, p.index, p.offset, p.source, p.flags)
                   for p in definition.packets(source, **options)]
    return packets


def columns_as_lists(columns):
    return {c: {n: (v.tolist() if hasattr(v, "tolist") else list(v)) for n, v in cols.items()}
            for c, cols in columns.items()}


def quiet_read(definition, source, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return columns_as_lists(definition.read(source, **options))


@pytest.mark.parametrize("source", [21, 10**10, True, 2.5, None, object(), [b"\0" * 10], [21]],
                         ids=["int", "huge int", "bool", "float", "None", "object", "list of bytes", "list of int"])
def test_what_is_not_a_stream_is_a_type_error_at_the_call(demosat, source):
    with pytest.raises(TypeError):
        demosat.packets(source)          # raised by the call itself, before any iteration
    with pytest.raises(TypeError):
        demosat.read(source)


@pytest.mark.parametrize("compression", COMPRESSORS)
@pytest.mark.parametrize("form", ["path", "file object", "stdin", "pipe"])
def test_every_form_of_a_stream_reads_the_same(demosat, packet_files, tmp_path, monkeypatch, compression, form):
    data = packet_files[1].read_bytes()
    stored = COMPRESSORS[compression](data)
    path = tmp_path / "stream.bin"
    expected_packets = [t[:4] for t in seen(demosat, data)]
    expected_columns = quiet_read(demosat, data)
    for reader in ("packets", "read"):
        if form == "path":
            path.write_bytes(stored)
            source = str(path)
        elif form == "file object":
            source = io.BytesIO(stored)
        elif form == "stdin":
            monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(stored)))
            source = "-"
        else:
            fifo = tmp_path / f"fifo-{reader}"
            os.mkfifo(fifo)
            writer = threading.Thread(target=fifo.write_bytes, args=(stored,))
            writer.start()
            source = str(fifo)
        try:
            if reader == "packets":
                assert [t[:4] for t in seen(demosat, source)] == expected_packets
            else:
                assert quiet_read(demosat, source) == expected_columns
        finally:
            if form == "pipe":
                writer.join()


@pytest.mark.parametrize("compression", ["gzip", "bzip2", "xz"])
def test_damaged_compressed_file_is_an_error_naming_it(demosat, packet_files, tmp_path, compression):
    stored = COMPRESSORS[compression](packet_files[1].read_bytes())
    path = tmp_path / "cut.bin"
    path.write_bytes(stored[:len(stored) // 2])
    with pytest.raises(ValueError, match=f"{path}: damaged {compression} data"):
        seen(demosat, str(path))
    with pytest.raises(ValueError, match="damaged"):
        demosat.read(str(path))


def test_a_list_of_files_is_read_in_order_each_its_own_stream(demosat, packet_files, tmp_path):
    # The first file ends inside a packet: that packet stays truncated, not joined to the next file's bytes.
    cut = tmp_path / "cut.bin"
    data = packet_files[1].read_bytes()
    cut.write_bytes(data[:-5])
    paths = [str(cut), str(packet_files[2])]
    packets = seen(demosat, paths)
    apart = [seen(demosat, p) for p in paths]
    assert packets == apart[0] + apart[1]
    assert [t[4] for t in packets] == [paths[0]] * len(apart[0]) + [paths[1]] * len(apart[1])
    assert packets[len(apart[0]) - 1][5] == ("truncated",) and packets[len(apart[0])][2:4] == (0, 0)
    with pytest.warns(bitrove_xtce.PacketWarning, match=f"^{cut}: packet {len(apart[0]) - 1} at byte offset"):
        columns = columns_as_lists(demosat.read(paths))
    assert demosat.last_summary.sources == paths
    for container, table in columns.items():
        separately = [quiet_read(demosat, p).get(container, {}) for p in paths]
        for name, column in table.items():
            assert column == sum((s.get(name, []) for s in separately), []), (container, name)


def test_glob_reads_the_matching_files_sorted(demosat, packet_files):
    pattern = str(packet_files[0].parent / "pass_*.bin")
    assert seen(demosat, pattern) == seen(demosat, sorted(str(p) for p in packet_files))
    assert quiet_read(demosat, pattern) == quiet_read(demosat, sorted(str(p) for p in packet_files))
    with pytest.raises(FileNotFoundError, match="no file matches"):
        demosat.packets(str(packet_files[0].parent / "nothing_*.bin"))


def test_columns_of_several_files_keep_their_integer_dtype(tmp_path):
    from conftest import one_container_xtce

    types = '<IntegerParameterType name="S8"><IntegerDataEncoding sizeInBits="8" encoding="twosComplement"/>' \
            '</IntegerParameterType>'
    definition = bitrove_xtce.load(one_container_xtce(types, [("A", "S8")]))
    first, second = tmp_path / "1.bin", tmp_path / "2.bin"
    first.write_bytes(ccsds(1, b"\xff") + ccsds(1, b"\x01"))
    second.write_bytes(ccsds(1, b"\x02"))
    columns = definition.read([first, second])
    assert columns["CCSDSPacket"]["A"].tolist() == [-1, 1, 2]
    assert columns["CCSDSPacket"]["A"].dtype.kind == "i"
