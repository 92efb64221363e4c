"""Decoded streams as tables: one pandas DataFrame or pyarrow Table per container, carrying what the
definition says of each parameter: units and descriptions (pandas frame.attrs["units"] and
["descriptions"], Arrow field metadata "unit" and "description"), enumerations as categorical /
dictionary columns holding every label of their type, and times in UTC."""

from __future__ import annotations

from typing import Any, Optional

from bitrove_xtce.decoding.extras import require


def _plain(column: Any) -> Any:
    """A column as something pandas and pyarrow take as it is (one-dimensional NumPy arrays stay, other
    columns become lists)."""
    if hasattr(column, "dtype"):
        # An array column of several dimensions is one array per row (a list of lists in Arrow).
        return column if column.ndim == 1 else column.tolist()
    return list(column)


def enumeration_labels(ptype: Any) -> list[str]:
    """Every label of an enumerated type, each once, in the order of their raw values."""
    ranges = getattr(ptype, "ranges", ())      # maxValue ranges, kept as ranges: ordered by their lowest value
    order = sorted([*ptype.labels.items(), *((low, label) for low, _, label in ranges)], key=lambda item: item[0])
    return list(dict.fromkeys(label for _, label in order))


def _categorical(ptype: Any, raw: bool) -> bool:
    """Whether a column holds an enumeration's labels."""
    return not raw and ptype is not None and ptype.kind == "enumerated"


def _texts(parameters: dict, names: Any, attribute: str) -> dict[str, str]:
    """{parameter: its unit or description} of the named parameters that have one."""
    found = {}
    for name in names:
        parameter = parameters.get(name)
        text = getattr(parameter, attribute, None) if parameter is not None else None
        if text:
            found[name] = text
    return found


def columns_to_pandas(columns: dict[str, dict[str, Any]], parameters: Optional[dict] = None,
                      raw: bool = False) -> dict[str, Any]:
    """{container: DataFrame} of the {container: {parameter: column}} that Definition.read returns;
    `parameters` (Definition.parameters) gives units, descriptions and enumeration labels."""
    pandas = require("pandas", "tables as pandas DataFrames")
    parameters = parameters or {}
    frames = {}
    for container, table in columns.items():
        data = {}
        for name, column in table.items():
            ptype = parameters[name].type if name in parameters else None
            column = _plain(column)
            if _categorical(ptype, raw):
                column = pandas.Categorical(column, categories=enumeration_labels(ptype))
            elif getattr(column, "dtype", None) is not None and column.dtype.kind == "M":
                column = pandas.DatetimeIndex(column).tz_localize("UTC")
            data[name] = column
        frame = pandas.DataFrame(data)
        frame.attrs["units"] = _texts(parameters, table, "unit")
        frame.attrs["descriptions"] = _texts(parameters, table, "description")
        frames[container] = frame
    return frames


def _arrow_column(pyarrow: Any, column: Any, ptype: Any, raw: bool) -> Any:
    """One column as an Arrow array: enumerations as dictionaries of every label, times as UTC timestamps."""
    if _categorical(ptype, raw):
        labels = enumeration_labels(ptype)
        position = {label: i for i, label in enumerate(labels)}
        indices = pyarrow.array([None if value is None else position[value] for value in column], pyarrow.int32())
        return pyarrow.DictionaryArray.from_arrays(indices, pyarrow.array(labels, pyarrow.string()))
    if getattr(column, "dtype", None) is not None and column.dtype.kind == "M":
        return pyarrow.array(column, pyarrow.timestamp("ns", tz="UTC"))
    return pyarrow.array(_plain(column))


def field_metadata(parameter: Any) -> Optional[dict[str, str]]:
    """The Arrow field metadata of a parameter's column: its unit and description, where it has them."""
    metadata = {key: text for key, text in (("unit", getattr(parameter, "unit", None)),
                                            ("description", getattr(parameter, "description", None))) if text}
    return metadata or None


def with_field_metadata(schema: Any, parameters: dict) -> Any:
    """An Arrow schema with each parameter's field_metadata on its field."""
    pyarrow = require("pyarrow", "tables as Arrow tables")
    return pyarrow.schema([field.with_metadata(field_metadata(parameters.get(field.name)) or field.metadata or {})
                           for field in schema], schema.metadata)


