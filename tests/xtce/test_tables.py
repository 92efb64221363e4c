"""Tables of a stream (pandas and Arrow) hold exactly what Definition.read gives, and a definition
pickles as its document."""

import pickle
import sys

import pytest

from bitrove_xtce.decoding.extras import MissingExtra

pandas = pytest.importorskip("pandas")
pyarrow = pytest.importorskip("pyarrow")


def plain(column):
    return column.tolist() if hasattr(column, "tolist") else list(column)


@pytest.mark.parametrize("raw", [False, True], ids=["engineering", "raw"])
def test_pandas_and_arrow_tables_hold_what_read_gives(demosat, packet_files, raw):
    expected = demosat.read(packet_files[0], raw=raw)
    frames = demosat.to_pandas(packet_files[0], raw=raw)
    arrows = demosat.to_arrow(packet_files[0], raw=raw)
    assert list(frames) == list(arrows) == list(expected) and len(expected) == 3
    for container, columns in expected.items():
        assert list(frames[container].columns) == arrows[container].column_names == list(columns)
        for name, column in columns.items():
            assert frames[container][name].tolist() == plain(column), (container, name)
            assert arrows[container].column(name).to_pylist() == plain(column), (container, name)
    if not raw:   # labels, texts and bytes arrive as such, not as codes
        assert set(frames["HK"]["HEATER_1"]) <= {"ON", "OFF"} and isinstance(frames["EVENT"]["EVENT_DATA"][0], bytes)


@pytest.mark.parametrize("module, call, extra", [("pandas", "to_pandas", "pandas"), ("pyarrow", "to_arrow", "arrow")])
def test_missing_library_names_the_extra(demosat, monkeypatch, module, call, extra):
    monkeypatch.setitem(sys.modules, module, None)          # import fails as if not installed
    with pytest.raises(MissingExtra, match=rf"needs {module}: pip install 'bitrove\[{extra}\]'"):
        getattr(demosat, call)(b"")


def test_definition_pickles_as_its_document(demosat, packet_files):
    copy = pickle.loads(pickle.dumps(demosat))
    assert copy is not demosat and copy.document == demosat.document and copy.root == demosat.root
    assert [(p.container, p.raw) for p in copy.packets(packet_files[1])] == \
        [(p.container, p.raw) for p in demosat.packets(packet_files[1])]
