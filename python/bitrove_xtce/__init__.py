"""bitrove_xtce: from a mission's XTCE definition and recorded packet streams to exact values.

Bit-exact compiled layouts over whole packet files, the float formats that ``bitrove``
refuses (MIL-STD-1750A, IBM, DEC, TI), and XTCE definitions on top of them.
"""

from bitrove_xtce import _native

__all__: list[str] = []
del _native

# XTCE definitions and packet streams.
from bitrove_xtce.definition import Definition, load  # noqa: E402
from bitrove_xtce.packet import Packet  # noqa: E402
from bitrove_xtce.problems import (PacketError, PacketWarning, XtceDefinitionError,  # noqa: E402
                                   XtceEncodeError)

__all__ += ["Definition", "Packet", "PacketError", "PacketWarning", "XtceDefinitionError", "XtceEncodeError", "load"]
