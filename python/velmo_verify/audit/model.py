"""The values the audit passes around: a job to run and a row of the result."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Any, Callable, Iterable, Mapping

# The seven checks, in the order their rows come.
CHECKS = ("approval", "revocations", "anchor", "ledger", "inclusion", "seal", "evidence")
# Rows that are not checks: files the audit could not use.
UNCLASSIFIED = "unclassified"
UNPAIRED = "unpaired"
# Checks across artefacts.
ANCHOR_CHAIN = "anchor-chain"
SEAL_CHAIN = "seal-chain"
SEAL_LEDGER = "seal-ledger"
PACK_SEAL = "pack-seal"
CROSS_CHECKS = (ANCHOR_CHAIN, PACK_SEAL, SEAL_CHAIN, SEAL_LEDGER)

# How many files each check takes.
FILE_COUNTS = {
    "approval": (2,),
    "revocations": (1,),
    "anchor": (1,),
    "ledger": (2,),
    "inclusion": (1,),
    "seal": (1, 2),
    "evidence": (1,),
}


@dataclass(frozen=True)
class Job:
    """One check to run.

    files: approval (media, envelope); ledger (ots, inputs); seal (seal,) or
    (seal, batch_proof); inclusion, evidence, anchor, revocations (file,).
    options: ("day", ...) for ledger, ("approval_number", ...) for
    inclusion, ("ncanode", ...) for approval, ("explorer", ...) for ledger."""

    kind: str
    files: tuple[str, ...]
    options: tuple[tuple[str, str], ...] = ()

    def option(self, name: str, default: str = "") -> str:
        for key, value in self.options:
            if key == name:
                return value
        return default


@dataclass(frozen=True)
class Row:
    """One line of the audit's result.

    kind: a check, a cross check ("anchor-chain", "seal-chain", "seal-ledger",
    "pack-seal"), "unclassified" or "unpaired". code: the check's code, or a
    code of the row's own in capitals. status: the command line's status for
    check rows, 0 for OK and 1 otherwise for the other rows. messages: the
    lines of stdout then stderr for check rows, one sentence otherwise.
    details: plain values (the check's details; "day" for cross rows)."""

    kind: str
    files: tuple[str, ...]
    code: str
    status: int
    messages: tuple[str, ...]
    details: Mapping[str, Any] = field(default_factory=dict)

    @property
    def ok(self) -> bool:
        return self.code == "OK"


def own_row(kind: str, files, code: str, message: str, **details: Any) -> Row:
    """A row that is not a check's: status 0 when OK, 1 otherwise."""
    return Row(kind, tuple(files), code, 0 if code == "OK" else 1, (message,), details)


def check_order(job: Job) -> tuple:
    """Sort key of check rows: the check's place, then the files."""
    return (CHECKS.index(job.kind), job.files, job.options)


def usable_cores() -> int:
    """The cores this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:
        return max(1, os.cpu_count() or 1)


def map_parallel(fn: Callable[[Any], Any], items: Iterable[Any], workers: int) -> list:
    """[fn(x) for x in items], on `workers` threads in a few slices each (one
    task per item would cost more than the small work of each). For work that
    releases the GIL: system calls, hashing, the checks."""
    items = list(items)
    if workers <= 1 or len(items) < 2:
        return [fn(x) for x in items]
    from concurrent.futures import ThreadPoolExecutor  # only here: its import takes milliseconds

    size = -(-len(items) // (workers * 4))
    slices = [items[i : i + size] for i in range(0, len(items), size)]
    with ThreadPoolExecutor(max_workers=workers) as pool:
        done = pool.map(lambda part: [fn(x) for x in part], slices)
        return [y for part in done for y in part]
