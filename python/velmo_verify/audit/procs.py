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
from concurrent.futures import Future, ProcessPoolExecutor, as_completed
from concurrent.futures.process import BrokenProcessPool
from typing import Any, Callable, Optional, Sequence

from .jobs import job_weight, run_job
from .model import Job, Row

# A check task should take a millisecond or more, or its trip to the worker
# and back costs more than the work; and there should be enough tasks per
# worker that none is left with a long one at the end.
_MAX_CHUNK = 32
_TASKS_PER_WORKER = 8

# In a worker: the roots and the instant of the audit, set at its start.
_roots: Any = None
_at: Optional[str] = None


def can_fork() -> bool:
    """True when worker processes can be forked safely: the platform forks and
    this process runs no thread but the calling one."""
    return "fork" in multiprocessing.get_all_start_methods() and threading.active_count() == 1


def _start(roots: Any, at: Optional[str]) -> None:
    global _roots, _at
    _roots, _at = roots, at
    # Ctrl-C reaches the whole process group. The calling process stops the
    # run; a worker finishes the chunk it holds and ends quietly with the pool.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _run_jobs(indexed: Sequence[tuple[int, Job]]) -> list[tuple[int, Row]]:
    return [(i, run_job(job, _roots, _at)) for i, job in indexed]


def _map_slice(fn: Callable[[Any], Any], items: Sequence[Any]) -> list:
    return [fn(x) for x in items]


class Workers:
    """`count` forked processes that run checks and map functions over items.
    Use as a context manager; the processes end with it."""

    def __init__(self, count: int, roots: Any, at: Optional[str]):
        self.count = count
        # With the fork start method the processes are made at the first
        # submit, before the pool starts its own threads, and the roots
        # reach them in memory rather than through pickling.
        self._pool = ProcessPoolExecutor(
            max_workers=count, mp_context=multiprocessing.get_context("fork"),
            initializer=_start, initargs=(roots, at))

    def start(self) -> None:
        """Forks the processes now (they are otherwise forked at the first
        task), so that threads may be started afterwards."""
        self._pool.submit(_map_slice, abs, ()).result()

    def __enter__(self) -> "Workers":
        return self

    def __exit__(self, *exc) -> None:
        self._pool.shutdown(wait=True, cancel_futures=True)

    def map(self, fn: Callable[[Any], Any], items: Sequence[Any]) -> list:
        """[fn(x) for x in items], in slices on the workers; `fn` is a
        module-level function."""
        items = list(items)
        if not items:
            return []
        # A few slices per worker: each item is small work, and every
        # slice's trip to a worker and back is paid in this process.
        size = -(-len(items) // (self.count * 4))
        try:
            futures = [self._pool.submit(_map_slice, fn, items[i: i + size]) for i in range(0, len(items), size)]
            return [y for f in futures for y in f.result()]
        except BrokenProcessPool:  # a worker was lost: the rest runs here
            return [fn(x) for x in items]

    def run(self, jobs: Sequence[Job], progress: Optional[Callable[[int, int], None]] = None) -> list[Row]:
        """The rows of the jobs, in job order. The largest inputs go first, so
        that no long check is left running alone at the end. A worker that
        dies (it should not) leaves INTERNAL rows for the jobs it had."""
        total = len(jobs)
        order = sorted(range(total), key=lambda i: -job_weight(jobs[i]))
        size = _chunk_size(total, self.count)
        chunks = [[(i, jobs[i]) for i in order[k: k + size]] for k in range(0, total, size)]
        rows: list[Optional[Row]] = [None] * total

        def lost(chunk: list, e: BaseException) -> None:
            for i, job in chunk:
                rows[i] = Row(job.kind, job.files, "INTERNAL", 70,
                              (f"the worker process checking it was lost: {type(e).__name__}: {e}",), {})

        futures: dict[Future, list] = {}
        for chunk in chunks:
            try:
                futures[self._pool.submit(_run_jobs, chunk)] = chunk
            except BrokenProcessPool as e:  # a worker died while the chunks were handed out
                lost(chunk, e)
        done = total - sum(len(chunk) for chunk in futures.values())
        for future in as_completed(futures):
            try:
                for i, row in future.result():
                    rows[i] = row
            except Exception as e:  # noqa: BLE001 - a lost worker is a row, not a crash
                lost(futures[future], e)
            done += len(futures[future])
            if progress:
                progress(done, total)
        return rows  # type: ignore[return-value]


def _chunk_size(items: int, workers: int) -> int:
    return max(1, min(_MAX_CHUNK, items // (workers * _TASKS_PER_WORKER)))


__all__: Sequence[str] = ("Workers", "can_fork")
