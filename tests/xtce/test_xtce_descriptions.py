"""What the definition says of each parameter beside its values: units and descriptions on
definition.parameters, in `info`, Arrow field metadata and pandas attrs; enumerations as categorical
columns holding every label of their type; times in UTC in tables and files."""

import datetime
import json

import pytest

import bitrove_xtce
from conftest import ccsds, one_container_xtce, pack_bits

TYPES = """
  <FloatParameterType name="VOLT_T"><UnitSet><Unit>V</Unit></UnitSet>
    <IntegerDataEncoding sizeInBits="8"><DefaultCalibrator><PolynomialCalibrator>
      <Term exponent="1" coefficient="0.5"/></PolynomialCalibrator></DefaultCalibrator></IntegerDataEncoding>
  </FloatParameterType>
  <FloatParameterType name="AREA_T" shortDescription="type text"><LongDescription>type long text</LongDescription>
    <UnitSet><Unit power="2">m</Unit><Unit>kg</Unit></UnitSet><IntegerDataEncoding sizeInBits="8"/>
  </FloatParameterType>
  <EnumeratedParameterType name="MODE_T"><IntegerDataEncoding sizeInBits="8"/><EnumerationList>
    <Enumeration value="2" label="SCIENCE"/><Enumeration value="0" label="SAFE"/>
    <Enumeration value="5" maxValue="6" label="TEST"/></EnumerationList></EnumeratedParameterType>
  <AbsoluteTimeParameterType name="TIME_T"><Encoding><IntegerDataEncoding sizeInBits="32"/></Encoding>
    <ReferenceTime><Epoch>UNIX</Epoch></ReferenceTime></AbsoluteTimeParameterType>"""
FIELDS = [("VOLT", "VOLT_T"), ("AREA", "AREA_T"), ("MODE", "MODE_T"), ("TIME", "TIME_T")]


DOCUMENT = one_container_xtce(TYPES, FIELDS).replace(
    b'<Parameter name="VOLT" parameterTypeRef="VOLT_T"/>',
    b'<Parameter name="VOLT" parameterTypeRef="VOLT_T" shortDescription=" bus voltage ">'
    b'<LongDescription>measured after the regulator</LongDescription></Parameter>')


@pytest.fixture(scope="module")
def definition():
    return bitrove_xtce.load(DOCUMENT)


# Two packets: VOLT 0.5 V and 1.0 V; MODE SAFE then TEST (SCIENCE never seen); TIME 1 s and 2 s from 1970.
STREAM = ccsds(1, pack_bits((1, 8), (3, 8), (0, 8), (1, 32))) + ccsds(1, pack_bits((2, 8), (4, 8), (6, 8), (2, 32)))


@pytest.mark.parametrize("name, unit, description, long_description", [
    ("VOLT", "V", "bus voltage", "measured after the regulator"),
    ("AREA", "m^2*kg", "type text", "type long text"),        # the type's texts when the parameter has none
    ("MODE", None, None, None),
])
def test_units_and_descriptions_are_kept(definition, name, unit, description, long_description):
    parameter = definition.parameters[name]
    assert (parameter.unit, parameter.description, parameter.long_description) == (unit, description,
                                                                                   long_description)


@pytest.mark.parametrize("inside, description, long_description", [
    ('<ShortDescription> older schemas </ShortDescription>', "older schemas", None),
    ('<LongDescription>a</LongDescription><ShortDescription>b</ShortDescription>', "b", "a"),
    ('<LongDescription>first</LongDescription><LongDescription>second</LongDescription>', None, "first"),
    ('<xtce:ShortDescription xmlns:xtce="http://www.omg.org/space/xtce">prefixed</xtce:ShortDescription>',
     "prefixed", None),
])
def test_description_elements_as_each_schema_writes_them(inside, description, long_description):
    document = one_container_xtce(TYPES, FIELDS).replace(
        b'<Parameter name="MODE" parameterTypeRef="MODE_T"/>',
        f'<Parameter name="MODE" parameterTypeRef="MODE_T">{inside}</Parameter>'.encode())
    parameter = bitrove_xtce.load(document).parameters["MODE"]
    assert (parameter.description, parameter.long_description) == (description, long_description)
    # the shortDescription attribute is the one kept where both are written
    document = document.replace(b'parameterTypeRef="MODE_T">', b'parameterTypeRef="MODE_T" shortDescription="attr">')
    assert bitrove_xtce.load(document).parameters["MODE"].description == "attr"


