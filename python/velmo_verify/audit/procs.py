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

import multiprocessing
import signal
import threading
from collections import Counter, defaultdict, deque
from concurrent.futures import Future, ProcessPoolExecutor, as_completed
from concurrent.futures.process import BrokenProcessPool
from typing import Any, Callable, Iterable, Iterator, Optional, Sequence

from ..checks import set_threads_per_check
from .classify import classify
from .crossday import facts_for, read_facts, reads_for
from .jobs import job_weight, run_job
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
    return "fork" in multiprocessing.get_all_start_methods() and threading.active_count() == 1


def _start(roots: Any, at: Optional[str], threads: int) -> None:
    global _roots, _at
    _roots, _at = roots, at
    # The workers already keep every core busy: a check's own threads (a
    # pack's batches, a large ledger day) would only take turns with the
    # other workers' checks.
    set_threads_per_check(threads)
    # Ctrl-C reaches the whole process group. The calling process stops the
    # run; a worker finishes the chunk it holds and ends quietly with the pool.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _run_jobs(indexed: Sequence[tuple[int, Job]]) -> list[tuple[int, Row, dict]]:
    out = []
    for i, job in indexed:
        row = run_job(job, _roots, _at)
        out.append((i, row, facts_for(job, row)))
    return out


def _plan_alone(args: tuple) -> Plan:
    paths, plan_file, exclude = args
    return plan(paths, plan_file, 1, exclude)


def _map_slice(fn: Callable[[Any], Any], items: Sequence[Any]) -> list:
    return [fn(x) for x in items]


