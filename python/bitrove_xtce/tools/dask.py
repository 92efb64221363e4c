"""Many packet files on a Dask cluster: one task per file, one Dask DataFrame per container (or Parquet
files), with the values and row numbers that one process decoding the files one after another gives.

The definition travels to the workers as its XML document and is loaded there once per worker process,
so nothing depends on how a Definition pickles. Runs on whatever scheduler is active: a
dask.distributed Client (local or a real cluster's address) or Dask's default local scheduler."""

from __future__ import annotations

import functools
import glob
import os
import pathlib
from typing import Any, Optional, Sequence, Union

from bitrove_xtce.decoding.extras import require

Paths = Union[str, os.PathLike, Sequence[Union[str, os.PathLike]]]


def file_paths(paths: Paths) -> list[str]:
    """A glob pattern expanded (sorted), or a list of paths kept in its order."""
    if isinstance(paths, (str, os.PathLike)):
        found = sorted(glob.glob(os.fspath(paths)))
        if not found:
            raise FileNotFoundError(f"no file matches {os.fspath(paths)!r}")
        return found
    return [os.fspath(p) for p in paths]


def definition_document(definition: Any) -> tuple[Union[bytes, tuple[bytes, ...]], Optional[str]]:
    """The XML document(s) and root container a worker loads the definition from (a Definition, a path,
    the XML bytes, or a list of paths or bytes that make one definition)."""
    if isinstance(definition, (bytes, bytearray, memoryview)):
        return bytes(definition), None
    if isinstance(definition, (str, os.PathLike)):
        return pathlib.Path(definition).read_bytes(), None
    if isinstance(definition, (list, tuple)) and definition:
        return tuple(definition_document(part)[0] for part in definition), None   # type: ignore[misc]
    document = getattr(definition, "document", None)
    if not isinstance(document, (bytes, tuple)):
        raise TypeError(f"cannot send {type(definition).__name__} to workers: give a Definition from "
                        "bitrove_xtce.load, a path or the XML bytes")
    return document, definition.root


@functools.lru_cache(maxsize=8)
def worker_definition(document: Union[bytes, tuple[bytes, ...]], root: Optional[str]) -> Any:
    """The definition of `document`, loaded once per process that decodes with it."""
    import bitrove_xtce

    return bitrove_xtce.load(document, root=root)


def decode_file(document: Union[bytes, tuple[bytes, ...]], root: Optional[str], path: str, prefix_bytes: int,
                raw: bool) -> dict:
    """{container: pandas.DataFrame} of one file (a task on a worker). Its problems go to the client as
    one ReadWarning naming the file (on a dask.distributed cluster, through the scheduler's events)."""
    import warnings

    from bitrove_xtce.decoding.summary import ReadWarning
    from bitrove_xtce.decoding.tables import to_pandas

    definition = worker_definition(document, root)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")          # told once below, not once per packet in a worker's log
        tables = to_pandas(definition, path, prefix_bytes=prefix_bytes, raw=raw)
    summary = definition.last_summary
    if summary.problems or summary.unmatched_apids:
        tell_client(ReadWarning(summary.text()))
    return tables


def tell_client(warning: Warning) -> None:
    """A warning shown where the read was asked for: by dask.distributed's warn() on a worker of a
    cluster, else as any warning."""
    try:
        from distributed import warn
    except ImportError:
        import warnings

        warnings.warn(warning, stacklevel=2)
        return
    warn(warning)


def rows_after(start: int, tables: dict, container: str) -> int:
    """The row number after one file's rows of `container`, its first row being `start`."""
    frame = tables.get(container)
    return start + (0 if frame is None else len(frame))


def packet_containers(definition: Any) -> list[str]:
    """The containers a packet can end in (not abstract, reached from the root), in the document's order."""
    reached, pending = set(), [definition.root]
    while pending:
        name = pending.pop()
        if name is not None and name not in reached:
            reached.add(name)
            pending.extend(definition.containers[name].children)
    return [name for name, c in definition.containers.items() if name in reached and not c.abstract]


