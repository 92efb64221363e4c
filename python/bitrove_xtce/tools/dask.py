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


def decode_file(document: Union[bytes, tuple[bytes, ...]], root: Optional[str], path: str, prefix_bytes: int, raw: bool) -> dict:
    """{container: pandas.DataFrame} of one file (a task on a worker)."""
    from bitrove_xtce.decoding.tables import to_pandas

    return to_pandas(worker_definition(document, root), path, prefix_bytes=prefix_bytes, raw=raw)


def shape(tables: dict) -> dict:
    """{container: (empty frame with its columns and dtypes, row count)}: what read() needs to know of a
    file's tables without moving them."""
    return {name: (frame.iloc[:0], len(frame)) for name, frame in tables.items()}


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
    """One file's table of `container` with the columns and dtypes of `meta`, rows numbered from `start`."""
    import pandas

    frame = tables.get(container)
    if frame is None:
        return meta
    if list(frame.columns) != list(meta.columns):
        frame = frame.reindex(columns=meta.columns)
    differ = {name: dtype for name, dtype in meta.dtypes.items() if frame.dtypes[name] != dtype}
    if differ:                      # only the columns whose dtype differs are converted (no copy otherwise)
        frame = frame.astype(differ)
    return frame.set_axis(pandas.RangeIndex(start, start + len(frame)), axis=0)


def read(definition: Any, paths: Paths, *, prefix_bytes: int = 0, raw: bool = False) -> dict[str, Any]:
    """{container: dask.dataframe.DataFrame} of the packet files `paths` (a list, or a glob pattern),
    decoded one task per file on the active scheduler. The decoded tables stay on the workers (persisted);
    rows are numbered across files in order, as Definition.read over the files one after another."""
    dask = require("dask", "reading on Dask")
    dataframe = require("dask.dataframe", "reading on Dask")
    pandas = require("pandas", "reading on Dask")
    files = file_paths(paths)
    document, root = definition_document(definition)
    shared = dask.delayed(document, pure=True)
    # Not pure: a file may have changed since the last call, so each call decodes afresh.
    tables = [dask.delayed(decode_file, pure=False)(shared, root, path, prefix_bytes, raw) for path in files]
    tables = list(dask.persist(*tables))
    shapes = dask.compute(*[dask.delayed(shape)(t) for t in tables])
    containers: list[str] = []
    for found in shapes:
        containers += [name for name in found if name not in containers]
    result = {}
    for name in containers:
        empties = [found[name][0] for found in shapes if name in found]
        columns: list[str] = []
        for empty in empties:
            columns += [c for c in empty.columns if c not in columns]
        meta = pandas.DataFrame({c: pandas.Series(dtype=common_dtype([e.dtypes[c] for e in empties if c in e]))
                                 for c in columns})
        parts, start = [], 0
        for table, found in zip(tables, shapes):
            parts.append(dask.delayed(conform)(table, name, meta, start))
            start += found[name][1] if name in found else 0
        # Columns keep the dtypes the tables have: Dask's own conversion of object columns to strings would
        # break binary parameters (bytes) and differ from one process.
        with dask.config.set({"dataframe.convert-string": False}):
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
    pyarrow = require("pyarrow", "Parquet output")
    dask = require("dask", "reading on Dask")
    written = {}
    for name, frame in read(definition, paths, prefix_bytes=prefix_bytes, raw=raw).items():
        # One schema for every part, from the values themselves (Dask would guess object columns' types).
        schemas = dask.compute(*[dask.delayed(arrow_schema)(part) for part in frame.to_delayed()])
        schema = pyarrow.unify_schemas(list(schemas))
        target = os.path.join(os.fspath(directory), name.replace(os.sep, "_"))
        frame.to_parquet(target, write_index=False, schema=schema)
        written[name] = target
    return written
