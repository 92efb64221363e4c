"""`bitrove_xtce.dask`: many packet files on a Dask cluster. The module lives in tools/; this path is the
one users import, and it is that same module object (so attributes set on one are seen on the other)."""

import sys

from bitrove_xtce.tools import dask as _dask

sys.modules[__name__] = _dask
