"""The audit report: one self-contained HTML file made from the rows of an audit.

    rows = velmo_verify.audit(["period/"], "roots.pem", at="2024-06-01T00:00:00Z")
    velmo_verify.report(rows, "report.html", roots="roots.pem", at="2024-06-01T00:00:00Z")

The page needs nothing but itself: no script, no style sheet or font from
elsewhere, the charts inline SVG. It opens with the verdict and the failures,
then counts the rows by kind and code, charts the plays and the billing of the
evidence packs, draws the sequences of audit anchors, seals and ledger days
with their breaks, and ends with what the run was judged against and how to
run it again. Every text that comes from an artefact or a file name is escaped.
The same rows and arguments give the same bytes.
"""

from __future__ import annotations

import datetime as dt
import hashlib
import os
import shlex
import unicodedata
from collections import Counter, defaultdict
from collections.abc import Iterable, Mapping, Sequence
from html import escape
from typing import IO, Any

from . import _charts

# The order rows are counted in: the checks, the checks across artefacts, the rest.
_KINDS = (
    "approval",
    "revocations",
    "anchor",
    "ledger",
    "inclusion",
    "seal",
    "evidence",
    "anchor-chain",
    "seal-chain",
    "seal-ledger",
    "pack-seal",
    "unclassified",
    "unpaired",
)

# Each drawn sequence: its name, the check whose rows give its days, and the
# checks across artefacts whose rows mark its days.
_SEQUENCES = (
    ("audit anchors", "anchor", ("anchor-chain",)),
    ("stats seals", "seal", ("seal-chain", "pack-seal")),
    ("ledger days", "ledger", ("seal-ledger",)),
)

_TOP_REFERENCES = 15


def report(
    rows: Iterable[Any],
    path: str | os.PathLike[str] | IO[str],
    *,
    roots: Any = None,
    at: str | dt.datetime | None = None,
    argv: Sequence[str] | None = None,
) -> None:
    """Writes the HTML report of `rows` (the audit's Row values) to `path`
    (a file name, or a text file open for writing).

    roots: what the run was judged against: a Roots (its `pem` text), a path
    to the PEM file, or the PEM text; None when unknown. at: the instant of
    the run (None: each check's own time). argv: the arguments of
    `python3 -m velmo_verify` that made the rows, shown as the command that
    runs the audit again (with `--at` added when it is missing and `at` is
    known). Raises OSError when the file cannot be written.
    """
    page = _page(list(rows), roots=roots, at=at, argv=argv)
    if hasattr(path, "write"):
        path.write(page)
        return
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(page)


# ---------------------------------------------------------------- text


def _clean(value: Any) -> str:
    """Text safe to put in the page: control and format characters (a
    right-to-left override could make a name read as another) and the
    undecodable bytes of a file name are written as escapes, never as
    themselves."""
    out = []
    for ch in str(value):
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:  # a byte os.fsdecode could not decode
            out.append(f"\\x{code - 0xDC00:02x}")
        elif ch in "\n\t":
            out.append(ch)
        elif unicodedata.category(ch) in ("Cc", "Cf", "Cs", "Cn", "Zl", "Zp"):
            out.append(f"\\u{code:04x}" if code > 0xFF else f"\\x{code:02x}")
        else:
            out.append(ch)
    return "".join(out)


def _e(value: Any) -> str:
    return escape(_clean(value), quote=True)


def _field(obj: Any, name: str, default: Any = None) -> Any:
    """A field of a details value: a mapping (dataclasses.asdict) or a dataclass."""
    if isinstance(obj, Mapping):
        return obj.get(name, default)
    return getattr(obj, name, default)


def _int(value: Any) -> int:
    try:
        return int(value)
    except (TypeError, ValueError):
        return 0


def _units(milli: int) -> str:
    sign = "-" if milli < 0 else ""
    return f"{sign}{abs(milli) // 1000}.{abs(milli) % 1000:03d}"


def _kzt(tiyn: int) -> str:
    sign = "-" if tiyn < 0 else ""
    return f"{sign}{abs(tiyn) // 100}.{abs(tiyn) % 100:02d}"


