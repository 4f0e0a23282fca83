"""The report's charts: matplotlib figures written as inline SVG elements.

Every chart is drawn on its own Figure, without pyplot, so no backend is
chosen for the caller (a notebook keeps its own). Fixed settings make the SVG
the same bytes on every run: no date in the metadata, element ids salted with the
chart's own name (two charts on one page never share an id), text kept as
text, and no mathtext (a "$" in an artefact's text is printed as it is).
"""

from __future__ import annotations

import datetime as dt
import io
import re
from collections.abc import Mapping, Sequence
from html import escape

import matplotlib
import matplotlib.dates
from matplotlib.figure import Figure
from matplotlib.lines import Line2D

# Colours that keep their contrast on white paper and in grey print; marks are
# told apart by their shape as well, never by colour alone.
_INK = "#1f4e79"
_OK = "#2e7d32"
_BAD = "#b71c1c"
_WARN = "#8a5a00"

_SETTINGS = {
    "svg.fonttype": "none",
    "font.family": "sans-serif",
    "font.size": 9,
    "text.parse_math": False,
    "axes.spines.top": False,
    "axes.spines.right": False,
}


def _svg(fig: Figure, salt: str, label: str) -> str:
    """The figure as an <svg> element, labelled for screen readers."""
    buf = io.StringIO()
    with matplotlib.rc_context({"svg.hashsalt": salt}):
        fig.savefig(buf, format="svg", metadata={"Date": None, "Creator": None})
    text = buf.getvalue()
    text = text[text.index("<svg") :]
    text = re.sub(r"<metadata>.*?</metadata>\s*", "", text, count=1, flags=re.S)
    return text.replace("<svg ", f'<svg role="img" aria-label="{escape(label)}" ', 1)


def _date_axis(ax, first: dt.date, last: dt.date) -> None:
    """Ticks on whole days: each day named for a short period, a few for a long one."""
    days = (last - first).days + 1
    if days <= 14:
        ticks = [first + dt.timedelta(days=n) for n in range(days)]
        ax.set_xticks([matplotlib.dates.date2num(d) for d in ticks], [d.isoformat() for d in ticks])
        if days > 5:
            ax.tick_params(axis="x", labelrotation=30)
        return
    locator = matplotlib.dates.AutoDateLocator(minticks=3, maxticks=12)
    locator.intervald[matplotlib.dates.DAILY] = [1, 2, 3, 7, 14]
    ax.xaxis.set_major_locator(locator)
    ax.xaxis.set_major_formatter(matplotlib.dates.ConciseDateFormatter(locator))


def _figure(width: float, height: float) -> Figure:
    return Figure(figsize=(width, height), layout="constrained")


def plays_per_day(days: Mapping[dt.date, int], zone: str, label: str) -> str:
    """Bars of plays per calendar day; a filled step line for long periods."""
    with matplotlib.rc_context(_SETTINGS):
        fig = _figure(7.5, 2.6)
        ax = fig.add_subplot()
        xs = sorted(days)
        ys = [days[d] for d in xs]
        if len(xs) <= 62:
            ax.bar(xs, ys, width=0.8, color=_INK)
        else:
            ax.fill_between(xs, ys, step="mid", color=_INK, linewidth=0)
        ax.set_ylabel("plays")
        ax.set_xlabel(f"day ({zone})")
        ax.yaxis.get_major_locator().set_params(integer=True)
        _date_axis(ax, xs[0], xs[-1])
        return _svg(fig, "plays-per-day", label)


def plays_per_hour(hours: Sequence[int], zone: str, label: str) -> str:
    """24 bars: the plays of each hour of the day, summed over the days."""
    with matplotlib.rc_context(_SETTINGS):
        fig = _figure(7.5, 2.4)
        ax = fig.add_subplot()
        ax.bar(range(24), hours, width=0.8, color=_INK)
        ax.set_xticks(range(24))
        ax.set_xlim(-0.6, 23.6)
        ax.set_ylabel("plays")
        ax.set_xlabel(f"hour of the day ({zone})")
        return _svg(fig, "plays-per-hour", label)


