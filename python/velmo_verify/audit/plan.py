"""What to run: the files under the given paths, classified and paired, and
the explicit jobs of a plan file.

A plan file is a JSON list of jobs, each an object
    {"kind": "ledger", "files": ["day.ots", "day.json"], "options": {"day": "2024-05-01"}}
with "kind" one of the seven checks, "files" as `Job.files` lists them
(relative paths are taken from the plan file's folder) and "options" an
object of texts (or absent). Files a plan names are not classified again, so
a plan covers whatever the content does not tell.
"""

from __future__ import annotations

import json
import os
import stat
from dataclasses import dataclass, field
from typing import Callable, Iterable, Iterator, Optional, Sequence, Union

from . import classify as c
from .model import CHECKS, FILE_COUNTS, Job, Row, check_order, map_parallel
from .pair import pair

PathLike = Union[str, "os.PathLike[str]"]
# A plan file is small; a larger one is refused rather than read.
PLAN_LIMIT = 16 * 1024 * 1024


# Options a job cannot run without.
_REQUIRED_OPTIONS = {"ledger": ("day",), "inclusion": ("approval_number",)}


class PlanError(ValueError):
    """A plan file or a path that the audit cannot use."""


@dataclass
class Plan:
    """The jobs to run, in row order, and the rows of the files that could not
    be used (unclassified, unpaired), sorted by file."""

    jobs: list[Job] = field(default_factory=list)
    rows: list[Row] = field(default_factory=list)


def plan(paths: Iterable[PathLike], plan_file: Optional[PathLike] = None, workers: int = 1,
         exclude: Iterable[PathLike] = (), on_artefact: Optional[Callable[[c.Artefact], None]] = None) -> Plan:
    """Walks `paths` (files and folders), classifies every regular file by its
    content and pairs the artefacts; adds the jobs of `plan_file`. The files
    of `exclude` (the roots file) and the plan file itself are left out.

    With `on_artefact`, the files are classified one after the other on the
    calling thread and each artefact is handed to it as soon as it is known
    (so that checks can start while the rest is classified); otherwise on
    `workers` threads.

    Raises PlanError for a path that does not exist or a plan file that
    cannot be read or is not a list of jobs."""
    explicit, files = inputs(paths, plan_file, exclude)
    if on_artefact is None:
        # Classifying is mostly system calls, which release the GIL.
        artefacts = map_parallel(c.classify, files, workers)
    else:
        artefacts = []
        for f in files:
            artefacts.append(c.classify(f))
            on_artefact(artefacts[-1])
    return planned(artefacts, explicit, workers)


def inputs(paths: Iterable[PathLike], plan_file: Optional[PathLike] = None,
           exclude: Iterable[PathLike] = ()) -> tuple[list[Job], list[str]]:
    """The first half of `plan`: the jobs of `plan_file` and the files to
    classify (the files under `paths` that neither the plan file names nor
    `exclude` holds), sorted. Raises PlanError."""
    explicit, files = inputs_as_walked(paths, plan_file, exclude)
    return explicit, sorted(files)


def inputs_as_walked(paths: Iterable[PathLike], plan_file: Optional[PathLike] = None,
                     exclude: Iterable[PathLike] = ()) -> tuple[list[Job], Iterator[str]]:
    """`inputs` with the files in the order the walk finds them, found as
    they are taken, so that they can be classified while the walk goes on.
    Raises PlanError for the plan file and the paths before it returns."""
    explicit = read_plan(plan_file) if plan_file is not None else []
    skip = {_identity(f) for job in explicit for f in job.files}
    if plan_file is not None:
        skip.add(_identity(os.fspath(plan_file)))
    skip.update(_identity(os.fspath(f)) for f in exclude)
    return explicit, (path for path, ident in _walk(paths) if ident not in skip)


def planned(artefacts: Iterable[c.Artefact], explicit: Sequence[Job], workers: int = 1) -> Plan:
    """The second half of `plan`: the classified files paired into jobs,
    with the explicit jobs, in row order."""
    jobs, rows = pair(artefacts, workers)
    jobs = sorted(jobs + list(explicit), key=check_order)
    rows.sort(key=lambda r: (r.files, r.kind))
    return Plan(jobs, rows)