def _day(text: Any) -> dt.date | None:
    try:
        return dt.date.fromisoformat(str(text)) if text else None
    except ValueError:
        return None


def _ok(row: Any) -> bool:
    return row.code == "OK"


def _base_folder(rows: list[Any]) -> str:
    """The folder every row's files are under, to name them shorter ("" when none is shared)."""
    folders = {os.path.dirname(os.fsdecode(f)) for r in rows for f in r.files}
    try:
        base = os.path.commonpath(folders) if folders else ""
    except ValueError:  # absolute and relative paths mixed
        return ""
    return "" if base in ("", os.sep) else base


def _short(path: Any, base: str) -> str:
    text = os.fsdecode(path)
    return text[len(base) + 1 :] if base and text.startswith(base + os.sep) else text


# ---------------------------------------------------------------- zone


def _zone() -> tuple[dt.tzinfo, str]:
    """Plays are counted on the calendar days of Asia/Almaty, as the system
    bills them; UTC where this machine has no zone data."""
    try:
        from zoneinfo import ZoneInfo

        return ZoneInfo("Asia/Almaty"), "Asia/Almaty"
    except (ImportError, LookupError, OSError, ValueError):
        return dt.timezone.utc, "UTC"


def _hour(text: Any) -> dt.datetime | None:
    try:
        t = dt.datetime.fromisoformat(str(text).replace("Z", "+00:00"))
    except ValueError:
        return None
    return t if t.tzinfo is not None else None


# ---------------------------------------------------------------- page parts


def _verdict(rows: list[Any]) -> str:
    failed = sum(1 for r in rows if not _ok(r))
    if not rows:
        word, cls, text = "NOTHING AUDITED", "bad", "No artefact was found to check."
    elif failed:
        word, cls, text = "FAILED", "bad", f"{failed} of {len(rows)} rows failed."
    else:
        word, cls, text = "PASSED", "good", f"Every one of the {len(rows)} rows passed."
    return (
        f'<section aria-labelledby="verdict-h"><h2 id="verdict-h">Verdict</h2>'
        f'<p class="verdict {cls}"><strong>{word}</strong> {escape(text)}</p></section>'
    )


def _cell_lines(lines: Iterable[Any]) -> str:
    return "<br>".join(_e(x) for x in lines)


def _failures(rows: list[Any], base: str) -> str:
    failed = [r for r in rows if not _ok(r)]
    head = '<section aria-labelledby="failures-h"><h2 id="failures-h">Failures</h2>'
    if not failed:
        return head + "<p>None: every row passed.</p></section>"
    body = "".join(
        f"<tr><td class=kind>{_e(r.kind)}</td><td class=code>{_e(r.code)}</td>"
        f"<td class=day>{_e(_field(r.details, 'day', '') or '')}</td>"
        f"<td class=files>{_cell_lines(_short(f, base) for f in r.files)}</td>"
        f"<td class=msg>{_cell_lines(r.messages)}</td></tr>"
        for r in failed
    )
    return (
        head + f"<table id=failures><caption>{len(failed)} failed row(s), in the audit's order</caption>"
        '<thead><tr><th scope="col">Kind</th><th scope="col">Code</th><th scope="col">Day</th>'
        '<th scope="col">Files</th><th scope="col">Message</th></tr></thead>'
        f"<tbody>{body}</tbody></table></section>"
    )


def _kind_key(kind: str) -> tuple[int, str]:
    return (_KINDS.index(kind) if kind in _KINDS else len(_KINDS), kind)


def _counts(rows: list[Any]) -> str:
    counts = Counter((r.kind, r.code) for r in rows)
    keys = sorted(counts, key=lambda k: (_kind_key(k[0]), k[1] != "OK", k[1]))
    body = "".join(
        f'<tr{"" if code == "OK" else " class=bad"}><th scope="row">{_e(kind)}</th>'
        f"<td class=code>{_e(code)}</td><td class=num>{counts[kind, code]}</td></tr>"
        for kind, code in keys
    )
    return (
        '<section aria-labelledby="counts-h"><h2 id="counts-h">Rows by kind and code</h2>'
        '<table><thead><tr><th scope="col">Kind</th><th scope="col">Code</th><th scope="col">Rows</th></tr>'
        f"</thead><tbody>{body}</tbody></table></section>"
    )


