"""Plans and engineering converters made when a packet first meets them: a table made on lookup answers
as the table made whole would, the first packet makes only its own container's entries, and a stream
decodes the same whether the tables were made lazily or all at once."""

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from bitrove_xtce._native import Calibration, EngineeringValues
from bitrove_xtce.decoding.compiled import extend_fields
from bitrove_xtce.decoding.engineering import checked_at_decode
from bitrove_xtce.decoding.field_codec import fixed_bits
from bitrove_xtce.decoding.lazy_table import LazyTable
from bitrove_xtce.model.parts import (BinaryEncoding, Container, FloatEncoding, IntegerEncoding, Parameter,
                                      ParameterEntry, ParameterType, StringEncoding)
import test_xtce_context_packets as contexts
from conftest import as_lists, quietly

NAMES = st.lists(st.text("abcdef", min_size=1, max_size=3), unique=True, max_size=8)


@given(NAMES, st.lists(st.text("abcdefg", min_size=1, max_size=3), max_size=12))
def test_a_lazy_table_answers_as_the_whole_table(names, lookups):
    made = []

    def make(name):
        made.append(name)
        return name.upper()
    table, whole = LazyTable(names, make), {name: name.upper() for name in names}
    for name in lookups:
        assert table.get(name, "-") == whole.get(name, "-")
        assert (name in table) == (name in whole)
        if name not in whole:
            with pytest.raises(KeyError):
                table[name]
    # Each entry made once, on its first lookup, and none that was not asked for.
    assert made == list(dict.fromkeys(name for name in lookups if name in whole))
    assert len(table) == len(whole) and list(table) == list(whole) and table.keys() == list(whole)
    assert table.items() == list(whole.items()) and table.values() == list(whole.values()) and table == whole
    assert dict(table) == whole and {**table} == whole


class Counting(dict):
    """Converters made on a miss and not kept: each packet asks again."""

    def __init__(self, made):
        super().__init__()
        self.made = made

    def __missing__(self, name):
        if name == "z":
            raise KeyError(name)
        self.made.append(name)
        return Calibration("polynomial", (1.0, 2.0)) if name == "a" else None


def test_engineering_values_ask_a_dict_subclass_for_the_names_it_lacks():
    made = []
    values = EngineeringValues(Counting(made))
    assert values({"a": 3, "b": b"x"}) == {"a": 7.0, "b": b"x"}
    assert values({"a": 1}) == {"a": 3.0}
    assert made == ["a", "b", "a"]
    with pytest.raises(KeyError):
        values({"a": 1, "z": 2})
    # A LazyTable keeps what it made: the second packet finds it.
    made.clear()
    table = LazyTable(["a", "b"], lambda name: made.append(name) or Calibration("polynomial", (0.0, 3.0)))
    assert EngineeringValues(table)({"b": 2}) == {"b": 6.0} and EngineeringValues(table)({"b": 1}) == {"b": 3.0}
    assert made == ["b"]


def large_document(containers, per_container):
    """Containers C0.. of `per_container` calibrated 8-bit parameters each, chosen by the first byte ID."""
    count = containers * per_container
    types = '<IntegerParameterType name="ID_T"><IntegerDataEncoding sizeInBits="8"/></IntegerParameterType>' + "".join(
        f'<IntegerParameterType name="T{i}"><IntegerDataEncoding sizeInBits="8"><DefaultCalibrator>'
        f'<PolynomialCalibrator><Term coefficient="{i}" exponent="1"/></PolynomialCalibrator></DefaultCalibrator>'
        f'</IntegerDataEncoding></IntegerParameterType>' for i in range(count))
    parameters = '<Parameter name="ID" parameterTypeRef="ID_T"/>' + "".join(
        f'<Parameter name="P{i}" parameterTypeRef="T{i}"/>' for i in range(count))
    chosen = "".join(
        f'<SequenceContainer name="C{c}"><BaseContainer containerRef="Root"><RestrictionCriteria>'
        f'<Comparison parameterRef="ID" value="{c}"/></RestrictionCriteria></BaseContainer><EntryList>'
        + "".join(f'<ParameterRefEntry parameterRef="P{i}"/>'
                  for i in range(c * per_container, (c + 1) * per_container))
        + "</EntryList></SequenceContainer>" for c in range(containers))
    # SAME adds nothing to C1: the two share one plan.
    same = ('<SequenceContainer name="SAME"><BaseContainer containerRef="C1"/><EntryList/></SequenceContainer>')
    return (f'<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="L"><TelemetryMetaData>'
            f'<ParameterTypeSet>{types}</ParameterTypeSet><ParameterSet>{parameters}</ParameterSet><ContainerSet>'
            f'<SequenceContainer name="Root" abstract="true"><EntryList><ParameterRefEntry parameterRef="ID"/>'
            f'</EntryList></SequenceContainer>{chosen}{same}</ContainerSet></TelemetryMetaData></SpaceSystem>').encode()


