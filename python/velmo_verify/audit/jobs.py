"""Runs jobs through the checks and turns each outcome into a row.

The checks release the GIL, so a pool of threads keeps every core busy.
Files are passed to the checks as paths; nothing is read here.
"""

from __future__ import annotations

import dataclasses
import os
from collections import Counter
from typing import Any, Callable, Mapping, Optional, Sequence

from .model import Job, Row

Progress = Callable[[int, int], None]
OnRows = Callable[[Sequence[Row]], None]


def _call(job: Job, roots: Any, at: Optional[str]):
    from .. import checks

    f = job.files
    if job.kind == "approval":
        return checks.verify_approval(roots, f[0], f[1], at=at, ncanode=job.option("ncanode"))
    if job.kind == "revocations":
        return checks.verify_revocations(roots, f[0], at=at)
    if job.kind == "anchor":
        return checks.verify_anchor(roots, f[0], at=at)
    if job.kind == "ledger":
        return checks.verify_ledger(job.option("day"), f[0], f[1], explorer=job.option("explorer"))
    if job.kind == "inclusion":
        return checks.verify_inclusion(f[0], job.option("approval_number"))
    if job.kind == "seal":
        return checks.verify_seal(roots, f[0], at=at, batch_proof=f[1] if len(f) > 1 else None)
    if job.kind == "evidence":
        return checks.verify_evidence(roots, f[0], at=at)
    raise ValueError(f"unknown check {job.kind!r}")


def row_of(job: Job, outcome: Any) -> Row:
    """The row of a check's outcome: its code and status, the lines of its
    standard output then standard error, its details as plain values."""
    details = outcome.details
    plain = _plain(details) if dataclasses.is_dataclass(details) else {}
    messages = tuple(outcome.stdout.splitlines()) + tuple(outcome.stderr.splitlines())
    return Row(job.kind, job.files, outcome.code, outcome.status, messages, plain)


def _plain(value: Any) -> Any:
    """dataclasses.asdict without its deep copies: the details hold only
    texts, numbers, booleans, None, tuples and nested dataclasses, none of
    them mutable."""
    fields = getattr(type(value), "__dataclass_fields__", None)
    if fields is not None:
        return {name: _plain(getattr(value, name)) for name in fields}
    if type(value) in (tuple, list):
        return tuple(map(_plain, value))
    return value


def run_job(job: Job, roots: Any, at: Optional[str]) -> Row:
    """Runs one job and returns its row. No exception escapes: a failure of
    the machinery itself (a bad option in a plan, a binding fault) is an
    INTERNAL row with status 70."""
    try:
        return row_of(job, _call(job, roots, at))
    except Exception as e:  # noqa: BLE001 - the row says what went wrong
        return Row(job.kind, job.files, "INTERNAL", 70, (f"{type(e).__name__}: {e}",), {})


def run_local(jobs: Sequence[Job], roots: Any, at: Optional[str], workers: int,
              progress: Optional[Progress] = None, on_rows: Optional[OnRows] = None) -> list[Row]:
    """Runs the jobs on `workers` threads; the rows come in job order whatever
    the number of threads. `progress(done, total)` and `on_rows([row])` are
    called on the calling thread after each job."""
    total = len(jobs)
    if workers <= 1:
        rows = []
        for job in jobs:
            rows.append(run_job(job, roots, at))
            if on_rows:
                on_rows(rows[-1:])
            if progress:
                progress(len(rows), total)
        return rows
    from concurrent.futures import ThreadPoolExecutor, as_completed

    rows: list[Optional[Row]] = [None] * total
    # The largest inputs start first, so that no long check is left running
    # alone at the end while the other threads have nothing to do.
    order = sorted(range(total), key=lambda i: -job_weight(jobs[i]))
    with ThreadPoolExecutor(max_workers=workers) as pool:
        futures = {pool.submit(run_job, jobs[i], roots, at): i for i in order}
        for done, future in enumerate(as_completed(futures), 1):
            rows[futures[future]] = future.result()
            if on_rows:
                on_rows([rows[futures[future]]])
            if progress:
                progress(done, total)
    return rows  # type: ignore[return-value]


def job_weight(job: Job, sizes: Optional[Mapping[str, int]] = None) -> int:
    """The bytes of a job's files: a cheap guess at how long it runs.
    `sizes`: the sizes already known, by path."""
    total = 0
    for f in job.files:
        size = sizes.get(f) if sizes else None
        if size is None:
            try:
                size = os.path.getsize(f)
            except OSError:
                size = 0
        total += size
    return total


def plan_and_run(paths, plan_file, exclude, roots: Any, at: Optional[str], workers: int,
                 progress: Optional[Progress] = None, on_rows: Optional[OnRows] = None):
    """Plans and runs at once: while the calling thread classifies the files,
    `workers` threads already check the artefacts that need no partner; the
    rest start once the files are paired. Returns (plan, rows) with rows in
    the plan's job order, as `run_local` gives them; `on_rows` as there."""
    from concurrent.futures import ThreadPoolExecutor, as_completed

    from .pair import alone
    from .plan import plan

    started: dict[Job, list] = {}
    with ThreadPoolExecutor(max_workers=workers) as pool:

        def start(job: Job) -> None:
            started.setdefault(job, []).append(pool.submit(run_job, job, roots, at))

        def on_artefact(artefact) -> None:
            job = alone(artefact)
            if job is not None:
                start(job)

        try:
            work = plan(paths, plan_file, workers, exclude, on_artefact=on_artefact)
        except BaseException:
            for futures in started.values():
                for f in futures:
                    f.cancel()
            raise
        needed = Counter(work.jobs)
        for job in sorted(needed, key=lambda j: -job_weight(j)):
            for _ in range(needed[job] - len(started.get(job, ()))):
                start(job)
        total = len(work.jobs)
        for done, future in enumerate(as_completed([f for fs in started.values() for f in fs]), 1):
            if on_rows:
                on_rows([future.result()])
            if progress:
                progress(done, total)
        rows = [started[job].pop(0).result() for job in work.jobs]
    return work, rows
