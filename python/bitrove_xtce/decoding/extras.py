"""Optional libraries, imported only when a feature needs them, with the extra that installs each."""

from __future__ import annotations

import importlib
import importlib.util
from types import ModuleType

# One row per optional module: the distribution that provides it and the extra of bitrove that installs it.
EXTRAS = {
    "tqdm": ("tqdm", "cli"),
    "pandas": ("pandas", "pandas"),
    "pyarrow": ("pyarrow", "arrow"),
    "xarray": ("xarray", "xarray"),
    "pyarrow.parquet": ("pyarrow", "arrow"),
    "matplotlib": ("matplotlib", "plot"),
    "dask": ("dask", "dask"),
    "dask.dataframe": ("dask[dataframe]", "dask"),
    "distributed": ("distributed", "dask"),
}


class MissingExtra(ImportError):
    """An optional library that a feature needs is not installed; the message says how to install it."""


def require(module: str, purpose: str) -> ModuleType:
    """Import `module` for `purpose` (e.g. "parquet output"), or raise MissingExtra naming the extra."""
    try:
        return importlib.import_module(module)
    except ImportError:
        distribution, extra = EXTRAS[module]
        raise MissingExtra(f"{purpose} needs {distribution}: pip install 'bitrove[{extra}]'") from None


def check(module: str, purpose: str) -> None:
    """Raise MissingExtra now if `module` is not installed, without importing it (to fail before long work)."""
    if importlib.util.find_spec(module.partition(".")[0]) is None:
        distribution, extra = EXTRAS[module]
        raise MissingExtra(f"{purpose} needs {distribution}: pip install 'bitrove[{extra}]'")