def _figure(chart_id: str, svg: str, caption: str) -> str:
    return f'<figure id="{chart_id}" class=chart>{svg}<figcaption>{escape(caption)}</figcaption></figure>'


def _plays(rows: list[Any]) -> str:
    zone, zone_name = _zone()
    per_day: Counter[dt.date] = Counter()
    per_hour = [0] * 24
    packs = 0
    for row in rows:
        if row.kind != "evidence":
            continue
        hours = _field(row.details, "hours") or ()
        packs += 1 if hours else 0
        for entry in hours:
            t = _hour(_field(entry, "hour"))
            if t is None:
                continue
            local = t.astimezone(zone)
            plays = _int(_field(entry, "plays"))
            per_day[local.date()] += plays
            per_hour[local.hour] += plays
    head = '<section aria-labelledby="plays-h"><h2 id="plays-h">Plays</h2>'
    if not per_day:
        return head + "<p>No evidence pack passed its check: there are no recounted plays to show.</p></section>"
    total = sum(per_day.values())
    first, last = min(per_day), max(per_day)
    busiest = max(sorted(per_day), key=lambda d: per_day[d])
    peak = max(range(24), key=lambda h: per_hour[h])
    day_text = (
        f"Plays per day ({zone_name}) recounted from {packs} evidence pack(s): {total} plays on "
        f"{len(per_day)} day(s) from {first} to {last}; the busiest day is {busiest} with {per_day[busiest]}."
    )
    hour_text = (
        f"Plays per hour of the day ({zone_name}), summed over all days: the busiest hour is "
        f"{peak:02d}:00 with {per_hour[peak]} plays."
    )
    return (
        head
        + _figure("chart-plays-day", _charts.plays_per_day(per_day, zone_name, day_text), day_text)
        + _figure("chart-plays-hour", _charts.plays_per_hour(per_hour, zone_name, hour_text), hour_text)
        + "</section>"
    )


def _billing(rows: list[Any], base: str) -> str:
    lines = []
    for row in rows:
        if row.kind != "evidence":
            continue
        for line in _field(row.details, "lines") or ():
            lines.append((row, line))
    head = '<section aria-labelledby="billing-h"><h2 id="billing-h">Billing</h2>'
    if not lines:
        return head + "<p>No evidence pack passed its check: there are no billing lines to show.</p></section>"
    per_ref: dict[str, list[int]] = defaultdict(lambda: [0, 0, 0, 0])
    for _, line in lines:
        acc = per_ref[str(_field(line, "source_ref", ""))]
        acc[0] += 1
        acc[1] += _int(_field(line, "plays"))
        acc[2] += _int(_field(line, "units_milli"))
        acc[3] += _int(_field(line, "amount_tiyn"))
    order = sorted(per_ref, key=lambda ref: (-per_ref[ref][3], ref))
    drawn = [(_clean(ref), per_ref[ref][2], per_ref[ref][3]) for ref in order[:_TOP_REFERENCES]]
    rest = order[_TOP_REFERENCES:]
    total_units = sum(v[2] for v in per_ref.values())
    total_tiyn = sum(v[3] for v in per_ref.values())
    caption = (
        f"Units and amounts billed per advertiser reference, {len(per_ref)} reference(s) over {len(lines)} "
        f"line(s): {_units(total_units)} units and {_kzt(total_tiyn)} KZT in all"
        + (f"; the {_TOP_REFERENCES} largest by amount are drawn, the table lists every one." if rest else ".")
    )
    ref_body = "".join(
        f'<tr><th scope="row">{_e(ref)}</th><td class=num>{v[0]}</td><td class=num>{v[1]}</td>'
        f"<td class=num>{_units(v[2])}</td><td class=num>{_kzt(v[3])}</td></tr>"
        for ref in order
        for v in [per_ref[ref]]
    )
    line_body = "".join(
        f"<tr><td class=files>{_e(_short(row.files[0], base) if row.files else '')}</td><td class=code>{_e(row.code)}</td>"
        f'<th scope="row" class=num>{_e(_field(line, "accrual_id", ""))}</th><td>{_e(_field(line, "source_ref", ""))}</td>'
        f'<td class=num>{_int(_field(line, "plays"))}</td><td class=num>{_units(_int(_field(line, "units_milli")))}</td>'
        f'<td class=num>{_kzt(_int(_field(line, "amount_tiyn")))}</td><td>{_e(_field(line, "note", "") or "")}</td></tr>'
        for row, line in lines
    )
    return (
        head
        + _figure("chart-billing", _charts.billing_per_reference(drawn, caption), caption)
        + "<h3>Per advertiser reference</h3>"
        '<table><thead><tr><th scope="col">Reference</th><th scope="col">Lines</th><th scope="col">Plays</th>'
        '<th scope="col">Units</th><th scope="col">KZT</th></tr></thead>'
        f"<tbody>{ref_body}</tbody></table>"
        "<h3>Per billing line</h3>"
        '<table><thead><tr><th scope="col">Pack</th><th scope="col">Pack code</th><th scope="col">Line</th>'
        '<th scope="col">Reference</th><th scope="col">Plays</th><th scope="col">Units</th>'
        '<th scope="col">KZT</th><th scope="col">Note</th></tr></thead>'
        f"<tbody>{line_body}</tbody></table></section>"
    )


