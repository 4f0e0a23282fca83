"""The audit's jobs on a Dask distributed cluster.

    from distributed import Client
    client = Client("tcp://scheduler:8786")
    rows = velmo_verify.audit(["/shared/period"], "roots.pem", client=client)             # shared folder
    rows = velmo_verify.audit(["period"], "roots.pem", client=client, ship=True)          # files sent along

Each job runs on a worker through the same `run_job` as a local run, so a
row is the row the local run gives. A worker process loads the roots once,
from their PEM text, which is sent to the cluster once per run. Without
`ship` the workers read the files by the paths the client names (a shared
file system at the same mount point); with `ship` the client reads each file
and sends its bytes, named by the client's path, so that even a message
naming the file reads as the local run's. The rows come back in the order of
the jobs; the checks across artefacts run on the client, after this.

Jobs travel in batches: one Dask task per job would cost a scheduler round
trip for a check that takes a few milliseconds. The batches are small enough
(a few per worker thread, the largest jobs first) that every worker stays
busy to the end. The client keeps a bounded number of batches in flight, and
with `ship` a bounded number of bytes (at least one batch, whatever its
size), so a long period does not pile up in the client's memory or the
scheduler's.
"""

from __future__ import annotations

import contextlib
import dataclasses
import hashlib
import math
import os
import sys
import threading
from collections.abc import Callable, Sequence
from typing import Any

# Batches per worker thread over the whole run: enough to even out checks of
# different lengths, few enough that the per-task cost stays small.
_BATCHES_PER_THREAD = 8
_MAX_BATCH_JOBS = 64
# Bytes of shipped files in one batch, and in flight, unless one file is larger.
_SHIP_BATCH_BYTES = 32 * 1024 * 1024
_SHIP_BUDGET = 256 * 1024 * 1024

_roots_lock = threading.Lock()
_roots_cache: dict[str, Any] = {}


def _roots_on_worker(pem: bytes, name: str, key: str) -> Any:
    """The roots of this worker process, loaded at the first batch of a run."""
    with _roots_lock:
        roots = _roots_cache.get(key)
        if roots is None:
            roots = _load_roots(pem, name)
            _roots_cache.clear()  # one set of roots per worker: the last run's
            _roots_cache[key] = roots
        return roots


