"""Audit a whole period: every artefact under some folders, checked, paired and
linked across days.

    rows = audit(["period/"], "roots.pem", at="2024-06-01T00:00:00Z", jobs=2)
    bad = [r for r in rows if not r.ok]

Steps: `plan` classifies every file by its content and pairs the artefacts a
check takes two of (classify.py, pair.py, plan.py); the jobs run through the
checks on a pool of threads (jobs.py); the checks across days run on the
rows (crossday.py). Rows come in a fixed order whatever `jobs` is: the check
rows sorted by check (approval, revocations, anchor, ledger, inclusion, seal,
evidence) and then by files, then the unclassified and unpaired rows sorted
by file, then the cross rows sorted by kind and day.
"""

from __future__ import annotations

import os
from typing import Any, Iterable, Optional, Sequence

from .crossday import cross_check
from .jobs import OnRows, Progress, plan_and_run, row_of, run_job, run_local
from . import procs
from .model import CHECKS, CROSS_CHECKS, UNCLASSIFIED, UNPAIRED, Job, Row, usable_cores
from .plan import Plan, PlanError, plan


def _is_roots(roots: Any) -> bool:
    from ..checks import Roots

    return isinstance(roots, Roots)


def load_roots(roots: Any):
    """`roots` as given when it is a Roots, else the Roots of the PEM file it
    names (check `.ok` on the result)."""
    from ..checks import Roots

    if isinstance(roots, Roots):
        return roots
    return Roots.from_pem_file(os.fspath(roots))


def audit(
    paths: Iterable[Any],
    roots: Any,
    at: Optional[str] = None,
    jobs: Optional[int] = None,
    *,
    plan_file: Any = None,
    client: Any = None,
    ship: bool = False,
    progress: Optional[Progress] = None,
    exclude: Iterable[Any] = (),
    on_rows: Optional[OnRows] = None,
) -> list[Row]:
    """Audits the files under `paths` against `roots` (a Roots or the path of
    a PEM file, which is then not audited itself) at the instant `at` (None:
    each check's own now).

    `jobs` worker processes run the checks (default: the usable cores);
    threads do when this process cannot fork safely (it runs threads of its
    own, or the platform does not fork). `plan_file`
    adds the jobs of a plan file. `client` runs the checks on a Dask client
    instead (`ship` sends the files' bytes to the workers). `progress(done,
    total)` is called as checks finish, and `on_rows(rows)` with every row
    of the result (the very objects, in no fixed order) as soon as it is
    known, so that a caller can start on them while the rest run. The
    files of `exclude` (the caller's output files) are not audited.

    Raises PlanError for a path that does not exist or an unusable plan
    file, ValueError or TypeError for a bad `at` or `jobs`; every problem of
    an artefact is a row."""
    from ..checks import _at

    workers = jobs if jobs is not None else usable_cores()
    if workers < 1:
        raise ValueError("jobs must be at least 1")
    _at(at)  # a bad instant is the caller's mistake, not a row
    # A roots file among the paths is the audit's input, not an artefact.
    exclude = [*([] if _is_roots(roots) else [roots]), *exclude]
    roots = load_roots(roots)
    connect = getattr(client, "connect_in_background", None) if client is not None else None
    # Forked before any other thread starts, Dask's connection included: the
    # files are then classified on the workers while it connects.
    pool = procs.forked(workers, roots, at) if workers > 1 else None
    if pool is not None:
        with pool:
            if connect:
                connect()
            if client is None:
                work, rows, cross = pool.plan_and_run(paths, plan_file, exclude, progress, on_rows)
                return _in_order(work, rows, cross)
            work = pool.plan(paths, plan_file, exclude)
        rows = _on_cluster(client, work, roots, at, ship, progress, on_rows)
        return assemble(work, rows, on_rows)
    if connect:
        connect()
    if client is not None:
        work = plan(paths, plan_file, workers, exclude)
        rows = _on_cluster(client, work, roots, at, ship, progress, on_rows)
    elif workers == 1:
        work = plan(paths, plan_file, workers, exclude)
        rows = run_local(work.jobs, roots, at, workers, progress, on_rows)
    else:
        work, rows = plan_and_run(paths, plan_file, exclude, roots, at, workers, progress, on_rows)
    return assemble(work, rows, on_rows)


def _on_cluster(client: Any, work: Plan, roots: Any, at: Optional[str], ship: bool,
                progress: Optional[Progress], on_rows: Optional[OnRows]) -> list[Row]:
    from .. import cluster

    return cluster.run_jobs(client, work.jobs, roots, at, ship=ship, progress=progress,
                            on_rows=(lambda done: on_rows([row for _, row in done])) if on_rows else None)


def assemble(work: Plan, rows: Sequence[Row], on_rows: Optional[OnRows] = None) -> list[Row]:
    """All rows in their fixed order: the check rows (rows[i] is the outcome
    of work.jobs[i]), the rows of files that could not be used, the cross
    rows. `on_rows` is told the rows made here, as `audit` tells it."""
    cross = cross_check(work.jobs, rows)
    if on_rows:
        on_rows(list(work.rows) + cross)
    return _in_order(work, rows, cross)


def _in_order(work: Plan, rows: Sequence[Row], cross: list[Row]) -> list[Row]:
    return list(rows) + list(work.rows) + cross


__all__: Sequence[str] = (
    "CHECKS", "CROSS_CHECKS", "UNCLASSIFIED", "UNPAIRED", "Job", "Plan", "PlanError", "Row",
    "assemble", "audit", "cross_check", "load_roots", "plan", "plan_and_run", "row_of", "run_job", "run_local",
    "usable_cores",
)


from .._callable import make_callable  # noqa: E402  (after `audit` is defined)

make_callable(__name__, audit)
