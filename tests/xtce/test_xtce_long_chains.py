"""Long chains of base containers and deeply nested ContainerRefEntries load, decode, encode and are
described without recursion limits (their speed is measured in bench/bench_xtce_load.py)."""

import pytest

import bitrove_xtce
from bitrove_xtce.tools.describe import describe
from conftest import ccsds, container_chain_xtce, pack_bits

HEADER_RAW = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}


@pytest.mark.parametrize("count, nesting, leaf", [(20000, "base", "C19999"), (3000, "ref", "HK")])
def test_long_chains_decode_encode_and_describe(count, nesting, leaf):
    definition = bitrove_xtce.load(container_chain_xtce(count, nesting))
    packets = [ccsds(5, pack_bits((value, 16)), sequence=i) for i, value in enumerate((0xBEEF, 0, 0xFFFF))]
    decoded = list(definition.packets(b"".join(packets)))
    assert [(p.container, p.values["X"], p.flags) for p in decoded] == [(leaf, 0xBEEF, ()), (leaf, 0, ()),
                                                                        (leaf, 0xFFFF, ())]
    slow = definition._decoder.decode(packets[2])        # the per-packet decoder, beside the compiled one
    assert (slow.container, slow.raw["X"], slow.problem) == (leaf, 0xFFFF, None)
    assert [int(x) for x in definition.read(b"".join(packets))[leaf]["X"]] == [0xBEEF, 0, 0xFFFF]
    assert definition.encode(leaf, {"X": 0xBEEF}, raw=HEADER_RAW) == packets[0]
    lines = list(describe(definition))
    assert any(line.startswith(f"{leaf}: ") and "8 bytes" in line for line in lines)


def test_a_long_cycle_of_container_refs_is_refused():
    document = container_chain_xtce(3000, "ref").replace(b'<ParameterRefEntry parameterRef="X"/>',
                                                         b'<ContainerRefEntry containerRef="R0"/>', 1)
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="contains itself"):
        bitrove_xtce.load(document)
