"""Forked worker processes for a local audit on more than one core.

Threads scale poorly here: much of a check's time is spent in OpenSSL's
decoders, which take shared locks for every certificate and key they read,
and the Python steps between checks (classifying, building rows) hold the
GIL. Two threads reach about 1.2x of one. Worker processes share neither.

The workers are forked, so they start in milliseconds with the modules and
the roots already loaded. Forking is only safe while this process runs no
other thread (a lock held by another thread would stay locked in the
child), so `can_fork()` is asked first and the audit keeps its threads when
it says no (a notebook, a caller's own thread pool, a platform without
fork).

Whatever runs in a worker is a module-level function, so that it can be
named to the worker; its arguments and results are plain picklable values.
"""

from __future__ import annotations

import os
import signal
import threading
from collections import defaultdict, deque
from typing import Any, Callable, Iterable, Iterator, Optional, Sequence

from ..checks import set_threads_per_check
from .classify import classify
from .crossday import INPUTS, cross_check
from .forks import ForkPool, Lost
from .jobs import OnRows, job_weight, run_job
from .model import Job, Row, usable_cores
from .pair import alone
from .plan import Plan, inputs_as_walked, plan, planned

# A check task should take a millisecond or more, or its trip to the worker
# and back costs more than the work; and there should be enough tasks per
# worker that none is left with a long one at the end.
_MAX_CHUNK = 32
_TASKS_PER_WORKER = 8
# Files classified per task while the walk goes on: some milliseconds of work.
_CLASSIFY_SLICE = 128

# In a worker: the roots and the instant of the audit, set at its start.
_roots: Any = None
_at: Optional[str] = None


def can_fork() -> bool:
    """True when worker processes can be forked safely: the platform forks and
    this process runs no thread but the calling one."""
    return hasattr(os, "fork") and threading.active_count() == 1


def forked(count: int, roots: Any, at: Optional[str]) -> Optional["Workers"]:
    """`count` worker processes, forked now; None when forking is not safe
    here (`can_fork`) or the system would not fork (a limit on processes):
    the audit then runs on threads."""
    if not can_fork():
        return None
    workers = Workers(count, roots, at)
    try:
        workers.start()
    except OSError:
        return None
    return workers


def _start(roots: Any, at: Optional[str], threads: int) -> None:
    global _roots, _at
    _roots, _at = roots, at
    # The workers already keep every core busy: a check's own threads (a
    # pack's batches, a large ledger day) would only take turns with the
    # other workers' checks.
    set_threads_per_check(threads)
    # Ctrl-C reaches the whole process group. The calling process stops the
    # run and ends the workers.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _run_jobs(indexed: Sequence[tuple[int, Job]]) -> list[tuple[int, Row]]:
    return [(i, run_job(job, _roots, _at)) for i, job in indexed]


def _plan_alone(args: tuple) -> Plan:
    paths, plan_file, exclude = args
    return plan(paths, plan_file, 1, exclude)


def _map_slice(task: tuple[Callable[[Any], Any], Sequence[Any]]) -> list:
    fn, items = task
    return [fn(x) for x in items]