def sample_meta(definition: Any, container: str, raw: bool) -> Any:
    """The empty table of `container` with its columns and dtypes, read back from one packet of zero
    values that encode() builds; None when such a packet cannot be built or read back as that container."""
    import warnings

    from bitrove_xtce.decoding.tables import to_pandas
    from bitrove_xtce.model.parts import BinaryEncoding, ContainerEntry, FloatEncoding, IntegerEncoding, StringEncoding

    decoder = definition._decoder
    filled = {definition.length_parameter}
    values: dict[str, Any] = {}

    def zeros(name: str) -> None:
        for entry in definition.containers[name].entries:
            if isinstance(entry, ContainerEntry):
                zeros(entry.container)
                continue
            if not hasattr(entry, "parameter"):       # an indirect entry: its parameter is chosen per packet
                continue
            parameter = entry.parameter
            encoding = parameter.type.encoding
            labels = getattr(parameter.type, "labels", None)
            if isinstance(encoding, IntegerEncoding):       # an enumeration's first label, so that it has one
                first = next(iter(labels), 0) if labels else 0
                values[parameter.name] = first if isinstance(first, int) else 0
            elif isinstance(encoding, FloatEncoding):
                values[parameter.name] = 0.0
            elif isinstance(encoding, (BinaryEncoding, StringEncoding)) and isinstance(encoding.size, int):
                values[parameter.name] = bytes(encoding.size // 8)
            else:
                values[parameter.name] = b""
    try:
        chain = decoder.chain(container)
        for name in chain:
            zeros(name)
            criteria = definition.containers[name].criteria
            if criteria is not None:
                filled.update(criteria.parameters())
        packet = definition.encode(container, raw={k: v for k, v in values.items() if k not in filled})
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            tables = to_pandas(definition, packet, raw=raw)
    except (ValueError, TypeError, KeyError, OverflowError):
        return None
    frame = tables.get(container)
    return None if frame is None else frame.iloc[:0]


def common_dtype(dtypes: list) -> Any:
    """One dtype for a column across files: the same one, NumPy's common numeric type, or object."""
    import numpy

    first = dtypes[0]
    if all(d == first for d in dtypes):
        return first
    if all(getattr(d, "kind", "O") in "iuf" for d in dtypes):
        return numpy.result_type(*dtypes)
    return numpy.dtype(object)


def conform(tables: dict, container: str, meta: Any, start: int) -> Any:
    """One file's table of `container` with the columns and dtypes of `meta`, rows numbered from `start`
    (a column whose values do not fit meta's dtype, such as None among integers, keeps its own)."""
    import pandas

    frame = tables.get(container)
    if meta is None:         # no sample packet: the table as it is (an empty one where the file has none)
        frame = pandas.DataFrame() if frame is None else frame
        return frame.set_axis(pandas.RangeIndex(start, start + len(frame)), axis=0)
    if frame is None:
        return meta.set_axis(pandas.RangeIndex(start, start), axis=0)
    if list(frame.columns) != list(meta.columns):
        frame = frame.reindex(columns=meta.columns)
    for name, dtype in meta.dtypes.items():
        if frame.dtypes[name] != dtype:        # only the columns whose dtype differs are converted
            try:
                frame[name] = frame[name].astype(dtype)
            except (ValueError, TypeError, OverflowError):
                pass
    return frame.set_axis(pandas.RangeIndex(start, start + len(frame)), axis=0)


def read(definition: Any, paths: Paths, *, prefix_bytes: int = 0, raw: bool = False) -> dict[str, Any]:
    """{container: dask.dataframe.DataFrame} of the packet files `paths` (a list, or a glob pattern), one
    partition per file, for every container a packet can end in. Lazy: nothing is read or decoded until
    a compute (or persist); each file is decoded once per compute that needs it, on the active scheduler,
    and its problems reach the client as one ReadWarning naming the file. Rows are numbered across files
    in order, as Definition.read over the files one after another. The columns and dtypes come from one
    packet of zero values per container, built and read back here (a column whose values do not fit that
    dtype in some file keeps its own there)."""
    dask = require("dask", "reading on Dask")
    dataframe = require("dask.dataframe", "reading on Dask")
    require("pandas", "reading on Dask")
    files = file_paths(paths)
    document, root = definition_document(definition)
    local = worker_definition(document, root)
    shared = dask.delayed(document, pure=True)
    # Not pure: a file may have changed since the last call, so each call decodes afresh.
    tables = [dask.delayed(decode_file, pure=False)(shared, root, path, prefix_bytes, raw) for path in files]
    result = {}
    for name in packet_containers(local):
        meta = sample_meta(local, name, raw)
        parts, start = [], 0
        for table in tables:
            parts.append(dask.delayed(conform)(table, name, meta, start))
            start = dask.delayed(rows_after)(start, table, name)
        # Columns keep the dtypes the tables have: Dask's own conversion of object columns to strings would
        # break binary parameters (bytes) and differ from one process.
        with dask.config.set({"dataframe.convert-string": False}):
            # Without a sample (meta None), Dask learns the columns from the first file's table.
            result[name] = dataframe.from_delayed(parts, meta=meta, verify_meta=False)
    return result


def arrow_schema(frame: Any) -> Any:
    """The Arrow schema of one partition (object columns typed by their values; null when empty)."""
    import pyarrow

    return pyarrow.Schema.from_pandas(frame, preserve_index=False)


def to_parquet(definition: Any, paths: Paths, directory: Union[str, os.PathLike], *, prefix_bytes: int = 0,
               raw: bool = False) -> dict[str, str]:
    """Decode `paths` on the active scheduler into one Parquet dataset per container,
    `directory`/CONTAINER/part.N.parquet (one part per file); {container: its directory}."""
    from bitrove_xtce.decoding.tables import with_field_metadata

    pyarrow = require("pyarrow", "Parquet output")
    dask = require("dask", "reading on Dask")
    written = {}
    frames = read(definition, paths, prefix_bytes=prefix_bytes, raw=raw)
    frames = dict(zip(frames, dask.persist(*frames.values())))      # each file decoded once
    parameters = worker_definition(*definition_document(definition)).parameters     # units for the schemas
    rows = dask.compute(*[frame.map_partitions(len).sum() for frame in frames.values()])
    for (name, frame), count in zip(frames.items(), rows):
        if not count:              # a container no file holds: no dataset
            continue
        # One schema for every part, from the values themselves (Dask would guess object columns' types).
        schemas = dask.compute(*[dask.delayed(arrow_schema)(part) for part in frame.to_delayed()])
        schema = with_field_metadata(pyarrow.unify_schemas(list(schemas)), parameters)
        target = os.path.join(os.fspath(directory), name.replace(os.sep, "_"))
        frame.to_parquet(target, write_index=False, schema=schema)
        written[name] = target
    return written
