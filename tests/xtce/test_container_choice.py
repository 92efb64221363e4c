"""containers=[...]: only the packets of the chosen containers (and those derived from them) are decoded
and given; the others are sent nowhere at dispatch (their fields are never read) and counted as skipped."""

import warnings

import pytest

import bitrove_xtce
from bitrove_xtce.decoding.compiled import Compiled
from bitrove_xtce.decoding.packet_decoder import PacketDecoder
from conftest import DEMOSAT_XML, ccsds

CHOICES = [["HK"], ["SCIENCE", "EVENT"], "EVENT", ["CCSDSPacket"], []]


def as_lists(columns):
    return {c: {n: (v.tolist() if hasattr(v, "tolist") else list(v)) for n, v in t.items()}
            for c, t in columns.items()}


def chosen_names(choice):
    everything = {"HK", "SCIENCE", "EVENT"}
    names = {choice} if isinstance(choice, str) else set(choice)
    return everything if "CCSDSPacket" in names else names


@pytest.mark.parametrize("per_packet", [False, True], ids=["compiled", "per-packet"])
@pytest.mark.parametrize("choice", CHOICES, ids=str)
def test_chosen_containers_only(packet_files, per_packet, choice):
    definition = bitrove_xtce.load(DEMOSAT_XML)
    if per_packet:
        definition._compiled = Compiled(definition._decoder, None)
    data = packet_files[0].read_bytes()
    names = chosen_names(choice)
    every = list(definition.packets(data))
    expected = [(p.container, p.raw, p.values, p.index, p.offset) for p in every if p.container in names]
    got = [(p.container, p.raw, p.values, p.index, p.offset) for p in definition.packets(data, containers=choice)]
    assert got == expected
    skipped = {}
    for p in every:
        if p.container not in names:
            skipped[p.container] = skipped.get(p.container, 0) + 1
    assert definition.last_summary.skipped == skipped
    assert definition.last_summary.decoded == len(expected)
    columns = as_lists(definition.read(data, containers=choice))
    summary = definition.last_summary
    assert summary.skipped == skipped and summary.packets == len(every) and summary.decoded == len(expected)
    assert columns == {c: t for c, t in as_lists(definition.read(data)).items() if c in names}


@pytest.mark.parametrize("per_packet", [False, True], ids=["compiled", "per-packet"])
def test_the_others_are_never_decoded(demosat, packet_files, monkeypatch, per_packet):
    definition = bitrove_xtce.load(demosat.document)
    if per_packet:
        definition._compiled = Compiled(definition._decoder, None)
    read_containers = []
    entries = PacketDecoder.entries

    def counting(self, container, *args):
        read_containers.append(container.name)
        return entries(self, container, *args)
    monkeypatch.setattr(PacketDecoder, "entries", counting)
    compiled = definition._compile()
    used = []
    if compiled.usable:             # each Layout that reads a whole container says when it is used
        for name, plan in compiled.plans.items():
            if plan is not None:
                plan.layout = Recording(plan.layout, name, used)
    data = packet_files[0].read_bytes()
    list(definition.packets(data, containers=["EVENT"]))
    definition.read(data, containers=["EVENT"])
    assert set(read_containers) <= {"CCSDSPacket", "SecondaryHeader", "EVENT"}
    assert set(used) <= {"EVENT"}
    assert definition.last_summary.skipped["HK"] > 0


class Recording:
    """A Layout that notes the container it reads for."""

    def __init__(self, layout, name, used):
        self.layout, self.name, self.used = layout, name, used

    def __getattr__(self, attribute):
        self.used.append(self.name)
        return getattr(self.layout, attribute)


def test_an_unknown_container_is_refused(demosat):
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="no container named 'HKK'"):
        demosat.packets(b"", containers=["HKK"])
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="no container named 'HKK'"):
        demosat.read(b"", containers=["HKK"])


def test_skipped_packets_of_unknown_apids_still_name_them(demosat, packet_files):
    data = packet_files[1].read_bytes() + ccsds(1234, bytes(12))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        list(demosat.packets(data, containers=["HK"]))
    assert demosat.last_summary.unmatched_apids == {1234: 1}
    assert any(isinstance(w.message, bitrove_xtce.ReadWarning) and "1234" in str(w.message) for w in caught)
