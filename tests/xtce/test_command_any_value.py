"""Whatever a caller gives a command's arguments, encode_command() builds a packet that reads back, or
refuses with XtceEncodeError naming the argument: no other exception escapes."""

import datetime
import re
import warnings

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from command_documents import ARGUMENT_REFS, CONTAINER_SET, SHAPES, TIMED
from conftest import one_container_xtce, with_commands

COMMANDS = {"SHAPES": (SHAPES, ["GRID", "N", "VECTOR", "PAIR", "SPOT", "TRIPLE", "CORNER"]),
            "LOAD": (ARGUMENT_REFS, ["KIND", "COUNT", "DATA", "EXTRA", "TAIL"]),
            "PING": (CONTAINER_SET, ["V"]), "AT_TIME": (TIMED, ["WHEN", "WAIT", "TICKS"])}
DEFINITIONS = {name: bitrove_xtce.load(with_commands(one_container_xtce("", []), document))
               for name, (document, _) in COMMANDS.items()}

leaf_values = st.one_of(
    st.integers(-2 ** 40, 2 ** 40), st.floats(allow_nan=True), st.text("ab\0 1", max_size=4), st.binary(max_size=4),
    st.none(), st.booleans(), st.sampled_from(["PLAIN", "FULL", "SAFE"]),
    st.datetimes(timezones=st.just(datetime.timezone.utc)), st.timedeltas())
values = st.recursive(leaf_values, lambda inner: st.lists(inner, max_size=4) | st.dictionaries(
    st.sampled_from("XYAB"), inner, max_size=3), max_leaves=8)


@settings(max_examples=300, deadline=None)
@given(command=st.sampled_from(sorted(COMMANDS)), data=st.data(), raw=st.booleans(), rounding=st.booleans())
def test_any_value_is_built_or_refused_naming_its_argument(command, data, raw, rounding):
    definition = DEFINITIONS[command]
    arguments = data.draw(st.dictionaries(st.sampled_from(COMMANDS[command][1]), values, max_size=4))
    try:
        packet = definition.encode_command(command, arguments, raw=raw, rounding=rounding)
    except bitrove_xtce.XtceEncodeError as error:
        assert str(error).startswith(f"command {command!r}")
        return
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert definition.decode_command(packet).name.startswith(command)


@pytest.mark.parametrize("command, arguments, raw, message", [
    ("AT_TIME", {"WHEN": "2024-01-01"}, False, "argument 'WHEN': '2024-01-01' is neither a datetime nor a number of "
                                                "seconds"),
    ("AT_TIME", {"WHEN": 1.7e9, "WAIT": datetime.datetime(2024, 1, 1)}, False,
     "argument 'WAIT': 2024-01-01T00:00:00 is neither a timedelta nor a number of seconds"),
    ("AT_TIME", {"WHEN": True}, False, "argument 'WHEN': True is neither a datetime nor a number of seconds"),
    ("AT_TIME", {"WHEN": 1.5}, True, "argument 'WHEN': 1.5 is not a raw value of its field (an int)"),
    ("PING", {"V": True}, True, "argument 'V': True is not a raw value of its field (an int)"),
    ("LOAD", {"KIND": [1], "DATA": b""}, True, "argument 'KIND': [1] is not a raw value of 'KIND_T' (0, 1, 2)"),
    ("LOAD", {"KIND": 0, "DATA": "ab"}, True, "argument 'DATA': 'ab' is not a raw value of its field (bytes)"),
])
def test_values_of_the_wrong_type_are_refused_naming_what_is_taken(command, arguments, raw, message):
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=re.escape(f"command {command!r}, {message}")):
        DEFINITIONS[command].encode_command(command, arguments, raw=raw)