def walk(paths: Iterable[PathLike]) -> list[str]:
    """Every regular file under the paths, each once (the first path that
    reaches it), sorted. Symbolic links to folders are not followed; other
    special files (FIFOs, devices, sockets) are left out."""
    return sorted(path for path, _ in _walk(paths))


def _walk(paths: Iterable[PathLike]) -> Iterator[tuple[str, tuple[int, int]]]:
    """(path, identity) of every regular file under the paths, each file
    once, in the order the walk finds them. Raises PlanError for a path
    that does not exist at once, before the walk starts."""
    paths = [os.fspath(p) for p in paths]
    for p in paths:
        if not os.path.exists(p):
            raise PlanError(f"{p}: no such file or folder")
    return _found_under(paths)


def _found_under(paths: list[str]) -> Iterator[tuple[str, tuple[int, int]]]:
    seen: set = set()

    def found(path: str) -> Optional[tuple[int, int]]:
        try:
            st = os.stat(path)
        except OSError:  # gone since it was listed
            return None
        ident = (st.st_dev, st.st_ino)
        if not stat.S_ISREG(st.st_mode) or ident in seen:
            return None
        seen.add(ident)
        return ident

    for p in paths:
        if os.path.isdir(p):
            for root, dirs, names in os.walk(p):
                dirs.sort()
                for name in sorted(names):
                    path = os.path.join(root, name)
                    ident = found(path)
                    if ident is not None:
                        yield path, ident
        else:
            ident = found(p)
            if ident is not None:
                yield p, ident


def read_plan(plan_file: PathLike) -> list[Job]:
    """The jobs of a plan file. Raises PlanError."""
    name = os.fspath(plan_file)
    try:
        with open(name, "rb") as f:
            text = f.read(PLAN_LIMIT + 1)
    except OSError as e:
        raise PlanError(f"{name}: {e.strerror or e}") from e
    if len(text) > PLAN_LIMIT:
        raise PlanError(f"{name}: larger than {PLAN_LIMIT} bytes")
    try:
        entries = json.loads(text)
    except ValueError as e:
        raise PlanError(f"{name}: not JSON: {e}") from e
    if not isinstance(entries, list):
        raise PlanError(f"{name}: not a JSON list of jobs")
    base = os.path.dirname(name)
    return [_job(name, i, entry, base) for i, entry in enumerate(entries)]


def _job(name: str, i: int, entry, base: str) -> Job:
    where = f"{name}: job {i + 1}"
    if not isinstance(entry, dict):
        raise PlanError(f"{where}: not an object")
    kind = entry.get("kind")
    if kind not in CHECKS:
        raise PlanError(f"{where}: kind {kind!r} is not one of {', '.join(CHECKS)}")
    files = entry.get("files")
    if not isinstance(files, list) or not all(isinstance(f, str) and f for f in files):
        raise PlanError(f"{where}: files must be a list of paths")
    if len(files) not in FILE_COUNTS[kind]:
        counts = " or ".join(str(n) for n in FILE_COUNTS[kind])
        raise PlanError(f"{where}: a {kind} job takes {counts} file(s), not {len(files)}")
    options = entry.get("options", {})
    if options is None:
        options = {}
    if not isinstance(options, dict) or not all(isinstance(v, str) for v in options.values()):
        raise PlanError(f"{where}: options must be an object of texts")
    for needed in _REQUIRED_OPTIONS.get(kind, ()):
        if not options.get(needed):
            raise PlanError(f"{where}: a {kind} job needs the option {needed!r}")
    resolved = tuple(f if os.path.isabs(f) else os.path.join(base, f) for f in files)
    return Job(kind, resolved, tuple(sorted(options.items())))


def _identity(path: str):
    try:
        st = os.stat(path)
        return (st.st_dev, st.st_ino)
    except OSError:
        return os.path.abspath(path)


__all__: Sequence[str] = ("Plan", "PlanError", "inputs", "inputs_as_walked", "plan", "planned", "read_plan", "walk")
