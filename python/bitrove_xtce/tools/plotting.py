"""A quick look at parameters: engineering values against packet index or a time parameter, one panel per
parameter, drawn with matplotlib's Agg backend (no display needed). Several streams are drawn one after
another; a line is never drawn across the gap between two streams, nor across a gap in time (a step
more than GAP_FACTOR times the usual one)."""

from __future__ import annotations

import os
from typing import Any, Optional

from bitrove_xtce.decoding.extras import require


# A step of the x axis this many times the median step is a gap in the data, left open.
GAP_FACTOR = 5.0

# The picture formats, by the output's suffix.
PICTURE_FORMATS = {".png": "png", ".svg": "svg", ".pdf": "pdf"}


class PlotError(ValueError):
    """A parameter that cannot be plotted from this stream."""


def plot_format(output: str) -> str:
    """The picture format the output's suffix names, or PlotError."""
    suffix = os.path.splitext(output)[1].lower()
    if suffix not in PICTURE_FORMATS:
        raise PlotError(f"the suffix of {output} picks the picture's format: .png, .svg or .pdf")
    return PICTURE_FORMATS[suffix]


def runs(xs: list, ys: list) -> list[tuple[list, list]]:
    """(xs, ys) split where the x step is a gap: more than GAP_FACTOR times the median positive step
    (numbers only; an x axis of labels or fewer than three points is one run)."""
    numbers = [x for x in xs if isinstance(x, (int, float))]
    if len(numbers) != len(xs) or len(xs) < 3:
        return [(xs, ys)]
    steps = sorted(b - a for a, b in zip(xs, xs[1:]) if b - a > 0)
    if not steps:
        return [(xs, ys)]
    limit = steps[len(steps) // 2] * GAP_FACTOR
    cuts = [0] + [i + 1 for i, (a, b) in enumerate(zip(xs, xs[1:])) if b - a > limit] + [len(xs)]
    return [(xs[a:b], ys[a:b]) for a, b in zip(cuts, cuts[1:])]


def series(columns: dict[str, dict[str, Any]], parameter: str, time: Optional[str]) -> list[tuple[str, Any, Any]]:
    """(container, x, y) for each container whose table holds `parameter` (and `time` when named)."""
    found = []
    for container, table in columns.items():
        if parameter in table and (time is None or time in table):
            y = table[parameter]
            x = table[time] if time is not None else range(len(y))
            found.append((container, x, y))
    return found


def _plottable(values: Any) -> Any:
    """Numbers as they are (None as NaN); times as datetime64 (UTC), durations as seconds; labels
    (enumerations, booleans, text) as categories."""
    kind = getattr(getattr(values, "dtype", None), "kind", "")
    if kind == "M":
        return values.astype("M8[us]")
    if kind == "m":
        return values.astype("m8[ns]").astype("float64") / 1e9
    values = values.tolist() if hasattr(values, "tolist") else list(values)
    if any(isinstance(v, (bytes, bytearray)) for v in values):
        raise PlotError("holds binary values")
    if all(v is None or isinstance(v, (int, float)) for v in values):
        return [float("nan") if v is None else v for v in values]
    return ["" if v is None else str(v) for v in values]


def axis_label(name: str, units: Optional[dict[str, str]]) -> str:
    """A parameter's name with its units, when it has any."""
    unit = (units or {}).get(name, "")
    return f"{name} ({unit})" if unit else name


def is_datetime(values: Any) -> bool:
    """Whether an x column holds times converted to dates (drawn as a UTC time axis)."""
    kind = getattr(getattr(values, "dtype", None), "kind", "")
    return kind == "M" or any(hasattr(v, "isoformat") for v in list(values[:1]))


def plot(streams: list[dict[str, dict[str, Any]]], parameters: list[str], output: str, picture: str = "png", *,
         time: Optional[str] = None, units: Optional[dict[str, str]] = None, title: str = "") -> None:
    """Draw each parameter of the streams' columns ({container: {parameter: column}} per stream, in order)
    in its own panel and save it in the format `picture` (png, svg or pdf)."""
    if isinstance(streams, dict):
        streams = [streams]
    panels = []
    dates = False
    for parameter in parameters:
        found, start = [], 0
        for columns in streams:
            length = 0
            for container, x, y in series(columns, parameter, time):
                length = max(length, len(y))
                dates = dates or (time is not None and is_datetime(x))
                try:
                    xs = list(x) if dates else _plottable(x)
                    if time is None:
                        xs = [start + i for i in xs]
                    found.append((container, xs, _plottable(y)))
                except PlotError as error:
                    raise PlotError(f"{parameter} {error}") from None
            start += max(length, max((len(next(iter(t.values()))) for t in columns.values() if t), default=0))
        if not found:
            with_time = f" together with {time}" if time is not None else ""
            raise PlotError(f"no decoded packet holds {parameter}{with_time}")
        panels.append((parameter, found))
    matplotlib = require("matplotlib", "plotting")   # only once the data is known to be drawable
    matplotlib.use("Agg")
    from matplotlib import pyplot
    from matplotlib.ticker import MaxNLocator

    # Times read as they are (1000000015, not 15 + 1e9 nor 1.000000015e9).
    with pyplot.rc_context({"axes.formatter.useoffset": False, "axes.formatter.limits": (-7, 15)}):
        figure, axes = pyplot.subplots(len(panels), 1, sharex=True, squeeze=False,
                                       figsize=(8, 1.2 + 1.6 * len(panels)), dpi=100)
    try:
        for ax, (parameter, found) in zip(axes[:, 0], panels):
            colours: dict[str, Any] = {}
            for container, xs, ys in found:
                labels = any(isinstance(v, str) for v in ys)      # states hold until the next packet
                for run_xs, run_ys in (runs(xs, ys) if not dates else [(xs, ys)]):
                    lines = ax.plot(run_xs, run_ys, ".-", markersize=3, linewidth=0.8, color=colours.get(container),
                                    label=container if container not in colours else None,
                                    drawstyle="steps-post" if labels else "default")
                    colours.setdefault(container, lines[0].get_color())
            ax.set_ylabel(axis_label(parameter, units))
            ax.grid(True, alpha=0.3)
            if len(colours) > 1:
                ax.legend(fontsize="small")
        axes[-1, 0].set_xlabel(f"{axis_label(time, units)}, UTC" if dates and time is not None else
                               axis_label(time, units) if time is not None else "packet index")
        if not dates and not any(isinstance(v, str) for _, found in panels for _, xs, _ in found for v in xs[:1]):
            axes[-1, 0].xaxis.set_major_locator(MaxNLocator(nbins=6))    # room for long times
        if title:
            figure.suptitle(title)
        figure.tight_layout()
        figure.savefig(output, format=picture)
    finally:
        pyplot.close(figure)