class Workers:
    """`count` forked processes that run checks and map functions over items.
    Use as a context manager; the processes end with it. Not for use from
    more than one thread."""

    def __init__(self, count: int, roots: Any, at: Optional[str]):
        self.count = count
        self._roots, self._at = roots, at
        self._pool: Optional[ForkPool] = None

    def start(self) -> None:
        """Forks the processes now (they are otherwise forked at the first
        task), so that threads may be started afterwards."""
        if self._pool is None:
            threads = max(1, usable_cores() // self.count)
            self._pool = ForkPool(self.count, lambda: _start(self._roots, self._at, threads))

    @property
    def broken(self) -> bool:
        """True once a worker was lost: what is left runs in this process."""
        return self._pool is not None and self._pool.broken is not None

    def __enter__(self) -> "Workers":
        return self

    def __exit__(self, kind, *exc) -> None:
        if self._pool is not None:
            self._pool.close(abort=kind is not None)
            self._pool = None

    def _submit(self, fn: Callable[[Any], Any], arg: Any, done: Callable[[bool, Any], None]) -> None:
        self.start()
        self._pool.submit(fn, arg, done)  # type: ignore[union-attr]

    def _pump(self, timeout: Optional[float] = None) -> None:
        if self._pool is not None:
            self._pool.pump(timeout)

    def map(self, fn: Callable[[Any], Any], items: Iterable[Any],
            each: Optional[Callable[[list], None]] = None, slice_size: Optional[int] = None) -> list:
        """[fn(x) for x in items], in slices on the workers; `fn` is a
        module-level function. `each(results)` is called here with the
        results of every slice as it finishes. With `slice_size`, a slice of
        that many items is handed out as soon as `items` has given them (a
        walk still going on); otherwise `items` is read whole and cut into a
        few slices per worker. An exception `fn` raises is raised here."""
        if slice_size is None:
            items = list(items)
            # A few slices per worker: each item is small work, and every
            # slice's trip to a worker and back is paid in this process.
            slice_size = -(-len(items) // (self.count * 4)) or 1
        slices: list[list] = []
        results: list[Optional[list]] = []
        failed: list[BaseException] = []
        running = 0

        def finished(k: int) -> Callable[[bool, Any], None]:
            def done(ok: bool, value: Any) -> None:
                nonlocal running
                running -= 1
                if ok:
                    results[k] = value
                    if each:
                        each(value)
                elif not isinstance(value, Lost):
                    failed.append(value)
            return done

        for part in _in_slices(items, slice_size):
            slices.append(part)
            results.append(None)
            running += 1
            self._submit(_map_slice, (fn, part), finished(len(slices) - 1))
            self._pump(0)  # the workers' results while the items come
        while running:  # the slices' own; other tasks may still run
            self._pump()
        if failed:
            raise failed[0]
        for k, part in enumerate(slices):  # what a lost worker held runs here
            if results[k] is None:
                results[k] = [fn(x) for x in part]
                if each:
                    each(results[k])
        return [y for part in results for y in part]  # type: ignore[union-attr]

    def plan(self, paths: Iterable[Any], plan_file: Any, exclude: Iterable[Any]) -> Plan:
        """The plan of the audit of `paths` (as `plan.plan` makes it), made by
        one worker on its own, so that this process is free meanwhile: Dask's
        import and connection hold its GIL for a third of a second, and a
        plan made here would take turns with them. Raises PlanError."""
        [work] = self.map(_plan_alone, [(list(paths), plan_file, list(exclude))])
        return work

    def plan_and_run(self, paths: Iterable[Any], plan_file: Any, exclude: Iterable[Any],
                     progress: Optional[Callable[[int, int], None]] = None,
                     on_rows: Optional[OnRows] = None) -> tuple[Plan, list[Row], list[Row]]:
        """Plans the audit of `paths` (as `plan.plan` does) and runs its jobs.
        The artefacts that need no partner are checked as soon as their slice
        of files is classified, while the rest is still being classified and
        paired, so the workers never wait for the plan; the other jobs follow,
        those the checks across days read first, then the approvals, each
        the largest inputs first. Returns (plan, rows, cross rows) with rows[i]
        the row of plan.jobs[i]; the cross rows are made here while the
        approvals are still being checked. A worker that dies (it should not)
        leaves INTERNAL rows for the jobs it had. `on_rows(rows)` is called
        with every row as soon as it is known: the rows of each chunk as it
        comes back, the plan's own rows and the cross rows."""
        explicit, files = inputs_as_walked(paths, plan_file, exclude)
        checks = _Checks(self, on_rows)
        walked = 0

        def counted(files: Iterable[str]) -> Iterator[str]:
            nonlocal walked
            for f in files:
                walked += 1
                yield f

        def check_alone(artefacts: list) -> None:
            checks.sizes.update((a.path, a.size) for a in artefacts)
            jobs = [job for job in map(alone, artefacts) if job is not None]
            # Sized by the number of files walked so far: a small folder's
            # packs go out a few at a time.
            checks.hand_out(jobs, _chunk_size(walked, self.count))

        # The files are classified in slices as the walk finds them, so the
        # workers start while it goes on. A file pairing still has to hash
        # (one too large to be hashed as it was classified) is hashed on
        # threads here: on the workers it would wait behind every check handed
        # out so far, and the rest with it.
        classified = self.map(classify, counted(files), check_alone, slice_size=_CLASSIFY_SLICE)
        work = planned(classified, explicit, self.count)
        # Where each of the plan's jobs was handed out: a job checked on its
        # own went out already (a job may be listed twice), the rest go now.
        handed: dict[Job, deque[int]] = defaultdict(deque)
        for i, job in enumerate(checks.jobs):
            handed[job].append(i)
        rest, where = [], []
        for job in work.jobs:
            early = handed.get(job)
            if early:
                where.append(early.popleft())
            else:
                where.append(len(checks.jobs) + len(rest))
                rest.append(job)
        checks.hand_out(rest, _chunk_size(len(rest), self.count), first=INPUTS)
        if on_rows:
            on_rows(work.rows)
        cross: list[Row] = []

        def cross_rows(rows: list[Row]) -> None:
            read = [(job, rows[i]) for job, i in zip(work.jobs, where) if job.kind in INPUTS]
            cross.extend(cross_check([job for job, _ in read], [row for _, row in read]))
            if on_rows:
                on_rows(cross)

        checks.when_done(INPUTS, cross_rows)
        rows = checks.wait(progress)
        return work, [rows[i] for i in where], cross


class _Checks:
    """Jobs handed to the workers in chunks as they become known, and their
    rows as they come back."""

    def __init__(self, workers: Workers, on_rows: Optional[OnRows] = None):
        self._workers = workers
        self._on_rows = on_rows
        self.jobs: list[Job] = []  # every job handed out, in hand-out order
        self.sizes: dict[str, int] = {}  # the classified files' sizes, for the order of the checks
        self._rows: list[Optional[Row]] = []
        self._done = 0
        # when_done's kinds, how many of their jobs are still out, and what then
        self._kinds: frozenset = frozenset()
        self._out = 0
        self._then: Optional[Callable[[list[Row]], None]] = None

    def hand_out(self, jobs: Sequence[Job], size: int, first: frozenset = frozenset()) -> None:
        """Submits the jobs in chunks of `size`: the jobs of the kinds `first`
        before the others, each the largest inputs first."""
        start = len(self.jobs)
        self.jobs += jobs
        self._rows += [None] * len(jobs)
        order = sorted(range(start, len(self.jobs)),
                       key=lambda i: (self.jobs[i].kind not in first, -job_weight(self.jobs[i], self.sizes)))
        for k in range(0, len(order), size):
            chunk = [(i, self.jobs[i]) for i in order[k: k + size]]
            self._workers._submit(_run_jobs, chunk, self._finished(chunk))

    def _finished(self, chunk: list) -> Callable[[bool, Any], None]:
        def done(ok: bool, value: Any) -> None:
            if ok:
                for i, row in value:
                    self._rows[i] = row
            else:  # a lost worker is a row, not a crash
                self._lose(chunk, value)
            if self._on_rows:
                self._on_rows([self._rows[i] for i, _ in chunk])
            self._done += len(chunk)
            if self._then is not None:
                self._out -= sum(job.kind in self._kinds for _, job in chunk)
                self._fire_when_done()
        return done

    def when_done(self, kinds: frozenset, then: Callable[[list[Row]], None]) -> None:
        """Calls then(rows) once every job of these kinds handed out has its
        row (rows in hand-out order; at once when they all have)."""
        self._kinds, self._then = kinds, then
        self._out = sum(job.kind in kinds and row is None for job, row in zip(self.jobs, self._rows))
        self._fire_when_done()

    def _fire_when_done(self) -> None:
        if self._out == 0 and self._then is not None:
            then, self._then = self._then, None
            then(self._rows)  # type: ignore[arg-type]

    def wait(self, progress: Optional[Callable[[int, int], None]] = None) -> list[Row]:
        """The rows of every job handed out, in hand-out order."""
        total = len(self.jobs)
        told = -1
        while True:
            if progress and self._done != told:
                told = self._done
                progress(told, total)
            if self._done == total:
                return self._rows  # type: ignore[return-value]
            self._workers._pump()

    def _lose(self, chunk: list, e: BaseException) -> None:
        for i, job in chunk:
            self._rows[i] = Row(job.kind, job.files, "INTERNAL", 70,
                                (f"the worker process checking it was lost: {type(e).__name__}: {e}",), {})


def _in_slices(items: Iterable[Any], size: int) -> Iterator[list]:
    part: list = []
    for x in items:
        part.append(x)
        if len(part) == size:
            yield part
            part = []
    if part:
        yield part


def _chunk_size(items: int, workers: int) -> int:
    return max(1, min(_MAX_CHUNK, items // (workers * _TASKS_PER_WORKER)))


__all__: Sequence[str] = ("Workers", "can_fork")
