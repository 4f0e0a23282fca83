"""Turns classified artefacts into jobs, pairing the ones a check takes two of.

- An approval envelope pairs with the media file whose SHA-256 its manifest
  names. Files of a size some envelope names are hashed first, the others
  only when an envelope is left without its file; each once, in parallel.
- Ledger inputs pair with the timestamp file that stamps their digest.
- A seal file pairs with each batch proof of its day (one job per batch
  proof, preferring the seal whose root the proof names); a seal without a
  batch proof is one job on its own.
- What cannot be paired is an "unpaired" row, what is not an artefact an
  "unclassified" row.
"""

from __future__ import annotations

import hashlib
from collections import defaultdict
from typing import Iterable, Optional

from . import classify as c
from .model import UNCLASSIFIED, UNPAIRED, Job, Row, map_parallel, own_row


def sha256_file(path: str) -> Optional[str]:
    """The SHA-256 of a file in lowercase hex; None when it cannot be read.

    hashlib.file_digest reads into one reused buffer. Reading chunks as new
    bytes objects cost seven times as much on a virtual machine: each chunk
    came in fresh pages, and a page fault there costs microseconds."""
    try:
        with open(path, "rb") as f:
            return hashlib.file_digest(f, "sha256").hexdigest()
    except OSError:
        return None


_ALONE = {c.PACK: "evidence", c.ANCHOR: "anchor", c.REVOCATIONS: "revocations", c.INCLUSION: "inclusion"}


def alone(a: c.Artefact) -> Optional[Job]:
    """The job of an artefact that is checked on its own, None for one that
    needs a partner (or is none)."""
    check = _ALONE.get(a.kind)
    if check is None:
        return None
    if check == "inclusion":
        return Job(check, (a.path,), (("approval_number", a.facts["approval_number"]),))
    return Job(check, (a.path,))


def pair(artefacts: Iterable[c.Artefact], workers: int = 1) -> tuple[list[Job], list[Row]]:
    """Jobs for the artefacts, and rows for what could not be used."""
    by_kind: dict[str, list[c.Artefact]] = defaultdict(list)
    for a in sorted(artefacts, key=lambda a: a.path):
        by_kind[a.kind].append(a)
    jobs: list[Job] = []
    rows: list[Row] = []

    for kind in (c.PACK, c.ANCHOR, c.REVOCATIONS, c.INCLUSION):
        jobs += [alone(a) for a in by_kind[kind]]

    used_media = _pair_envelopes(by_kind[c.ENVELOPE], by_kind[c.OTHER], workers, jobs, rows)
    _pair_ledger(by_kind[c.INPUTS], by_kind[c.OTS], jobs, rows)
    _pair_seals(by_kind[c.SEAL], by_kind[c.BATCH_PROOF], jobs, rows)

    for a in by_kind[c.OTHER]:
        if a.path not in used_media:
            reason = a.facts.get("reason", "not an artefact this audit knows")
            rows.append(own_row(UNCLASSIFIED, (a.path,), "UNCLASSIFIED", f"{reason}"))
    return jobs, rows


def _pair_envelopes(envelopes, others, workers, jobs, rows) -> set:
    media = _media_by_digest(envelopes, others, workers)
    used = set()
    for env in envelopes:
        digest, size = env.facts.get("media_sha256"), env.facts.get("media_size")
        path = media.get(digest) if digest else None
        if path is None:
            stated = f", {size} bytes" if size is not None else ""
            what = (f"its media file (SHA-256 {digest}{stated}) is not among the files"
                    if digest else "its manifest names no media digest")
            rows.append(own_row(UNPAIRED, (env.path,), "UNPAIRED", f"an approval envelope, but {what}"))
            continue
        used.add(path)
        jobs.append(Job("approval", (path, env.path)))
    return used


def _media_by_digest(envelopes, others, workers) -> dict[str, str]:
    """The first file (in path order) of each SHA-256 among the files the
    envelopes may name. The approval check compares only the digest, not the
    size a manifest states, so the size only chooses what to hash first:
    the files of a stated size, and only when an envelope's digest is not
    among them, every other file too. Each file is hashed once: a small
    file was hashed when it was classified."""
    wanted = {a.facts["media_sha256"] for a in envelopes if a.facts.get("media_sha256")}
    sizes = {a.facts["media_size"] for a in envelopes if "media_size" in a.facts}
    first = [a for a in others if a.size in sizes]
    rest = [a for a in others if a.size not in sizes]
    media: dict[str, str] = {}
    for batch in (first, rest):
        if wanted <= media.keys():
            break
        unread = [a.path for a in batch if "sha256" not in a.facts]
        read = dict(zip(unread, map_parallel(sha256_file, unread, workers)))
        for a in batch:
            digest = a.facts["sha256"] if "sha256" in a.facts else read[a.path]
            if digest is not None:
                media.setdefault(digest, a.path)
    return media


def _pair_ledger(inputs, proofs, jobs, rows) -> None:
    stamps: dict[str, list[c.Artefact]] = defaultdict(list)
    for p in proofs:
        stamps[p.facts.get("digest", "")].append(p)
    paired = set()
    for i in inputs:
        found = stamps.get(i.facts["digest"]) if i.facts["digest"] else None
        if not found:
            rows.append(own_row(UNPAIRED, (i.path,), "UNPAIRED",
                                f"ledger inputs of {i.facts['day'] or 'an unnamed day'}, but no timestamp "
                                f"file stamps their digest {i.facts['digest'] or '(none)'}"))
            continue
        for p in found:
            paired.add(p.path)
            jobs.append(Job("ledger", (p.path, i.path), (("day", i.facts["day"]),)))
    for p in proofs:
        if p.path not in paired:
            rows.append(own_row(UNPAIRED, (p.path,), "UNPAIRED",
                                "a timestamp file, but no ledger inputs have the digest it stamps"))


def _pair_seals(seals, batch_proofs, jobs, rows) -> None:
    by_day: dict[str, list[c.Artefact]] = defaultdict(list)
    for s in seals:
        by_day[s.facts["day"]].append(s)
    proofs_of: dict[str, list[str]] = defaultdict(list)
    for b in batch_proofs:
        candidates = by_day.get(b.facts["day"]) if b.facts["day"] else None
        if not candidates:
            rows.append(own_row(UNPAIRED, (b.path,), "UNPAIRED",
                                f"a batch proof of {b.facts['day'] or 'an unnamed day'}, but no seal file "
                                "of that day is among the files"))
            continue
        same_root = [s for s in candidates if s.facts["root"] and s.facts["root"] == b.facts["root"]]
        proofs_of[(same_root or candidates)[0].path].append(b.path)
    for s in seals:
        proofs = proofs_of.get(s.path)
        if proofs:
            jobs += [Job("seal", (s.path, b)) for b in proofs]
        else:
            jobs.append(Job("seal", (s.path,)))