class Workers:
    """`count` forked processes that run checks and map functions over items.
    Use as a context manager; the processes end with it."""

    def __init__(self, count: int, roots: Any, at: Optional[str]):
        self.count = count
        # What the checks across days read of the files, read by the worker
        # that checked each one (crossday.facts_for), for `cross_check`.
        self.facts: dict = {}
        self._reading: list[Future] = []
        # With the fork start method the processes are made at the first
        # submit, before the pool starts its own threads, and the roots
        # reach them in memory rather than through pickling.
        self._pool = ProcessPoolExecutor(
            max_workers=count, mp_context=multiprocessing.get_context("fork"),
            initializer=_start, initargs=(roots, at, max(1, usable_cores() // count)))

    def start(self) -> None:
        """Forks the processes now (they are otherwise forked at the first
        task), so that threads may be started afterwards. The pool forks
        them all at its first submit, before its own thread starts."""
        self._pool.submit(_map_slice, abs, ())

    def __enter__(self) -> "Workers":
        return self

    def __exit__(self, *exc) -> None:
        self._pool.shutdown(wait=True, cancel_futures=True)

    def map(self, fn: Callable[[Any], Any], items: Iterable[Any],
            each: Optional[Callable[[list], None]] = None, slice_size: Optional[int] = None) -> list:
        """[fn(x) for x in items], in slices on the workers; `fn` is a
        module-level function. `each(results)` is called here with the
        results of every slice as it finishes. With `slice_size`, a slice of
        that many items is handed out as soon as `items` has given them (a
        walk still going on); otherwise `items` is read whole and cut into a
        few slices per worker."""
        if slice_size is None:
            items = list(items)
            # A few slices per worker: each item is small work, and every
            # slice's trip to a worker and back is paid in this process.
            slice_size = -(-len(items) // (self.count * 4)) or 1
        stream = _in_slices(items, slice_size)
        slices: list[list] = []
        results: list[Optional[list]] = []
        try:
            futures = {}
            for part in stream:
                slices.append(part)
                results.append(None)
                futures[self._pool.submit(_map_slice, fn, part)] = len(slices) - 1
            for future in as_completed(futures):
                k = futures[future]
                results[k] = future.result()
                if each:
                    each(results[k])
        except BrokenProcessPool:  # a worker was lost: the rest runs here
            slices += stream
            results += [None] * (len(slices) - len(results))
            for k, part in enumerate(slices):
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

    def read_facts_of(self, checked: Iterable[tuple[Job, Row]]) -> None:
        """Starts reading what the checks across days need of these checked
        jobs' files (crossday.facts_for) on the workers, for jobs checked
        elsewhere (on a Dask cluster); `facts` holds it after `wait_facts()`."""
        reads = [read for job, row in checked for read in reads_for(job, row)]
        if reads:
            try:
                self._reading.append(self._pool.submit(read_facts, reads))
            except BrokenProcessPool:
                pass  # cross_check reads what is missing itself

    def wait_facts(self) -> None:
        """Waits for the reads `read_facts_of` started and adds them to `facts`."""
        for future in self._reading:
            try:
                self.facts.update(future.result())
            except Exception:  # noqa: BLE001 - a lost worker: cross_check reads what is missing itself
                pass
        self._reading.clear()

    def plan_and_run(self, paths: Iterable[Any], plan_file: Any, exclude: Iterable[Any],
                     progress: Optional[Callable[[int, int], None]] = None) -> tuple[Plan, list[Row]]:
        """Plans the audit of `paths` (as `plan.plan` does) and runs its jobs.
        The artefacts that need no partner are checked as soon as their slice
        of files is classified, while the rest is still being classified and
        paired, so the workers never wait for the plan; the other jobs follow,
        the largest inputs first. Returns (plan, rows) with rows[i] the row of
        plan.jobs[i]. A worker that dies (it should not) leaves INTERNAL rows
        for the jobs it had. What the checks across days need of the files is
        added to `facts`."""
        explicit, files = inputs_as_walked(paths, plan_file, exclude)
        checks = _Checks(self._pool)
        walked = 0

        def counted(files: Iterable[str]) -> Iterator[str]:
            nonlocal walked
            for f in files:
                walked += 1
                yield f

        def check_alone(artefacts: list) -> None:
            checks.sizes.update((a.path, a.size) for a in artefacts)
            jobs = [job for job in map(alone, artefacts) if job is not None]
            # Sized by the number of files (the walk has ended before the
            # first slice's result is taken): a small folder's packs go out
            # a few at a time.
            checks.hand_out(jobs, _chunk_size(walked, self.count))

        # The files are classified in slices as the walk finds them, so the
        # workers start while it goes on. A file pairing still has to hash
        # (one too large to be hashed as it was classified) is hashed on
        # threads here: on the workers it would wait behind every check handed
        # out so far, and the rest with it.
        classified = self.map(classify, counted(files), check_alone, slice_size=_CLASSIFY_SLICE)
        work = planned(classified, explicit, self.count)
        handed = Counter(checks.jobs)
        rest = []
        for job in work.jobs:
            if handed[job]:
                handed[job] -= 1
            else:
                rest.append(job)
        checks.hand_out(rest, _chunk_size(len(rest), self.count))
        rows_of: dict[Job, deque[Row]] = defaultdict(deque)  # a job may be listed twice
        for job, row in zip(checks.jobs, checks.wait(progress)):
            rows_of[job].append(row)
        self.facts.update(checks.facts)
        return work, [rows_of[job].popleft() for job in work.jobs]


class _Checks:
    """Jobs handed to the workers in chunks as they become known, and their
    rows once all are back."""

    def __init__(self, pool: ProcessPoolExecutor):
        self._pool = pool
        self.jobs: list[Job] = []  # every job handed out, in hand-out order
        self.facts: dict = {}
        self.sizes: dict[str, int] = {}  # the classified files' sizes, for the order of the checks
        self._rows: list[Optional[Row]] = []
        self._futures: dict[Future, list] = {}
        self._lost = 0

    def hand_out(self, jobs: Sequence[Job], size: int) -> None:
        """Submits the jobs in chunks of `size`, the largest inputs first."""
        first = len(self.jobs)
        self.jobs += jobs
        self._rows += [None] * len(jobs)
        order = sorted(range(first, len(self.jobs)), key=lambda i: -job_weight(self.jobs[i], self.sizes))
        for k in range(0, len(order), size):
            chunk = [(i, self.jobs[i]) for i in order[k: k + size]]
            try:
                self._futures[self._pool.submit(_run_jobs, chunk)] = chunk
            except BrokenProcessPool as e:  # a worker died while the chunks were handed out
                self._lose(chunk, e)
                self._lost += len(chunk)

    def wait(self, progress: Optional[Callable[[int, int], None]] = None) -> list[Row]:
        """The rows of every job handed out, in hand-out order."""
        total = len(self.jobs)
        done = self._lost
        for future in as_completed(self._futures):
            try:
                for i, row, facts in future.result():
                    self._rows[i] = row
                    self.facts.update(facts)
            except Exception as e:  # noqa: BLE001 - a lost worker is a row, not a crash
                self._lose(self._futures[future], e)
            done += len(self._futures[future])
            if progress:
                progress(done, total)
        return self._rows  # type: ignore[return-value]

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