# How a failed row of a check across artefacts marks its day.
_MARK_OF_CODE = {
    "MISSING_DAY": "missing",
    "LINK_NOT_CHECKED": "unlinked",
    "LEDGER_NOT_CHECKED": "unlinked",
    "NOT_LINKED": "break",
    "ID_GAP": "break",
    "CONFLICT": "break",
    "DIGEST_DIFFERS": "break",
    "SEAL_DIFFERS": "differs",
}


def _lanes(rows: list[Any]) -> list[tuple[str, set[dt.date], dict[str, dict[dt.date, list[Any]]]]]:
    """Each sequence's days that passed, and its marked days with the rows that mark them.

    Anchors: the anchor checks and the anchor chain. Seals: the seal checks, the
    seal chain, and packs holding a different seal. Ledger days: the ledger
    checks, the days missing between the first and the last, and the seals
    whose ledger day is missing, not digested or digested otherwise (marked on
    that ledger day when the seal named it).
    """
    ledger_day_of_seal = {
        r.files[0]: _day(_field(r.details, "ledger_day")) for r in rows if r.kind == "seal" and r.files
    }
    lanes = {name: (set(), {m: defaultdict(list) for m in _charts.MARKS}) for name, _, _ in _SEQUENCES}
    lane_of_check = {check: name for name, check, _ in _SEQUENCES}
    lane_of_cross = {cross: name for name, _, crosses in _SEQUENCES for cross in crosses}
    for row in rows:
        day = _day(_field(row.details, "day"))
        if row.kind in lane_of_check and day is not None:
            passed, marks = lanes[lane_of_check[row.kind]]
            if _ok(row):
                passed.add(day)
            else:
                marks["failed"][day].append(row)
        elif row.kind in lane_of_cross and not _ok(row):
            if row.kind == "seal-ledger" and row.files:
                day = ledger_day_of_seal.get(row.files[0]) or day
            if day is not None:
                lanes[lane_of_cross[row.kind]][1][_MARK_OF_CODE.get(row.code, "failed")][day].append(row)
    passed, marks = lanes["ledger days"]
    seen = passed | set(marks["failed"])
    if seen:
        day = min(seen)
        while day < max(seen):
            day += dt.timedelta(days=1)
            if day not in seen and day not in marks["missing"]:
                marks["missing"][day] = []
    out = []
    for name, _, _ in _SEQUENCES:
        passed, marks = lanes[name]
        passed -= set(marks["failed"])
        out.append((name, passed, {m: dict(d) for m, d in marks.items() if d}))
    return out


