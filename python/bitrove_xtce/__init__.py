"""bitrove_xtce: from a mission's XTCE definition and recorded packet streams to exact values.

Bit-exact compiled layouts over whole packet files, the float formats that ``bitrove``
refuses (MIL-STD-1750A, IBM, DEC, TI), and XTCE definitions on top of them.
"""

from bitrove_xtce import _native

__all__: list[str] = []
del _native