@pytest.mark.parametrize("key, leaf, made", [(3, "C3", ["C3"]), (1, "SAME", ["C1", "SAME"])])
def test_the_first_packet_makes_only_what_it_meets(key, leaf, made):
    definition = bitrove_xtce.load(large_document(5, 4))
    packet = next(iter(definition.packets(bytes([key, 1, 2, 3, 4]), framing=5)))
    assert packet.container == leaf and packet.ok
    assert packet.values == {"ID": key, **{f"P{i}": float(i * (i % 4 + 1)) for i in range(key * 4, key * 4 + 4)}}
    compiled, converters = definition._compiled, definition._converters
    assert list(dict.keys(compiled.plans)) == made
    assert set(dict.keys(converters)) <= set(packet.raw)
    assert set(dict.keys(converters.calibrations)) == set(packet.raw)
    # The rest is there when asked for: a container that adds nothing shares its base's plan.
    assert compiled.plans["SAME"] is compiled.plans["C1"] is not compiled.plans["C0"]
    assert len(compiled.plans) == 7 and all(plan is not None for plan in compiled.plans.values())


def made_whole(definition):
    """The definition with every plan and converter made before its first packet."""
    compiled, converters = definition._compile(), definition._converters
    compiled.plans.items(), converters.items(), converters.calibrations.items(), converters.native
    assert dict.__len__(compiled.plans) == len(compiled.plans)
    return definition


def decoded(document, data, raw, whole):
    """packets() and read() of a stream, with their warnings, by a definition loaded afresh."""
    definition = bitrove_xtce.load(document)
    if whole:
        made_whole(definition)
    packets, told = quietly(lambda: [(p.container, repr(p.raw if raw else p.values), p.flags, p.problem)
                                     for p in definition.packets(data)])
    columns, told_read = quietly(definition.read, data, raw=raw)
    return packets, [str(w) for w in told], [str(w) for w in told_read], as_lists(columns)


@pytest.mark.parametrize("raw", [False, True])
def test_a_stream_decodes_the_same_made_lazily_or_whole(demosat, packet_files, raw):
    data = packet_files[0].read_bytes()[:-3]        # the last packet cut short
    assert decoded(demosat.document, data, raw, False) == decoded(demosat.document, data, raw, True)


@settings(max_examples=25, deadline=None)
@given(rows=contexts.rows_of)
def test_context_calibrated_packets_decode_the_same_made_lazily_or_whole(rows):
    data = b"".join(contexts.packet(*row) for row in rows)
    assert decoded(contexts.DOCUMENT, data, False, False) == decoded(contexts.DOCUMENT, data, False, True)


ENCODINGS = st.one_of(st.builds(IntegerEncoding, st.integers(1, 64), st.just("unsigned")),
                      st.builds(FloatEncoding, st.sampled_from([32, 64]), st.just("IEEE754")),
                      st.builds(StringEncoding, st.just("UTF-8"), st.sampled_from([8, 16])),
                      st.builds(BinaryEncoding, st.sampled_from([8, 24])))
ENTRIES = st.lists(st.tuples(st.sampled_from(["integer", "float", "boolean", "enumerated", "string", "binary"]),
                             ENCODINGS), max_size=8)


@given(ENTRIES)
def test_the_container_walk_places_fields_as_each_entry_says(entries):
    """extend_fields against the rule it follows: every field one after the other, none of a container
    with a field checked packet by packet (a number or boolean written as text or bytes)."""
    parts = [ParameterEntry(Parameter(f"P{i}", ParameterType(f"T{i}", kind, encoding)))
             for i, (kind, encoding) in enumerate(entries)]
    fields, tail, order = [], [], []
    end = extend_fields(None, Container("C", parts), 3, fields, tail, order=order)
    if any(checked_at_decode(entry.parameter.type) for entry in parts):
        assert end is None
        return
    starts = [3]
    for entry in parts:
        starts.append(starts[-1] + fixed_bits(entry.parameter.type.encoding))
    assert end == starts[-1] and not tail and order == [entry.parameter.name for entry in parts]
    assert fields == [(entry.parameter.name, entry.parameter.type.encoding, start) for entry, start in zip(parts, starts)]