def _keep_to_share(host_threads: dict[str, int]) -> None:
    """Caps a check's own threads at this worker's share of its machine: the
    worker threads on one machine already keep its cores busy, and a check's
    own threads (a pack's batches) would only take turns with them.
    `host_threads` gives, by worker address, the worker threads of all the
    workers on that worker's machine."""
    from distributed import get_worker

    from .audit.model import usable_cores
    from .checks import set_threads_per_check

    try:
        sharing = host_threads.get(get_worker().address)
    except ValueError:  # not on a worker
        return
    if sharing:
        set_threads_per_check(max(1, usable_cores() // sharing))


def _run_batch(jobs: list[Any], pem: bytes, name: str, key: str, at: str | None, data: list | None,
               base: str = "", host_threads: dict[str, int] | None = None) -> list[Any]:
    """Runs on a worker: a batch of jobs against the worker's roots, one row each.

    With `data`, the files' bytes named by the client's paths. Without, the
    worker reads the files, taking a relative path from `base` (the client's
    folder) rather than from its own; the row then names the file as the
    client did, in its files and its messages, as a local run would."""
    from .audit.jobs import run_job
    from .checks import NamedBytes

    roots = _roots_on_worker(pem, name, key)
    if host_threads:
        _keep_to_share(host_threads)
    if data is None:
        rows = []
        for job in jobs:
            placed = tuple(os.path.join(base, f) for f in job.files)
            placed_job = job if placed == job.files else dataclasses.replace(job, files=placed)
            row = run_job(placed_job, roots, at)
            if placed_job is not job:
                messages = row.messages
                for where, given in zip(placed, job.files):
                    if where != given:
                        messages = tuple(m.replace(where, given) for m in messages)
                row = dataclasses.replace(row, files=job.files, messages=messages)
            rows.append(row)
        return rows
    rows = []
    for job, files in zip(jobs, data):
        shipped = tuple(NamedBytes(d, path) for d, path in zip(files, job.files))
        row = run_job(dataclasses.replace(job, files=shipped), roots, at)
        rows.append(dataclasses.replace(row, files=job.files))
    return rows


def _read_all(paths: Sequence[str]) -> tuple[bytes, ...] | None:
    """The files' bytes, or None when one cannot be read here."""
    out = []
    for path in paths:
        try:
            with open(path, "rb") as f:
                out.append(f.read())
        except OSError:
            return None
    return tuple(out)


def _size(paths: Sequence[str]) -> int:
    total = 0
    for path in paths:
        try:
            total += os.stat(path).st_size
        except OSError:
            pass
    return total


def _batches(sizes: Sequence[int], threads: int, ship: bool) -> list[list[int]]:
    """Job indices in batches, the largest jobs first."""
    order = sorted(range(len(sizes)), key=lambda i: -sizes[i])
    per_batch = max(1, min(_MAX_BATCH_JOBS, math.ceil(len(order) / (threads * _BATCHES_PER_THREAD))))
    batches: list[list[int]] = []
    batch_bytes = 0
    for i in order:
        full = batches and (
            len(batches[-1]) >= per_batch or (ship and batch_bytes + sizes[i] > _SHIP_BATCH_BYTES)
        )
        if not batches or full:
            batches.append([])
            batch_bytes = 0
        batches[-1].append(i)
        batch_bytes += sizes[i]
    return batches


def run_jobs(
    client: Any,
    jobs: Sequence[Any],
    roots: Any,
    at: str | None,
    *,
    ship: bool = False,
    progress: Callable[[int, int], None] | None = None,
    on_rows: Callable[[list[tuple[int, Any]]], None] | None = None,
) -> list[Any]:
    """Runs `jobs` (audit Jobs) on the cluster of `client`; one Row per job, in job order.
    on_rows([(job index, row), ...]): called on the calling thread with the
    rows of each batch as they arrive.

    roots: a Roots (its PEM text is sent) or a path to a PEM file. at: passed
    as given to every check. ship: send the files' bytes instead of their
    paths; a job whose file the client cannot read runs on the client, so its
    row names the failure exactly as a local run does. progress(done, total):
    called on the calling thread as rows arrive. Errors of the cluster itself
    (a batch that killed its workers, the scheduler gone) propagate as Dask
    raises them.
    """
    from distributed import as_completed

    pem, name = _pem_of(roots)
    key = hashlib.sha256(name.encode(errors="surrogateescape") + b"\0" + pem).hexdigest()
    workers = client.scheduler_info().get("workers", {})
    threads = sum(int(w.get("nthreads") or 0) for w in workers.values()) or 1
    host_threads = _host_threads(workers)
    sizes = [_size(job.files) for job in jobs]
    batches = _batches(sizes, threads, ship)
    window = 2 * threads  # one batch running and one waiting on each worker thread

    rows: list[Any] = [None] * len(jobs)
    done = 0
    local_roots = roots if hasattr(roots, "pem") else None

    def finish(indices: Sequence[int], batch_rows: Sequence[Any]) -> None:
        nonlocal done
        for i, row in zip(indices, batch_rows):
            rows[i] = row
        if on_rows is not None:
            on_rows(list(zip(indices, batch_rows)))
        done += len(indices)
        if progress is not None:
            progress(done, len(jobs))

    [pem_future] = client.scatter([pem], broadcast=True, hash=False)
    pending = as_completed(loop=client.loop, with_results=True)
    in_flight: dict[str, tuple[Any, list[int], int]] = {}  # task key -> (future, job indices, bytes)
    in_flight_bytes = 0
    next_batch = 0
    try:
        while next_batch < len(batches) or in_flight:
            while next_batch < len(batches) and len(in_flight) < window:
                indices = batches[next_batch]
                data = None
                batch_bytes = sum(sizes[i] for i in indices) if ship else 0
                if ship:
                    if in_flight and in_flight_bytes + batch_bytes > _SHIP_BUDGET:
                        break
                    read = [_read_all(jobs[i].files) for i in indices]
                    unreadable = [i for i, files in zip(indices, read) if files is None]
                    if unreadable:
                        if local_roots is None:
                            local_roots = _load_roots(pem, name)
                        from .audit.jobs import run_job

                        finish(unreadable, [run_job(jobs[i], local_roots, at) for i in unreadable])
                        kept = [(i, files) for i, files in zip(indices, read) if files is not None]
                        indices = [i for i, _ in kept]
                        read = [files for _, files in kept]
                    data = read
                next_batch += 1
                if not indices:
                    continue
                future = _submit(
                    client, _run_batch, [jobs[i] for i in indices], pem_future, name, key, at, data, os.getcwd(),
                    host_threads, pure=False)
                in_flight[future.key] = (future, indices, batch_bytes)
                in_flight_bytes += batch_bytes
                pending.add(future)
            if not in_flight:
                continue
            future, batch_rows = next(pending)
            _, indices, batch_bytes = in_flight.pop(future.key)
            in_flight_bytes -= batch_bytes
            finish(indices, batch_rows)
            future.release()
    finally:
        pending.clear()
        if in_flight:
            client.cancel([f for f, _, _ in in_flight.values()])
        pem_future.release()
    return rows


def _submit(client: Any, fn: Callable, *args: Any, **kwargs: Any) -> Any:
    """client.submit, recording the caller's code with the task, not ours."""
    with _callers_code_only():
        return client.submit(fn, *args, **kwargs)


def _callers_code_only() -> Any:
    """Leaves this package out of the code Dask records with each submission
    (shown on its dashboard): the code to show is the caller's. Run as the
    program (`python -m velmo_verify`) there is no caller's code to show.
    Finding that code reads and tokenizes the source of a frame for every
    batch: 3 to 9 ms of the client's time each."""
    import dask

    option = "distributed.diagnostics.computations.ignore-modules"
    ignored = dask.config.get(option, [])
    ours = [__package__]
    main_spec = getattr(sys.modules.get("__main__"), "__spec__", None)
    if main_spec is not None and main_spec.name == f"{__package__}.__main__":
        ours += ["__main__", "runpy"]
    if not isinstance(ignored, list):
        return contextlib.nullcontext()  # Dask itself refuses it at the first submission
    return dask.config.set({option: ignored + [m for m in ours if m not in ignored]})


def _host_threads(workers: dict[str, Any]) -> dict[str, int]:
    """By worker address: the worker threads of every worker on the same
    machine as that worker (`workers`: the scheduler's information on each
    worker, by address)."""
    on_host: dict[str, int] = {}
    for w in workers.values():
        on_host[w.get("host")] = on_host.get(w.get("host"), 0) + int(w.get("nthreads") or 0)
    return {address: on_host[w.get("host")] for address, w in workers.items() if on_host[w.get("host")] > 0}


def _load_roots(pem: bytes, name: str) -> Any:
    from .checks import Roots

    return Roots.from_pem(pem, name) if name else Roots.from_pem(pem)


def _pem_of(roots: Any) -> tuple[bytes, str]:
    """The PEM bytes of the roots and the name they are known by ("" for the default)."""
    pem = getattr(roots, "pem", None)
    if pem is not None:
        data = pem.encode("utf-8", "surrogateescape") if isinstance(pem, str) else bytes(pem)
        return data, str(getattr(roots, "name", ""))
    with open(roots, "rb") as f:
        return f.read(), os.fsdecode(roots)


class Unreachable(ConnectionError):
    """The Dask scheduler could not be reached."""


class Connection:
    """A Dask client of the scheduler at `address`, connecting in the
    background, so that the import of Dask and the connection overlap the
    audit's classification. It starts connecting when made, or with
    `start=False` at `connect_in_background()` (the audit calls it once its
    worker processes are forked: a fork must not happen while the
    connecting thread runs). Any use waits for the connection; one that
    failed raises Unreachable naming the scheduler. The connection waits as
    long as Dask's configuration says (distributed.comm.timeouts.connect,
    30 s unless changed). Close it (or use it as a context manager) to
    disconnect."""

    def __init__(self, address: str, start: bool = True) -> None:
        self.address = address
        self._client: Any = None
        self._error: BaseException | None = None
        self._thread = threading.Thread(target=self._connect, name="dask-connect", daemon=True)
        if start:
            self._thread.start()

    def connect_in_background(self) -> None:
        """Starts connecting, unless it has started already."""
        if self._thread.ident is None:
            self._thread.start()

    def _connect(self) -> None:
        try:
            from distributed import Client

            self._client = Client(self.address, set_as_default=False)
        except Exception as e:  # noqa: BLE001 - a refused or timed out connection, a bad address
            self._error = e

    def client(self) -> Any:
        """The connected client; Unreachable when the scheduler could not be reached."""
        self.connect_in_background()
        self._thread.join()
        if self._client is None:
            raise Unreachable(f"the Dask scheduler at {self.address} cannot be reached: {self._error}")
        return self._client

    def __getattr__(self, name: str) -> Any:
        return getattr(self.client(), name)

    def close(self) -> None:
        if self._thread.ident is not None:
            self._thread.join()
        if self._client is not None:
            self._client.close()

    def __enter__(self) -> "Connection":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

