"""The audit end to end on forged periods, through `python3 -m velmo_verify
audit`: exit statuses, CSV, row order, and the faults named."""

import csv
import json
import errno
import os
import subprocess
import sys
import threading

import pytest

from audit_fixtures import write

FORGE = os.environ.get("VELMO_FORGE")
DEMO_ROOT = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "samples", "demo-root.pem")
needs_forge = pytest.mark.skipif(not FORGE, reason="VELMO_FORGE names no period forge")


def forge(folder, *flags):
    out = subprocess.run([FORGE, str(folder), "--days", "5", "--packs", "5", "--envelopes", "3", *flags],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def audit(*args):
    return subprocess.run([sys.executable, "-m", "velmo_verify", "audit", *map(str, args)],
                          capture_output=True, text=True)


@pytest.fixture(scope="module")
def clean(tmp_path_factory):
    folder = tmp_path_factory.mktemp("clean")
    return folder, forge(folder)


@needs_forge
def test_clean_period_passes_with_the_same_rows_for_any_jobs(clean, tmp_path):
    folder, made = clean
    runs = {}
    for jobs in (1, 2):
        r = audit(folder, "--roots", folder / "roots.pem", "--at", made["at"], "--jobs", jobs,
                  "--csv", tmp_path / f"{jobs}.csv")
        assert (r.returncode, r.stderr) == (0, ""), r.stdout
        runs[jobs] = (tmp_path / f"{jobs}.csv").read_text()
    assert runs[1] == runs[2]
    records = list(csv.DictReader(runs[1].splitlines()))
    assert r.stdout.startswith(f"{len(records)} row(s), {len(records)} OK, 0 not OK, judged at {made['at']}\n")
    kinds = {rec["kind"] for rec in records}
    assert {"approval", "anchor", "ledger", "seal", "evidence", "inclusion",
            "anchor-chain", "seal-chain", "seal-ledger", "pack-seal"} <= kinds
    assert all(rec["ok"] == "true" and rec["status"] == "0" for rec in records)
    anchors = [rec for rec in records if rec["kind"] == "anchor-chain"]
    assert [json.loads(rec["details"])["day"] for rec in anchors] == made["days"]


@needs_forge
def test_faults_are_named(tmp_path):
    made = forge(tmp_path, "--break-link", "2", "--drop-day", "4", "--substitute-seal", "3")
    d = made["days"]
    r = audit(tmp_path, "--roots", tmp_path / "roots.pem", "--at", made["at"], "--jsonl", tmp_path / "rows.jsonl")
    assert r.returncode == 1
    rows = [json.loads(line) for line in (tmp_path / "rows.jsonl").read_text().splitlines()]
    bad = {(row["kind"], row["code"], row["details"].get("day")) for row in rows if not row["ok"]}
    assert bad == {
        ("anchor-chain", "NOT_LINKED", d[1]),
        ("anchor-chain", "MISSING_DAY", d[3]), ("anchor-chain", "LINK_NOT_CHECKED", d[4]),
        ("seal-chain", "MISSING_DAY", d[3]), ("seal-chain", "LINK_NOT_CHECKED", d[4]),
        ("seal-ledger", "MISSING_DAY", d[2]),  # its seal is a leaf of the dropped ledger day
        ("pack-seal", "SEAL_DIFFERS", d[2]),
    }
    for kind, code, day in bad:
        assert any(line.split()[:3] == [kind, code, day] for line in r.stdout.splitlines()), (kind, code)


def _lose_the_worker(indexed):
    os._exit(3)


@needs_forge
def test_worker_processes_threads_and_a_lost_worker(clean, monkeypatch):
    """Forked workers and the thread pool (taken when a thread of the caller's
    runs, as forking is then unsafe) give the same rows; a worker that dies
    leaves INTERNAL rows, and the audit still ends."""
    from velmo_verify import audit as run
    from velmo_verify.audit import procs

    folder, made = clean
    args = ([str(folder)], str(folder / "roots.pem"), made["at"], 2)
    assert procs.can_fork()
    told = []
    forked = run(*args, on_rows=told.extend)
    # Every row is told once, as soon as it is known.
    assert sorted(map(id, told)) == sorted(map(id, forked))
    in_thread = []
    t = threading.Thread(target=lambda: in_thread.append((procs.can_fork(), run(*args))))
    t.start()
    t.join()
    assert in_thread == [(False, forked)]

    monkeypatch.setattr(procs, "_run_jobs", _lose_the_worker)
    rows = run(*args)
    checks = [r for r in rows if r.kind in ("approval", "anchor", "ledger", "seal", "evidence", "inclusion")]
    assert checks and {(r.code, r.status) for r in checks} == {("INTERNAL", 70)}
    assert all("worker process" in r.messages[0] for r in checks)


@needs_forge
def test_an_audit_whose_workers_cannot_be_forked_runs_on_threads(clean, monkeypatch):
    """A system that refuses a fork (a limit on processes) leaves the audit on
    threads, with the same rows, and the worker forked already ends."""
    from velmo_verify import audit as run

    folder, made = clean
    args = ([str(folder)], str(folder / "roots.pem"), made["at"], 2)
    forked = run(*args)
    fork, calls = os.fork, []

    def fork_once():
        calls.append(1)
        if len(calls) > 1:
            raise BlockingIOError(errno.EAGAIN, "Resource temporarily unavailable")
        return fork()

    monkeypatch.setattr(os, "fork", fork_once)
    assert run(*args) == forked
    assert len(calls) == 2


_PARENT = os.getpid()


def _square_or_die_in_a_worker(x):
    if x == 5 and os.getpid() != _PARENT:
        os._exit(1)
    return x * x


@pytest.mark.parametrize("slice_size", [None, 3])
def test_a_map_whose_worker_dies_is_finished_here(slice_size):
    """Items a lost worker held, and those a walk gives after it was lost, are mapped here."""
    import time

    from velmo_verify.audit import procs

    def walk():
        yield from range(9)
        deadline = time.monotonic() + 30
        while slice_size and not pool.broken and time.monotonic() < deadline:
            time.sleep(0.01)
        yield from range(9, 40)

    slices = []
    with procs.Workers(2, None, None) as pool:
        got = pool.map(_square_or_die_in_a_worker, walk(), slices.append, slice_size=slice_size)
    assert got == [x * x for x in range(40)]
    assert sorted(y for part in slices for y in part) == got


def test_an_interrupted_audit_says_so(monkeypatch, capsys):
    import importlib

    from velmo_verify.cli import main

    module = importlib.import_module("velmo_verify.audit")

    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(module, "audit", interrupted)
    assert main(["audit", ".", "--roots", DEMO_ROOT]) == 130
    assert capsys.readouterr() == ("", "velmo-verify: interrupted\n")


@pytest.mark.parametrize("args, status, stderr", [
    (["--roots", "{empty}"], 64, "velmo-verify: {error}\n"),
    (["--roots", "{roots}", "{folder}/absent"], 64, "velmo-verify: {folder}/absent: no such file or folder\n"),
    (["--roots", "{roots}", "--plan", "{folder}/absent.json"], 64,
     "velmo-verify: {folder}/absent.json: No such file or directory\n"),
    (["--roots", "{roots}", "--csv", "{folder}/no/such/folder.csv"], 64,
     "velmo-verify: {folder}/no/such/folder.csv: No such file or directory\n"),
    # A write that fails is an output that cannot be written, not a row that failed.
    (["--roots", "{roots}", "--jsonl", "/dev/full"], 64, "velmo-verify: /dev/full: No space left on device\n"),
    (["--roots", "{roots}", "--at", "2024-05-01"], 2, None),
    (["--roots", "{roots}", "--jobs", "0"], 2, None),
    ([], 2, None),
])
def test_unusable_input_and_usage(tmp_path, args, status, stderr):
    empty = write(tmp_path, "empty.pem", "no certificate here\n")
    from velmo_verify import Roots

    values = {"empty": empty, "roots": DEMO_ROOT, "folder": tmp_path, "error": Roots.from_pem_file(empty).error}
    r = audit(tmp_path, *(a.format(**values) for a in args))
    assert r.returncode == status
    assert r.stdout == ""
    if stderr is not None:
        assert r.stderr == stderr.format(**values)
    else:
        assert r.stderr.startswith("usage: python3 -m velmo_verify audit")


def test_a_summary_that_cannot_be_written_is_not_a_success(tmp_path):
    with open("/dev/full", "w") as full:
        r = subprocess.run([sys.executable, "-m", "velmo_verify", "audit", str(tmp_path), "--roots", DEMO_ROOT],
                           stdout=full, stderr=subprocess.PIPE, text=True)
    assert (r.returncode, r.stderr) == (64, "velmo-verify: standard output: No space left on device\n")
