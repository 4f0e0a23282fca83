"""Checks across artefacts that no single check makes, as rows of their own.

- "anchor-chain": the audit anchors of consecutive days form one sequence.
  Every day from the first to the last anchor has an anchor that passed its
  check (else MISSING_DAY); each anchor's `first_id` is one past the previous
  day's `last_id` (else ID_GAP); and its `prev_anchor_hash` is the SHA-256,
  in lowercase hex, of the previous day's anchor file exactly as published
  (the bytes of the signed CMS file) (else NOT_LINKED). An anchor whose
  previous day is missing is LINK_NOT_CHECKED; the first day of the period is
  OK with nothing to link to.
- "seal-chain": the same for the stats seals through `prev_seal_sha256`,
  read as the SHA-256 of the previous day's seal file bytes (the published
  JSON file, the way the anchors link to their files).
- "seal-ledger": the ledger day that holds each seal is among the files and
  passed the ledger check with the digest the seal's ledger record names.
- "pack-seal": a pack's seal of a day is byte for byte the seal that the
  standalone seal file of that day carries (its "signature"), when both are
  there.

Only artefacts whose own check vouched for them take part: anchors that
passed, seals whose signature verified, packs that passed (OK, PARTIAL or
PENDING_LEDGER). Days are compared as calendar days YYYY-MM-DD. The hashes
compared are those the checks report in their details, of the very bytes
they checked: nothing is read again here.
"""

from __future__ import annotations

import datetime
import re
from collections import defaultdict
from dataclasses import dataclass
from typing import Any, Optional, Sequence

from .model import ANCHOR_CHAIN, PACK_SEAL, SEAL_CHAIN, SEAL_LEDGER, Job, Row, own_row

_DAY = re.compile(r"\d{4}-\d{2}-\d{2}")
_PASSED_PACK = ("OK", "PARTIAL", "PENDING_LEDGER")
# The checks whose rows the checks across days read.
INPUTS = frozenset(("anchor", "evidence", "ledger", "seal"))


def cross_check(jobs: Sequence[Job], rows: Sequence[Row]) -> list[Row]:
    """The cross rows for the check rows (rows[i] is the outcome of jobs[i]),
    sorted by kind and day."""
    seals = _seals(jobs, rows)
    out = (anchor_chain(jobs, rows) + seal_chain(seals)
           + seal_ledger(jobs, rows, seals) + pack_seal(jobs, rows, seals))
    return sorted(out, key=lambda r: (r.kind, r.details.get("day", "")))


def _day(text: Any) -> Optional[datetime.date]:
    if not isinstance(text, str) or not _DAY.fullmatch(text):
        return None
    try:
        return datetime.date.fromisoformat(text)
    except ValueError:
        return None


@dataclass
class _Link:
    """One artefact of a chain: its file, day, what it names as the previous
    one's hash, and for anchors its id range."""

    path: str
    day: datetime.date
    prev_hash: str
    own_hash: str  # the SHA-256 of its file's bytes; "" when the check did not say
    first_id: Optional[int] = None
    last_id: Optional[int] = None
    # What tells two files of the same artefact (a seal file before and after
    # its ledger record was added); by default the file's bytes do.
    identity: Optional[str] = None


def anchor_chain(jobs, rows) -> list[Row]:
    links, bad = [], []
    for job, row in zip(jobs, rows):
        if job.kind != "anchor" or not row.ok:
            continue
        d = row.details
        day = _day(d.get("day"))
        if day is None:
            bad.append(own_row(ANCHOR_CHAIN, job.files, "BAD_DAY",
                               f"the anchor's day {d.get('day')!r} is not a calendar day", day=str(d.get("day"))))
            continue
        links.append(_Link(job.files[0], day, d.get("prev_anchor_hash", ""), d.get("file_sha256", ""),
                           d.get("first_id"), d.get("last_id")))
    return bad + _chain(ANCHOR_CHAIN, "audit anchor", links)


def seal_chain(seals: dict[str, dict]) -> list[Row]:
    """`seals` as `_seals` gives them."""
    links, bad = [], []
    for path, d in seals.items():
        day = _day(d.get("day"))
        if day is None:  # the seal body's reader refuses such a day; kept for safety
            bad.append(own_row(SEAL_CHAIN, (path,), "BAD_DAY",
                               f"the seal's day {d.get('day')!r} is not a calendar day", day=str(d.get("day"))))
            continue
        links.append(_Link(path, day, d.get("prev_seal_sha256", ""), d.get("file_sha256", ""),
                           identity=d.get("seal_sha256") or None))
    return bad + _chain(SEAL_CHAIN, "stats seal", links)


def _seals(jobs, rows) -> dict[str, dict]:
    """The seal files whose signed seal verified, with their details (of the
    row that got furthest when one file was checked with several batch
    proofs)."""
    seals: dict[str, dict] = {}
    for job, row in zip(jobs, rows):
        if job.kind != "seal" or not row.details.get("signed_body"):
            continue
        path = job.files[0]
        if path not in seals or (_ledger_checked(row.details) and not _ledger_checked(seals[path])):
            seals[path] = dict(row.details, _code=row.code)
    return seals


def _ledger_checked(d) -> bool:
    return bool(d.get("ledger_checked", d.get("ledger_day")))


