"""A quick look at parameters: engineering values against packet index or a time parameter, one panel per
parameter, drawn with matplotlib's Agg backend (no display needed)."""

from __future__ import annotations

from typing import Any, Optional

from bitrove_xtce.decoding.extras import require


class PlotError(ValueError):
    """A parameter that cannot be plotted from this stream."""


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


def axis_label(name: str, unit: Optional[str]) -> str:
    """A parameter's name with its unit, as an axis shows it."""
    return f"{name} [{unit}]" if unit else name


def plot(columns: dict[str, dict[str, Any]], parameters: list[str], output: str, *,
         time: Optional[str] = None, title: str = "", units: Optional[dict[str, Optional[str]]] = None) -> None:
    """Draw each parameter of `columns` ({container: {parameter: column}}) in its own panel and save a PNG;
    `units` ({parameter: unit}) label the axes."""
    units = units or {}
    panels = []
    for parameter in parameters:
        found = series(columns, parameter, time)
        if not found:
            with_time = f" together with {time}" if time is not None else ""
            raise PlotError(f"no decoded packet holds {parameter}{with_time}")
        try:
            panels.append((parameter, [(container, _plottable(x), _plottable(y)) for container, x, y in found]))
        except PlotError as error:
            raise PlotError(f"{parameter} {error}") from None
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
            for container, xs, ys in found:
                labels = any(isinstance(v, str) for v in ys)      # states hold until the next packet
                ax.plot(xs, ys, ".-", markersize=3, linewidth=0.8, label=container,
                        drawstyle="steps-post" if labels else "default")
            ax.set_ylabel(axis_label(parameter, units.get(parameter)))
            ax.grid(True, alpha=0.3)
            if len(found) > 1:
                ax.legend(fontsize="small")
        axes[-1, 0].set_xlabel(axis_label(time, units.get(time)) if time is not None else "packet index")
        if not any(isinstance(v, str) or hasattr(xs, "dtype") for _, found in panels for _, xs, _ in found
                   for v in xs[:1]):
            axes[-1, 0].xaxis.set_major_locator(MaxNLocator(nbins=6))    # room for long times
        if title:
            figure.suptitle(title)
        figure.tight_layout()
        figure.savefig(output, format="png")
    finally:
        pyplot.close(figure)
