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
and sends its bytes, and the row keeps the client's paths. The rows come back
in the order of the jobs; the checks across artefacts run on the client,
after this.

Memory: the client keeps a bounded number of jobs in flight, and with `ship`
a bounded number of bytes (at least one file, whatever its size), so a long
period does not pile up in the client's memory or the scheduler's.
"""

from __future__ import annotations

import dataclasses
import hashlib
import os
import threading
from collections.abc import Callable, Sequence
from typing import Any

# Jobs in flight per worker thread: enough to keep every worker busy while
# results travel back, few enough that the scheduler holds little.
_PER_THREAD = 4
# Bytes of shipped files in flight, unless a single file is larger.
_SHIP_BUDGET = 256 * 1024 * 1024

_roots_lock = threading.Lock()
_roots_cache: dict[str, Any] = {}


def _roots_on_worker(pem: bytes, name: str, key: str) -> Any:
    """The roots of this worker process, loaded at the first job of a run."""
    with _roots_lock:
        roots = _roots_cache.get(key)
        if roots is None:
            roots = _load_roots(pem, name)
            _roots_cache.clear()  # one set of roots per worker: the last run's
            _roots_cache[key] = roots
        return roots


def _run_remote(job: Any, pem: bytes, name: str, key: str, at: str | None, data: tuple[bytes, ...] | None) -> Any:
    """Runs on a worker: one job, against the worker's roots."""
    from .audit.jobs import run_job

    roots = _roots_on_worker(pem, name, key)
    if data is None:
        return run_job(job, roots, at)
    from .checks import NamedBytes

    # The bytes are named by the client's paths, so messages and rows read as a local run's.
    shipped = tuple(NamedBytes(d, path) for d, path in zip(data, job.files))
    row = run_job(dataclasses.replace(job, files=shipped), roots, at)
    return dataclasses.replace(row, files=job.files)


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


def run_jobs(
    client: Any,
    jobs: Sequence[Any],
    roots: Any,
    at: str | None,
    *,
    ship: bool = False,
    progress: Callable[[int, int], None] | None = None,
) -> list[Any]:
    """Runs `jobs` (audit Jobs) on the cluster of `client`; one Row per job, in job order.

    roots: a Roots (its PEM text is sent) or a path to a PEM file. at: passed
    as given to every check. ship: send the files' bytes instead of their
    paths; a job whose file the client cannot read runs on the client, so its
    row names the failure exactly as a local run does. progress(done, total):
    called on the calling thread as rows arrive. Errors of the cluster itself
    (a job that killed its workers, the scheduler gone) propagate as Dask
    raises them.
    """
    from distributed import as_completed

    pem, name = _pem_of(roots)
    key = hashlib.sha256(name.encode(errors="surrogateescape") + b"\0" + pem).hexdigest()
    [pem_future] = client.scatter([pem], broadcast=True, hash=False)
    threads = sum(client.nthreads().values()) or 1
    window = max(2, _PER_THREAD * threads)

    rows: list[Any] = [None] * len(jobs)
    # The largest inputs start first, so that no long check runs alone at the end.
    order = sorted(range(len(jobs)), key=lambda i: -_size(jobs[i].files))
    local_roots = roots if hasattr(roots, "pem") else None
    pending = as_completed(loop=client.loop)
    in_flight: dict[str, tuple[Any, int, int]] = {}  # future key -> (future, job index, bytes)
    in_flight_bytes = 0
    next_job = 0
    done_count = 0

    def finish(i: int, row: Any) -> None:
        nonlocal done_count
        rows[i] = row
        done_count += 1
        if progress is not None:
            progress(done_count, len(jobs))

    try:
        while next_job < len(jobs) or in_flight:
            while next_job < len(jobs) and len(in_flight) < window:
                i = order[next_job]
                job = jobs[i]
                data = None
                size = 0
                if ship:
                    size = _size(job.files)
                    if in_flight and in_flight_bytes + size > _SHIP_BUDGET:
                        break
                    data = _read_all(job.files)
                    if data is None:
                        if local_roots is None:
                            local_roots = _load_roots(pem, name)
                        from .audit.jobs import run_job

                        finish(i, run_job(job, local_roots, at))
                        next_job += 1
                        continue
                future = client.submit(_run_remote, job, pem_future, name, key, at, data, pure=False)
                in_flight[future.key] = (future, i, size)
                in_flight_bytes += size
                pending.add(future)
                next_job += 1
            if not in_flight:
                continue
            done = next(pending)
            _, index, size = in_flight.pop(done.key)
            in_flight_bytes -= size
            finish(index, done.result())
            done.release()
    finally:
        pending.clear()
        if in_flight:
            client.cancel([f for f, _, _ in in_flight.values()])
        pem_future.release()
    return rows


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