def _sequences(rows: list[Any]) -> str:
    head = '<section aria-labelledby="seq-h"><h2 id="seq-h">Anchors, seals and ledger days</h2>'
    lanes = []
    marked_rows = []
    summaries = []
    for name, passed, marks in _lanes(rows):
        days = passed.union(*marks.values())
        if not days:
            continue
        lanes.append((name, sorted(passed), {m: sorted(d) for m, d in marks.items()}))
        count = len(set().union(*marks.values()))
        summaries.append(f"{name}: {len(days)} day(s) from {min(days)} to {max(days)}, {count} marked")
        for mark, by_day in marks.items():
            gap_start = None  # days marked by no row (gaps between ledger days), listed as runs
            for day in sorted(by_day):
                marking = by_day[day]
                if marking:
                    marked_rows.append((str(day), name, _charts.MARKS[mark][2], marking))
                    continue
                if gap_start is None:
                    gap_start = day
                if day + dt.timedelta(days=1) not in by_day or by_day[day + dt.timedelta(days=1)]:
                    span = str(day) if gap_start == day else f"{gap_start} to {day}"
                    marked_rows.append((span, name, _charts.MARKS[mark][2], []))
                    gap_start = None
    if not lanes:
        return head + "<p>No audit anchor, stats seal or ledger day was checked.</p></section>"
    caption = "Timelines of " + "; ".join(summaries) + ". The marked days are listed in the table below."
    marked_rows.sort(key=lambda m: (m[0], m[1], m[2]))
    if marked_rows:
        body = "".join(
            f'<tr><th scope="row" class=day>{day}</th><td>{escape(name)}</td><td>{escape(what)}</td>'
            + (
                f"<td>{_cell_lines(r.kind for r in marking)}</td><td class=code>{_cell_lines(r.code for r in marking)}</td>"
                f"<td class=msg>{_cell_lines(m for r in marking for m in r.messages)}</td></tr>"
                if marking
                else "<td></td><td></td><td class=msg>no file of these days among the files audited</td></tr>"
            )
            for day, name, what, marking in marked_rows
        )
        table = (
            '<table id=marked-days><caption>Marked days</caption><thead><tr><th scope="col">Day</th>'
            '<th scope="col">Sequence</th><th scope="col">Mark</th><th scope="col">Rows</th>'
            f'<th scope="col">Codes</th><th scope="col">Messages</th></tr></thead><tbody>{body}</tbody></table>'
        )
    else:
        table = "<p>No day is marked: every day is present, passes its check and links to the day before.</p>"
    return head + _figure("chart-timelines", _charts.timelines(lanes, caption), caption) + table + "</section>"


def _roots_text(roots: Any) -> tuple[str, bytes | None]:
    """The name and the PEM bytes of what the run was judged against."""
    if roots is None:
        return "", None
    pem = getattr(roots, "pem", None)
    if pem is not None:  # a Roots: its file's path is its name, unless it came from PEM text
        name = str(getattr(roots, "name", ""))
        data = pem.encode("utf-8", "surrogateescape") if isinstance(pem, str) else bytes(pem)
        return ("" if name == "the roots" else name), data
    if isinstance(roots, bytes):
        return "", roots
    if isinstance(roots, str) and "-----BEGIN" in roots:
        return "", roots.encode()
    try:
        with open(roots, "rb") as f:
            return os.fsdecode(roots), f.read()
    except OSError as e:
        return os.fsdecode(roots), f"(unreadable: {e.strerror})".encode()


def _subjects(pem: bytes) -> list[str]:
    """The subject of each certificate in the PEM text (RFC 4514 form)."""
    try:
        from cryptography import x509
    except ImportError:
        return []
    out = []
    marker = b"-----END CERTIFICATE-----"
    for block in pem.split(marker)[:-1]:
        start = block.find(b"-----BEGIN CERTIFICATE-----")
        if start < 0:
            continue
        try:
            cert = x509.load_pem_x509_certificate(block[start:] + marker)
            out.append(cert.subject.rfc4514_string())
        except ValueError:
            out.append("(a certificate that does not decode)")
    return out


def _version() -> str:
    try:
        from . import __version__

        return str(__version__)
    except ImportError:  # the module alone, without the package's native part
        return "unknown"


def _command(argv: Sequence[str] | None, at: Any) -> str:
    if argv is None:
        return "not recorded: the report was written from Python, not by the command line"
    args = [os.fsdecode(a) for a in argv]
    if at is not None and "--at" not in args and not any(a.startswith("--at=") for a in args):
        args += ["--at", _instant(at)]
    return "python3 -m velmo_verify " + shlex.join(args)