def test_info_shows_units_and_descriptions(tmp_path, capsys):
    from bitrove_xtce.tools.cli import main

    path = tmp_path / "d.xml"
    path.write_bytes(DOCUMENT)
    assert main(["info", str(path)]) == 0
    lines = {line.split()[0]: line for line in capsys.readouterr().out.splitlines() if line.startswith("  ")}
    assert lines["VOLT"].endswith("polynomial calibration [V]  bus voltage")
    assert lines["AREA"].endswith("[m^2*kg]  type text")
    assert lines["TIME"].endswith("seconds from UNIX")


def test_pandas_frames_carry_units_categories_and_utc_times(definition):
    pandas = pytest.importorskip("pandas")
    frame = definition.to_pandas(STREAM)["CCSDSPacket"]
    assert frame.attrs["units"] == {"VOLT": "V", "AREA": "m^2*kg"}
    assert frame.attrs["descriptions"] == {"VOLT": "bus voltage", "AREA": "type text"}
    assert list(frame["MODE"].cat.categories) == ["SAFE", "SCIENCE", "TEST"]      # by raw value, each once
    assert frame["MODE"].tolist() == ["SAFE", "TEST"]
    assert frame["TIME"].tolist() == [pandas.Timestamp(1, unit="s", tz="UTC"), pandas.Timestamp(2, unit="s", tz="UTC")]
    raw = definition.to_pandas(STREAM, raw=True)["CCSDSPacket"]
    assert raw["MODE"].tolist() == [0, 6] and str(raw["MODE"].dtype) == "uint8"


def test_arrow_fields_carry_units_dictionaries_and_utc_times(definition):
    pyarrow = pytest.importorskip("pyarrow")
    table = definition.to_arrow(STREAM)["CCSDSPacket"]
    volt = table.schema.field("VOLT")
    assert volt.metadata == {b"unit": b"V", b"description": b"bus voltage"}
    assert table.schema.field("PKT_LEN").metadata is None
    mode = table.column("MODE").combine_chunks()
    assert mode.type == pyarrow.dictionary(pyarrow.int32(), pyarrow.string())
    assert mode.dictionary.to_pylist() == ["SAFE", "SCIENCE", "TEST"] and mode.to_pylist() == ["SAFE", "TEST"]
    assert table.schema.field("TIME").type == pyarrow.timestamp("ns", tz="UTC")
    assert table.column("TIME").to_pylist()[1] == datetime.datetime(1970, 1, 1, 0, 0, 2, tzinfo=datetime.timezone.utc)


def test_files_hold_times_as_iso_texts_and_parquet_keeps_units(definition, tmp_path):
    from bitrove_xtce.tools.table_files import write_jsonl, write_parquet

    table = definition.read(STREAM)["CCSDSPacket"]
    write_jsonl(table, tmp_path / "t.jsonl")
    rows = [json.loads(line) for line in (tmp_path / "t.jsonl").read_text().splitlines()]
    assert [row["TIME"] for row in rows] == ["1970-01-01T00:00:01.000000000Z", "1970-01-01T00:00:02.000000000Z"]
    parquet = pytest.importorskip("pyarrow.parquet")
    write_parquet(table, tmp_path / "t.parquet", parameters=definition.parameters)
    assert parquet.read_schema(tmp_path / "t.parquet").field("VOLT").metadata[b"unit"] == b"V"
