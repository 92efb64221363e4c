"""Source columns (file, packet index, byte offset) that trace each row back to its packet, whichever
way the container is read and across files; tables as xarray Datasets."""

import numpy
import pytest

from conftest import ccsds, pack_bits
from test_xtce_dtypes import ENCODINGS, STREAM, two_container_definition

# STREAM: a FIXED packet (8 bytes), then two OPTIONAL packets (9 and 10 bytes).
POSITIONS = {"FIXED": ([0], [0]), "OPTIONAL": ([1, 2], [8, 17])}


@pytest.fixture(scope="module")
def definition():
    return two_container_definition(ENCODINGS[0][0])


@pytest.mark.parametrize("raw", [True, False])
@pytest.mark.parametrize("prefix", [0, 4])
@pytest.mark.parametrize("join_segments", [False, True], ids=["by-columns", "packet-by-packet"])
def test_source_columns_trace_rows_across_files(definition, tmp_path, raw, prefix, join_segments):
    paths = []
    for n, stream in enumerate([STREAM, ccsds(2, pack_bits((0, 8), (9, 16))) + STREAM]):
        data = b"".join(bytes(prefix) + packet for packet in _packets(stream))
        paths.append(tmp_path / f"{n}.bin")
        paths[-1].write_bytes(data)
    tables = definition.read([str(p) for p in paths], prefix_bytes=prefix, raw=raw, source_columns=True,
                             join_segments=join_segments)
    for container, (indices, offsets) in POSITIONS.items():
        table = tables[container]
        # The second file starts with one more OPTIONAL packet of 9 bytes.
        extra = ([0], [0]) if container == "OPTIONAL" else ([], [])
        second = ([i + 1 for i in indices], [o + 9 for o in offsets])
        expected_index = indices + extra[0] + second[0]
        expected_offset = [o + prefix * (i + 1) for i, o in zip(indices + extra[0] + second[0],
                                                                 offsets + extra[1] + second[1])]
        assert table["source_file"] == [str(paths[0])] * len(indices) + [str(paths[1])] * (len(indices) +
                                                                                           len(extra[0]))
        assert table["source_index"].tolist() == expected_index
        assert table["source_offset"].tolist() == expected_offset
        assert table["source_index"].dtype == numpy.int64


def _packets(stream):
    """The CCSDS packets of a stream of whole packets."""
    packets, at = [], 0
    while at < len(stream):
        length = 7 + int.from_bytes(stream[at + 4:at + 6], "big")
        packets.append(stream[at:at + length])
        at += length
    return packets


def test_source_columns_are_off_unless_asked_and_never_hide_a_parameter(definition):
    assert "source_index" not in definition.read(STREAM)["FIXED"]
    assert definition.read(STREAM, source_columns=True)["FIXED"]["source_file"] == [None]
    clashing = two_container_definition(ENCODINGS[0][0])
    clashing.parameters["source_offset"] = clashing.parameters["VALUE"]      # as if the document named one so
    with pytest.raises(ValueError, match="source_offset"):
        clashing.read(STREAM, source_columns=True)


def test_xarray_datasets_carry_units_and_labels():
    pytest.importorskip("xarray")
    from test_xtce_descriptions import DOCUMENT, STREAM as DESCRIBED
    import bitrove_xtce

    dataset = bitrove_xtce.load(DOCUMENT).to_xarray(DESCRIBED, source_columns=True)["CCSDSPacket"]
    assert dataset.sizes["packet"] == 2
    assert dataset["VOLT"].attrs == {"units": "V", "description": "bus voltage"}
    assert dataset["VOLT"].values.tolist() == [0.5, 1.0]
    assert dataset["MODE"].attrs["labels"] == ["SAFE", "SCIENCE", "TEST"]
    assert dataset["TIME"].dtype == numpy.dtype("M8[ns]")
    assert dataset["source_offset"].values.tolist() == [0, 13]      # a 6-byte header and 7 bytes of values
