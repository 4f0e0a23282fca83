"""The audit's rows as text: a summary table, CSV and JSON lines.

CSV and JSON lines hold one record per row with the same fields: kind,
files, code, status, ok, messages, details. In CSV the list and object
fields (files, messages, details) are JSON texts, so that no path or message
can break a cell.
"""

from __future__ import annotations

import csv
import itertools
import json
import json.encoder
from collections import Counter
from typing import IO, Any, Iterable, Optional, Sequence

from .model import CHECKS, CROSS_CHECKS, UNCLASSIFIED, UNPAIRED, Row

FIELDS = ("kind", "files", "code", "status", "ok", "messages", "details")
_KIND_ORDER = CHECKS + (UNCLASSIFIED, UNPAIRED) + CROSS_CHECKS


def record(row: Row) -> dict[str, Any]:
    """The row as plain values, in FIELDS order."""
    return {
        "kind": row.kind,
        "files": list(row.files),
        "code": row.code,
        "status": row.status,
        "ok": row.ok,
        "messages": list(row.messages),
        "details": _plain(row.details),
    }


def _plain(value: Any) -> Any:
    if isinstance(value, dict):
        # Most values are texts and numbers: they are taken as they are
        # rather than through a call each, a good part of a large audit's end.
        return {str(k): v if type(v) in _SCALARS else _plain(v)
                for k, v in value.items() if not str(k).startswith("_")}
    if isinstance(value, (list, tuple)):
        return [v if type(v) in _SCALARS else _plain(v) for v in value]
    return value


_SCALARS = frozenset((str, int, float, bool, type(None)))
_ENCODER = json.JSONEncoder(ensure_ascii=False, separators=(",", ":"))
# JSONEncoder.encode makes its C encoder anew at every call, a good part of
# the time of a small value; made once here, with the same settings. The
# records are trees, so the check for cycles is left out.
_C_ENCODER = json.encoder.c_make_encoder
_ENCODE = _C_ENCODER and _C_ENCODER(None, _ENCODER.default, json.encoder.encode_basestring, None, ":", ",",
                                    False, False, True)


def _json(value: Any) -> str:
    if _ENCODE is None:  # an interpreter without the C encoder
        return _ENCODER.encode(value)
    return "".join(_ENCODE(value, 0))


def _line(row: Row) -> str:
    return _json(record(row)) + "\n"


class Lines:
    """The JSON lines of rows, made ahead (`add`, as an audit's rows come)
    and taken by `write_jsonl`; a row not added is encoded there."""

    def __init__(self) -> None:
        self._made: dict[int, tuple[Row, str]] = {}  # by id; the row is held, so its id stays its own

    def add(self, rows: Iterable[Row]) -> None:
        for row in rows:
            self._made[id(row)] = (row, _line(row))

    def take(self, row: Row) -> str:
        """The row's line, no longer held here."""
        made = self._made.pop(id(row), None)
        return made[1] if made is not None and made[0] is row else _line(row)


def write_jsonl(rows: Iterable[Row], out: IO[str], made: Optional[Lines] = None) -> None:
    """One JSON line per row; `made` holds lines made ahead."""
    lines = map(made.take if made else _line, rows)
    while True:
        part = "".join(itertools.islice(lines, 1024))  # a few writes, none of them large
        if not part:
            return
        out.write(part)


def write_csv(rows: Iterable[Row], out: IO[str]) -> None:
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(FIELDS)
    for row in rows:
        r = record(row)
        writer.writerow([r["kind"], _json(r["files"]), r["code"], r["status"], "true" if r["ok"] else "false",
                         _json(r["messages"]), _json(r["details"])])


def summary(rows: Sequence[Row], at: str | None = None) -> str:
    """A table of rows per kind (all, OK, not OK), then one line per row that
    is not OK: kind, code, the day or the first file, the first message."""
    bad = [r for r in rows if not r.ok]
    lines = [f"{len(rows)} row(s), {len(rows) - len(bad)} OK, {len(bad)} not OK"
             + (f", judged at {at}" if at else "")]
    counts = Counter(r.kind for r in rows)
    failed = Counter(r.kind for r in bad)
    kinds = sorted(counts, key=lambda k: (_KIND_ORDER.index(k) if k in _KIND_ORDER else len(_KIND_ORDER), k))
    width = max([len("kind")] + [len(k) for k in kinds])
    lines.append("")
    lines.append(f"{'kind':<{width}}  {'rows':>6}  {'OK':>6}  {'not OK':>6}")
    for k in kinds:
        lines.append(f"{k:<{width}}  {counts[k]:>6}  {counts[k] - failed[k]:>6}  {failed[k]:>6}")
    if bad:
        lines.append("")
        lines.append("not OK:")
        code_width = max(len(r.code) for r in bad)
        for r in bad:
            where = r.details.get("day") if r.kind in CROSS_CHECKS else None
            where = where or (r.files[0] if r.files else "")
            message = _first_complaint(r)
            lines.append(f"  {r.kind:<{width}}  {r.code:<{code_width}}  {where}  {message}".rstrip())
    return "\n".join(lines) + "\n"


def _first_complaint(row: Row) -> str:
    """The message that says what is wrong: for a check row the last line
    (its standard error), otherwise the row's sentence."""
    return row.messages[-1] if row.messages else ""