def _chain(kind: str, what: str, links: list[_Link]) -> list[Row]:
    """The link rows of one chain."""
    if not links:
        return []
    by_day: dict[datetime.date, list[_Link]] = defaultdict(list)
    for link in sorted(links, key=lambda l: l.path):
        by_day[link.day].append(link)
    out: list[Row] = []
    first, last = min(by_day), max(by_day)
    day = first
    while day <= last:
        text = day.isoformat()
        groups: dict = defaultdict(list)
        for link in by_day.get(day, []):
            key = link.identity or link.own_hash
            groups[key if key else ("file", link.path)].append(link)
        if not groups:
            out.append(own_row(kind, (), "MISSING_DAY", f"missing day: no {what} of {text} passed its check", day=text))
        elif len(groups) > 1:
            out.append(own_row(kind, tuple(g[0].path for g in groups.values()), "CONFLICT",
                               f"{len(groups)} different {what}s of {text}", day=text))
        before = day - datetime.timedelta(days=1)
        for group in groups.values():
            out.append(_link_row(kind, what, group, by_day.get(before, []), before, day == first))
        day += datetime.timedelta(days=1)
    return out


def _link_row(kind, what, group: list[_Link], previous: list[_Link], before, is_first) -> Row:
    link = group[0]
    own = tuple(l.path for l in group)
    text, prev_text = link.day.isoformat(), before.isoformat()
    if is_first:
        return own_row(kind, own, "OK",
                       f"first day of the period: the link to the {what} of {prev_text} is not checked", day=text)
    if not previous:
        return own_row(kind, own, "LINK_NOT_CHECKED",
                       f"link not checked: no {what} of {prev_text}, the day before, passed its check", day=text)
    by_hash = [p for p in previous if p.own_hash and p.own_hash == link.prev_hash]
    files = own + tuple(p.path for p in (by_hash or previous))
    if not by_hash:
        hashes = " or ".join(p.own_hash or "(unknown)" for p in previous)
        return own_row(kind, files, "NOT_LINKED",
                       f"not linked: the {what} of {text} names {link.prev_hash or '(nothing)'} as the previous one, "
                       f"the {what} of {prev_text} has SHA-256 {hashes}", day=text)
    prev = by_hash[0]
    if link.first_id is not None and (type(link.first_id) is not int or type(prev.last_id) is not int
                                      or link.first_id != prev.last_id + 1):
        return own_row(kind, files, "ID_GAP",
                       f"linked, but the ids of {text} start at {link.first_id}, "
                       f"not one past {prev.last_id}, the last id of {prev_text}", day=text)
    return own_row(kind, files, "OK", f"linked to the {what} of {prev_text}", day=text)


def seal_ledger(jobs, rows, seals: dict[str, dict]) -> list[Row]:
    ledger: dict[str, list[Row]] = defaultdict(list)
    for job, row in zip(jobs, rows):
        if job.kind == "ledger":
            ledger[job.option("day") or row.details.get("day", "")].append(row)
    out = []
    for path, d in seals.items():
        day = d.get("day", "")
        if not _ledger_checked(d):
            if d["_code"] == "PENDING_LEDGER":
                code, msg = "NOT_DIGESTED", f"the seal of {day} is in no digested ledger day yet"
            else:
                code, msg = "LEDGER_NOT_CHECKED", (f"the ledger record of the seal of {day} was not checked "
                                                   f"(the seal check gave {d['_code']})")
            out.append(own_row(SEAL_LEDGER, (path,), code, msg, day=day))
            continue
        lday, digest = d.get("ledger_day", ""), d.get("ledger_digest", "")
        days = ledger.get(lday, [])
        passed = [r for r in days if r.ok]
        files = (path,) + tuple(f for r in days for f in r.files[1:])
        if not days:
            code, msg = "MISSING_DAY", f"the ledger day {lday} that holds the seal of {day} is not among the files"
        elif not passed:
            codes = ", ".join(sorted({r.code for r in days}))
            code, msg = "NOT_DIGESTED", f"the ledger day {lday} that holds the seal of {day} did not pass ({codes})"
        elif not any(r.details.get("digest") == digest for r in passed):
            code, msg = "DIGEST_DIFFERS", (f"the seal of {day} names digest {digest} for {lday}, "
                                           f"the ledger day's is {passed[0].details.get('digest')}")
        else:
            code, msg = "OK", f"the seal of {day} is in the ledger day {lday}, digested"
        out.append(own_row(SEAL_LEDGER, files, code, msg, day=day))
    return out


def pack_seal(jobs, rows, seals: dict[str, dict]) -> list[Row]:
    standalone: dict[str, list[tuple[str, str]]] = defaultdict(list)  # day -> (file, signed seal's SHA-256)
    for path, d in seals.items():
        standalone[d.get("day", "")].append((path, d.get("seal_sha256", "")))
    if not standalone:
        return []
    out = []
    for job, row in zip(jobs, rows):
        if job.kind != "evidence" or row.code not in _PASSED_PACK:
            continue
        pack = job.files[0]
        for seal in row.details.get("seal_digests", ()):
            day, digest = seal.get("day", ""), seal.get("sha256", "")
            files = standalone.get(day)
            if not files:
                continue
            same = [f for f, signed in files if signed and signed == digest]
            if same:
                out.append(own_row(PACK_SEAL, (pack, same[0]), "OK",
                                   f"the pack's seal of {day} is the seal file's", day=day))
            else:
                out.append(own_row(PACK_SEAL, (pack,) + tuple(f for f, _ in files), "SEAL_DIFFERS",
                                   f"the pack's seal of {day} differs from the seal file of {day}", day=day))
    return out
