"""Many files on a local Dask cluster of two worker processes give what one process gives."""

import logging
import pathlib

import pytest

pandas = pytest.importorskip("pandas")
pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

import dask  # noqa: E402

import bitrove_xtce.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    """A cluster of two single-threaded worker processes, started and stopped by this module's tests."""
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=":0",
                                  scheduler_kwargs={"dashboard": False}, silence_logs=logging.ERROR) as cluster, \
            distributed.Client(cluster, timeout="60s") as client:
        yield client


def one_process(definition, paths, **options):
    """The tables of the files decoded one after another in this process."""
    return definition.to_pandas(b"".join(p.read_bytes() for p in paths), **options)


@pytest.mark.parametrize("raw", [False, True], ids=["engineering", "raw"])
def test_cluster_gives_the_tables_of_one_process(client, demosat, packet_files, raw):
    frames = bitrove_xtce.dask.read(demosat, packet_files, raw=raw)
    expected = one_process(demosat, packet_files, raw=raw)
    assert set(expected) <= set(frames)      # every container a packet can end in; here all are present
    frames = dict(zip(frames, dask.persist(*frames.values())))
    for name, frame in frames.items():
        assert frame.npartitions == len(packet_files)                  # one task per file
        pandas.testing.assert_frame_equal(frame.compute(), expected[name])
    workers = {w for keys in client.has_what().values() for w in keys}   # decoded on the workers, kept there
    assert len(client.has_what()) == 2 and workers


def test_glob_and_parquet(client, demosat, packet_files, tmp_path):
    pattern = str(packet_files[0].parent / "pass_*.bin")
    written = bitrove_xtce.dask.to_parquet(demosat.document, pattern, tmp_path / "tables")
    expected = one_process(demosat, sorted(packet_files))
    assert sorted(written) == sorted(expected)
    for name, folder in written.items():
        back = pandas.read_parquet(folder)
        pandas.testing.assert_frame_equal(back, expected[name], check_dtype=False)
    # Units and descriptions travel in the schema, as to_arrow gives them.
    import pyarrow.parquet

    schema = pyarrow.parquet.read_schema(sorted(pathlib.Path(written["HK"]).glob("*.parquet"))[0])
    assert schema.field("BUS_VOLTAGE").metadata == {b"unit": b"V", b"description": b"main bus voltage"}


def test_a_container_missing_from_some_files(client, demosat, packet_files, tmp_path):
    only_hk = tmp_path / "hk.bin"
    only_hk.write_bytes(b"".join(p.data for p in demosat.packets(packet_files[1]) if p.container == "HK"))
    paths = [packet_files[1], only_hk, packet_files[2]]
    frames = bitrove_xtce.dask.read(demosat, paths)
    expected = one_process(demosat, paths)
    for name, frame in frames.items():
        if name in expected:
            pandas.testing.assert_frame_equal(frame.compute(), expected[name])
        else:
            assert len(frame.compute()) == 0


def test_no_file_matching_a_pattern(tmp_path, demosat):
    with pytest.raises(FileNotFoundError, match="no file matches"):
        bitrove_xtce.dask.read(demosat, str(tmp_path / "*.bin"))


def two_documents(tmp_path):
    """A definition split across two documents: the CCSDS header in one, a container deriving from it
    (by absolute path, in a SpaceSystem of its own) in the other; their paths."""
    from conftest import one_container_xtce

    header = one_container_xtce("", [])
    extra = (b'<SpaceSystem xmlns="http://www.omg.org/space/xtce" name="Extra"><TelemetryMetaData><ParameterSet>'
             b'<Parameter name="V" parameterTypeRef="/TEST/U16"/></ParameterSet><ContainerSet>'
             b'<SequenceContainer name="Reading"><EntryList><ParameterRefEntry parameterRef="V"/></EntryList>'
             b'<BaseContainer containerRef="/TEST/CCSDSPacket"><RestrictionCriteria><Comparison '
             b'parameterRef="/TEST/PKT_APID" value="8"/></RestrictionCriteria></BaseContainer></SequenceContainer>'
             b'</ContainerSet></TelemetryMetaData></SpaceSystem>')
    paths = [tmp_path / "header.xml", tmp_path / "extra.xml"]
    for path, document in zip(paths, (header, extra)):
        path.write_bytes(document)
    return paths


@pytest.mark.parametrize("given", ["definition", "paths"])
def test_a_definition_of_several_documents_goes_to_the_workers(client, tmp_path, given):
    from conftest import ccsds

    documents = two_documents(tmp_path)
    definition = bitrove_xtce.load(documents)
    files = []
    for i in range(2):
        files.append(tmp_path / f"pass_{i}.bin")
        files[-1].write_bytes(b"".join(ccsds(8, (1000 * i + n).to_bytes(2, "big"), sequence=n) for n in range(5)))
    frames = bitrove_xtce.dask.read(definition if given == "definition" else documents, files)
    expected = one_process(definition, files)
    assert list(expected) == ["Reading"] and list(expected["Reading"]["V"]) == [0, 1, 2, 3, 4, 1000, 1001, 1002,
                                                                                1003, 1004]
    pandas.testing.assert_frame_equal(frames["Reading"].compute(), expected["Reading"])


def test_nothing_is_decoded_before_a_compute(demosat, packet_files, monkeypatch):
    from bitrove_xtce.tools import dask as on_dask

    decoded = []
    decode_file = on_dask.decode_file

    def counting(document, root, path, *options):
        decoded.append(path)
        return decode_file(document, root, path, *options)
    monkeypatch.setattr(on_dask, "decode_file", counting)
    with dask.config.set(scheduler="sync"):
        frames = bitrove_xtce.dask.read(demosat, packet_files)
        assert decoded == []
        computed = dask.compute(*frames.values())                 # one decode per file for every container
    assert sorted(decoded) == sorted(str(p) for p in packet_files)
    expected = one_process(demosat, packet_files)
    for name, frame in zip(frames, computed):
        pandas.testing.assert_frame_equal(frame, expected[name])


def test_each_files_problems_reach_the_client(client, demosat, packet_files, tmp_path):
    from conftest import ccsds

    damaged = tmp_path / "damaged.bin"
    damaged.write_bytes(packet_files[1].read_bytes() + ccsds(1234, bytes(9)))
    frames = bitrove_xtce.dask.read(demosat, [packet_files[0], damaged])
    with pytest.warns(bitrove_xtce.ReadWarning) as caught:
        frames["HK"].compute()
        client.sync(client.scheduler.events, topic="warn")    # the worker's event has reached the client
    told = [str(w.message) for w in caught if isinstance(w.message, bitrove_xtce.ReadWarning)]
    assert any(str(damaged) in text and "1234 (1)" in text for text in told)
    assert not any(str(packet_files[0]) in text for text in told)