def billing_per_reference(refs: Sequence[tuple[str, int, int]], label: str) -> str:
    """Horizontal bars per advertiser reference: units billed and tenge billed.

    refs: (reference, units in thousandths, amount in tiyn), in the order to draw, top first.
    """
    with matplotlib.rc_context(_SETTINGS):
        fig = _figure(7.5, 0.6 + 0.28 * max(len(refs), 1))
        units_ax, amount_ax = fig.subplots(1, 2, sharey=True)
        names = [r[0] for r in refs]
        ys = list(range(len(refs)))
        units_ax.barh(ys, [r[1] / 1000 for r in refs], color=_INK)
        amount_ax.barh(ys, [r[2] / 100 for r in refs], color=_OK)
        units_ax.set_yticks(ys, names)
        units_ax.invert_yaxis()
        units_ax.set_xlabel("units billed")
        amount_ax.set_xlabel("amount billed (KZT)")
        return _svg(fig, "billing-per-reference", label)


# How a day is marked on a timeline: (marker, colour, legend text).
MARKS = {
    "failed": ("X", _BAD, "check failed"),
    "break": ("|", _BAD, "broken link"),
    "missing": ("s", _BAD, "missing day"),
    "unlinked": ("D", _WARN, "link not checked"),
    "differs": ("P", _BAD, "a pack holds a different seal"),
}


def _spans(days: Sequence[dt.date]) -> list[tuple[float, int]]:
    """Runs of consecutive days as (left edge, width in days), a day centred on its date."""
    spans: list[list] = []
    for day in sorted(days):
        if spans and spans[-1][0] + dt.timedelta(days=spans[-1][1]) == day:
            spans[-1][1] += 1
        else:
            spans.append([day, 1])
    return [(matplotlib.dates.date2num(start) - 0.5, width) for start, width in spans]


def timelines(lanes: Sequence[tuple[str, Sequence[dt.date], Mapping[str, Sequence[dt.date]]]], label: str) -> str:
    """One lane per sequence: runs of days present and passing as bars, marked days as symbols.

    lanes: (name, the days that passed, {mark: days}) with marks from MARKS.
    """
    with matplotlib.rc_context(_SETTINGS):
        fig = _figure(7.5, 0.9 + 0.45 * len(lanes))
        ax = fig.add_subplot()
        used = set()
        for y, (_, passed, marked) in enumerate(lanes):
            ax.broken_barh(_spans(passed), (y - 0.3, 0.6), color=_INK, linewidth=0)
            for mark, days in marked.items():
                if not days:
                    continue
                used.add(mark)
                marker, colour, _ = MARKS[mark]
                if mark == "missing":
                    # A run of missing days is one hatched box; a single day keeps its symbol.
                    runs = _spans(days)
                    ax.broken_barh(
                        [r for r in runs if r[1] > 1],
                        (y - 0.3, 0.6),
                        facecolor="none",
                        edgecolor=colour,
                        hatch="//",
                        linewidth=1,
                    )
                    days = [matplotlib.dates.num2date(r[0] + 0.5).date() for r in runs if r[1] == 1]
                # A break sits on the boundary between the day and the one before.
                xs = [matplotlib.dates.date2num(d) - (0.5 if mark == "break" else 0) for d in sorted(days)]
                size = 18 if mark == "break" else 6
                ax.plot(
                    xs,
                    [y] * len(xs),
                    linestyle="none",
                    marker=marker,
                    markersize=size,
                    markeredgewidth=3 if mark == "break" else 1,
                    color=colour,
                    markerfacecolor="none" if mark == "missing" else colour,
                    zorder=3,
                )
        ax.set_yticks(range(len(lanes)), [lane[0] for lane in lanes])
        ax.set_ylim(len(lanes) - 0.4, -0.6)
        all_days = [d for _, passed, marked in lanes for d in [*passed, *(x for ds in marked.values() for x in ds)]]
        first, last = min(all_days), max(all_days)
        ax.set_xlim(matplotlib.dates.date2num(first) - 1, matplotlib.dates.date2num(last) + 1)
        _date_axis(ax, first, last)
        handles = [Line2D([], [], color=_INK, linewidth=6, label="present, check passed")]
        for mark in MARKS:
            if mark in used:
                marker, colour, text = MARKS[mark]
                handles.append(
                    Line2D(
                        [],
                        [],
                        linestyle="none",
                        marker=marker,
                        color=colour,
                        markerfacecolor="none" if mark == "missing" else colour,
                        label=text,
                    )
                )
        ax.legend(
            handles=handles, loc="lower left", bbox_to_anchor=(0, 1.02), ncols=min(len(handles), 3), frameon=False
        )
        return _svg(fig, "timelines", label)