def columns_to_arrow(columns: dict[str, dict[str, Any]], parameters: Optional[dict] = None,
                     raw: bool = False) -> dict[str, Any]:
    """{container: pyarrow.Table} of the {container: {parameter: column}} that Definition.read returns;
    `parameters` (Definition.parameters) gives field metadata and enumeration labels."""
    pyarrow = require("pyarrow", "tables as Arrow tables")
    parameters = parameters or {}
    tables = {}
    for container, table in columns.items():
        arrays, fields = [], []
        for name, column in table.items():
            parameter = parameters.get(name)
            array = _arrow_column(pyarrow, column, parameter.type if parameter is not None else None, raw)
            arrays.append(array)
            fields.append(pyarrow.field(name, array.type, metadata=field_metadata(parameter)))
        tables[container] = pyarrow.Table.from_arrays(arrays, schema=pyarrow.schema(fields))
    return tables


def columns_to_xarray(columns: dict[str, dict[str, Any]], parameters: Optional[dict] = None,
                      raw: bool = False) -> dict[str, Any]:
    """{container: xarray.Dataset} of the {container: {parameter: column}} that Definition.read returns:
    one variable per parameter along the dimension "packet", with `units`, `description` and (for
    enumerations) `labels` attributes; times as datetime64[ns] in UTC."""
    xarray = require("xarray", "tables as xarray Datasets")
    import numpy

    parameters = parameters or {}
    datasets = {}
    for container, table in columns.items():
        variables = {}
        for name, column in table.items():
            parameter = parameters.get(name)
            attrs = {key: text for key, text in (("units", getattr(parameter, "unit", None)),
                                                   ("description", getattr(parameter, "description", None)))
                     if text}
            if parameter is not None and _categorical(parameter.type, raw):
                attrs["labels"] = enumeration_labels(parameter.type)
            if not hasattr(column, "dtype"):
                values = numpy.empty(len(column), dtype=object)
                values[:] = list(column)
                column = values
            variables[name] = xarray.Variable(("packet",), column, attrs)
        datasets[container] = xarray.Dataset(variables)
    return datasets


def to_xarray(definition: Any, source: Any, **options: Any) -> dict[str, Any]:
    """{container: xarray.Dataset} of a stream; `options` are those of Definition.read."""
    return columns_to_xarray(definition.read(source, **options), definition.parameters, options.get("raw", False))


def to_pandas(definition: Any, source: Any, **options: Any) -> dict[str, Any]:
    """{container: pandas.DataFrame} of a stream; `options` are those of Definition.read."""
    return columns_to_pandas(definition.read(source, **options), definition.parameters, options.get("raw", False))


def to_arrow(definition: Any, source: Any, *, structs: bool = False, **options: Any) -> dict[str, Any]:
    """{container: pyarrow.Table} of a stream; `options` are those of Definition.read. With `structs`, an
    aggregate parameter is one struct column (its members' columns as its fields, nested aggregates as
    nested structs) instead of one column per leaf member."""
    tables = columns_to_arrow(definition.read(source, **options), definition.parameters, options.get("raw", False))
    if structs:
        tables = {container: aggregates_as_structs(table, definition.parameters) for container, table in tables.items()}
    return tables


def aggregates_as_structs(table: Any, parameters: dict) -> Any:
    """An Arrow table whose leaf-member columns (`PARAM.member.sub`) of each aggregate parameter are
    gathered into one struct column `PARAM`, in the place of its first member, the members in order."""
    pyarrow = require("pyarrow", "tables as Arrow tables")

    def gathered(prefix: str, ptype: Any) -> Optional[Any]:
        arrays, names = [], []
        for member, member_type in ptype.members:
            name = f"{prefix}.{member}"
            if member_type.kind == "aggregate":
                array = gathered(name, member_type)
            else:
                array = table.column(name).combine_chunks() if name in table.column_names else None
            if array is None:
                return None           # a member without a column of its own (an array of aggregates): kept flat
            arrays.append(array)
            names.append(member)
        return pyarrow.StructArray.from_arrays(arrays, names=names)

    arrays, fields, done = [], [], set()
    for field in table.schema:
        head = field.name.split(".", 1)[0] if "." in field.name else None
        parameter = parameters.get(head) if head is not None else None
        if parameter is not None and parameter.type.kind == "aggregate" and head not in done:
            struct = gathered(head, parameter.type)
            if struct is not None:
                done.add(head)
                arrays.append(struct)
                fields.append(pyarrow.field(head, struct.type, metadata=field_metadata(parameter)))
                continue
        if head in done:
            continue               # a member already in its struct
        arrays.append(table.column(field.name))
        fields.append(field)
    return pyarrow.Table.from_arrays(arrays, schema=pyarrow.schema(fields))