def _instant(at: Any) -> str:
    if isinstance(at, dt.datetime):
        return at.isoformat().replace("+00:00", "Z")
    return str(at)


def _run(roots: Any, at: Any, argv: Sequence[str] | None) -> str:
    name, pem = _roots_text(roots)
    if pem is None:
        roots_html = "<p>Not given to the report.</p>"
    else:
        subjects = _subjects(pem) or ["(no certificate read)"]
        items = "".join(f"<li>{_e(s)}</li>" for s in subjects)
        roots_html = (
            (f"<p>File: <span class=files>{_e(name)}</span></p>" if name else "")
            + f"<p>SHA-256 of the PEM text: <code>{hashlib.sha256(pem).hexdigest()}</code></p>"
            + f"<p>Certificate subjects:</p><ul>{items}</ul>"
        )
    instant = _e(_instant(at)) if at is not None else "none given: each check took the time it ran"
    return (
        '<section aria-labelledby="run-h"><h2 id="run-h">The run</h2>'
        f'<h3>Roots</h3>{roots_html}<dl><dt>Instant</dt><dd>{instant}</dd>'
        f"<dt>Program version</dt><dd>velmo-verify {_e(_version())}</dd>"
        f"<dt>Working folder</dt><dd class=files>{_e(os.getcwd())}</dd>"
        f"<dt>To run it again</dt><dd><code class=cmd>{_e(_command(argv, at))}</code></dd></dl></section>"
    )


_STYLE = """
body{font:15px/1.45 system-ui,sans-serif;color:#111;background:#fff;max-width:72rem;margin:0 auto;padding:1rem}
h1{font-size:1.5rem;margin:.2rem 0}h2{font-size:1.2rem;margin:1.4rem 0 .4rem;border-bottom:1px solid #999}
h3{font-size:1rem}
.verdict{font-size:1.1rem;padding:.5rem .8rem;border:2px solid;border-radius:4px}
.verdict.good{color:#1b5e20;border-color:#1b5e20}.verdict.bad{color:#b71c1c;border-color:#b71c1c}
table{border-collapse:collapse;margin:.4rem 0;font-size:.9rem}
th,td{border:1px solid #bbb;padding:.2rem .45rem;text-align:left;vertical-align:top}
thead th{background:#eee}caption{text-align:left;font-weight:600;padding:.2rem 0}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums}
.code{font-family:ui-monospace,monospace;white-space:nowrap}.day,.kind{white-space:nowrap}
td.files{min-width:14em}
.files,.msg,.cmd{font-family:ui-monospace,monospace;font-size:.85rem;overflow-wrap:anywhere}
.msg{white-space:pre-wrap}tr.bad td,tr.bad th{color:#b71c1c}
figure{margin:.6rem 0}figure svg{max-width:100%;height:auto}figcaption{font-size:.9rem;color:#333}
dt{font-weight:600}dd{margin:0 0 .4rem 1rem}
@media print{body{font-size:10pt;max-width:none;padding:0}h2{break-after:avoid}
tr,figure{break-inside:avoid}thead{display:table-header-group}}
"""


def _page(rows: list[Any], *, roots: Any, at: Any, argv: Sequence[str] | None) -> str:
    instant = _e(_instant(at)) if at is not None else "each check's own time"
    base = _base_folder(rows)
    under = f" Files are named from <span class=files>{_e(base)}</span>." if base else ""
    return (
        '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
        '<meta name="viewport" content="width=device-width, initial-scale=1">'
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\">"
        f"<title>velmo-verify audit report</title><style>{_STYLE}</style></head><body>"
        f"<header><h1>Audit report</h1><p>velmo-verify audit of {len(rows)} row(s), judged at {instant}.{under}</p>"
        "</header>"
        "<main>"
        + _verdict(rows)
        + _failures(rows, base)
        + _counts(rows)
        + _plays(rows)
        + _billing(rows, base)
        + _sequences(rows)
        + _run(roots, at, argv)
        + "</main></body></html>\n"
    )


from ._callable import make_callable  # noqa: E402  (after `report` is defined)

make_callable(__name__, report)
