"""bitrove-xtce commands and bitrove-xtce command, as the README shows them and on bad input."""

import os
import re
import subprocess
import sysconfig

import pytest

import bitrove_xtce
from bitrove_xtce.tools.cli import main
from conftest import DEMOSAT_XML, ROOT


def test_readme_command_walk_through_prints_what_it_shows(tmp_path):
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    section = readme[readme.index("## Building commands"):readme.index("## The command line, tables")]
    commands = re.search(r"```shell\n(.*?)```", section, flags=re.S).group(1).splitlines()
    shown = re.findall(r"```text\n(.*?)```", section, flags=re.S)
    (tmp_path / "examples").symlink_to(ROOT / "examples")
    env = {**os.environ, "PATH": sysconfig.get_path("scripts") + os.pathsep + os.environ.get("PATH", "")}
    outputs = []
    for command in commands:
        done = subprocess.run(command, shell=True, cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
        assert done.returncode == 0 and not done.stderr, (command, done.stderr)
        outputs.append(done.stdout)
    assert outputs == shown


def test_the_printed_packet_is_the_one_encode_command_builds(capsys):
    assert main(["command", str(DEMOSAT_XML), "SET_GAIN", "GAIN=12.5", "SRC_SEQ_CTR=3"]) == 0
    printed = capsys.readouterr().out.strip()
    definition = bitrove_xtce.load(DEMOSAT_XML)
    assert bytes.fromhex(printed) == definition.encode_command("SET_GAIN", {"GAIN": 12.5}, SRC_SEQ_CTR=3)


def test_output_file_holds_the_packet(tmp_path, capsys):
    target = tmp_path / "noop.bin"
    assert main(["command", str(DEMOSAT_XML), "NOOP", "-o", str(target)]) == 0
    assert bitrove_xtce.load(DEMOSAT_XML).decode_command(target.read_bytes()).name == "NOOP"
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("words, status, message", [
    (["SET_HEATER", "HEATER=9"], 2, "command 'SET_HEATER', argument 'HEATER': 9 is outside its valid range 1 <= x <= 4"),
    (["SET_HEATER", "HEATER"], 2, "'HEATER' is not ARG=VALUE"),
    (["SET_HEATER", "HEATER=two"], 2, "HEATER: 'two' is not a value of its type"),
    (["SET_HEATER", "HEATER=1", "SPEED=3"], 2, "command SET_HEATER has no argument SPEED (its arguments: OPCODE, "
                                                "HEATER, STATE)"),
    (["LAUNCH"], 2, "unknown command LAUNCH (the definition has TC, NOOP, SET_MODE, SET_HEATER, SET_GAIN)"),
    (["TC"], 2, "command 'TC' is abstract"),
    (["SET_MODE", "MODE=FAST"], 2, "'FAST' is not a label of 'MODE_ARG' (SAFE, STANDBY, SCIENCE)"),
    (["SET_MODE", "MODE=3", "--raw"], 0, ""),
])
def test_command_line_refusals(words, status, message, capsys):
    assert main(["command", str(DEMOSAT_XML), *words]) == status
    error = capsys.readouterr().err
    assert message in error and (status == 0) == (error == "")


def test_a_definition_without_commands_says_so(tmp_path, capsys):
    from conftest import one_container_xtce

    path = tmp_path / "plain.xml"
    path.write_bytes(one_container_xtce("", []))
    assert main(["commands", str(path)]) == 0
    assert capsys.readouterr().out == "(no commands)\n"


def test_aggregate_and_array_arguments_are_written_as_json(tmp_path, capsys):
    from command_documents import COMPOUND_TYPES, DOCUMENT

    path = tmp_path / "compound.xml"
    nested = f'<SpaceSystem name="AOCS"><CommandMetaData>{COMPOUND_TYPES}</CommandMetaData></SpaceSystem>'
    path.write_bytes(DOCUMENT.replace(b"</SpaceSystem>", nested.encode() + b"</SpaceSystem>"))
    words = ['TARGET={"X": -2, "Y": 0.5}', "GAINS=[1, 50, 100]"]
    assert main(["command", str(path), "POINT", *words]) == 0
    packet = bytes.fromhex(capsys.readouterr().out)
    decoded = bitrove_xtce.load(path).decode_command(packet)
    assert decoded.arguments["TARGET"] == {"X": -2, "Y": 0.5} and decoded.arguments["GAINS"] == [1, 50, 100]
    assert main(["command", str(path), "POINT", "TARGET=5", "GAINS=[1, 2, 3]"]) == 2
    assert "TARGET: '5' is not a value of its type" in capsys.readouterr().err


def test_time_arguments_are_written_as_iso_8601(tmp_path, capsys):
    """Instants and durations on the command line, and in the listing of initial values and ranges."""
    from command_documents import TIMED
    from conftest import one_container_xtce, with_commands

    path = tmp_path / "timed.xml"
    path.write_bytes(with_commands(one_container_xtce("", []), TIMED))
    assert main(["commands", str(path)]) == 0
    listing = capsys.readouterr().out
    assert "WHEN: absolute_time range 2020-01-01T00:00:00Z <= x < 2030-01-01T00:00:00Z\n" in listing
    assert "WAIT: relative_time range x <= 3600 s default 10 s\n" in listing
    assert "default 1970-01-01T00:00:05Z\n" in listing
    assert main(["command", str(path), "AT_TIME", "WHEN=2024-05-01T00:00:00Z", "WAIT=PT1H", "SRC_SEQ_CTR=0"]) == 0
    packet = bytes.fromhex(capsys.readouterr().out)
    assert packet[6:] == bytes.fromhex("66318600") + (7200).to_bytes(2, "big") + (5).to_bytes(2, "big")
    assert main(["command", str(path), "AT_TIME", "WHEN=2019-05-01T00:00:00Z"]) == 2
    assert "is outside its valid range 2020-01-01T00:00:00Z <= x" in capsys.readouterr().err
    assert main(["command", str(path), "AT_TIME", "WHEN=yesterday"]) == 2
    assert "WHEN: 'yesterday' is not a value of its type" in capsys.readouterr().err


def test_repeated_arguments_are_written_as_json_lists(tmp_path, capsys):
    from command_documents import REPEATS
    from conftest import one_container_xtce, with_commands

    path = tmp_path / "repeats.xml"
    path.write_bytes(with_commands(one_container_xtce("", []), REPEATS))
    header = ["VERSION=0", "TYPE=1", "SEC_HDR_FLG=0", "SEQ_FLGS=3", "SRC_SEQ_CTR=0"]
    words = ["ROWS=[1, 1000]", 'MODES=["ON", "OFF", "ON"]', "SPARE=[1, 2, 3]", *header]
    assert main(["command", str(path), "TABLE", *words]) == 0
    packet = bytes.fromhex(capsys.readouterr().out)
    decoded = bitrove_xtce.load(path).decode_command(packet)
    assert decoded.arguments == {"N": 2, "ROWS": [1, 1000], "MODES": ["ON", "OFF", "ON"]}
    assert decoded.fields["SPARE"] == [1, 2, 3]
    assert main(["command", str(path), "TABLE", "ROWS=[1, 2000]", *words[1:]]) == 2
    assert "argument 'ROWS': 2000 is outside its valid range 0 <= x <= 1000" in capsys.readouterr().err
