"""The audit on a Dask cluster of two worker processes gives exactly the rows of the local run."""

import json
import os
import subprocess
import sys

import pytest
from distributed import LocalCluster

FORGE = os.environ.get("VELMO_FORGE")


@pytest.fixture(scope="module")
def period(tmp_path_factory):
    """A forged period of four days with a broken link and a substituted seal, and a seal file
    whose failure message names its path."""
    if not FORGE:
        pytest.skip("VELMO_FORGE does not name the period forge")
    folder = tmp_path_factory.mktemp("period") / "p"
    done = subprocess.run(
        [FORGE, str(folder), "--days", "4", "--packs", "2", "--envelopes", "3", "--seed", "5",
         "--break-link", "3", "--substitute-seal", "1"],
        capture_output=True, text=True, check=True,
    )
    info = json.loads(done.stdout)
    seal = json.loads((folder / "seals" / f"{info['days'][0]}.json").read_text())
    (folder / "seals" / "bad.json").write_text(json.dumps(dict(seal, signature=5)))
    return folder, str(folder / info["roots"]), info["at"]


@pytest.fixture(scope="module")
def scheduler():
    """A scheduler and two worker processes on this machine, shut down whatever the tests do."""
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster:
        yield cluster.scheduler_address


def audit(*args, env=None, cwd=None):
    return subprocess.run([sys.executable, "-m", "velmo_verify", "audit", *args],
                          capture_output=True, text=True, timeout=600, env=env, cwd=cwd)


def test_rows_are_the_local_rows(tmp_path, period, scheduler):
    folder, roots, at = period

    def run(name, *options, where=None):
        # From `where`, the folder is named by a relative path, which the workers (started
        # elsewhere) must take from the client's folder.
        out = tmp_path / f"{name}.jsonl"
        path = os.path.relpath(folder, where) if where else str(folder)
        done = audit(path, "--roots", roots, "--at", at, "--jsonl", str(out), *options, cwd=where)
        # Standard error is not compared: on a busy machine Dask logs warnings of its own there.
        return done.returncode, done.stdout, out.read_text()

    local = run("local", "--jobs", "1")
    assert local[0] == 1 and '"NOT_LINKED"' in local[2] and '"SEAL_DIFFERS"' in local[2]
    assert f'"velmo-verify: {folder / "seals" / "bad.json"}: json' in local[2]
    assert run("shared", "--dask", scheduler) == local
    assert run("shipped", "--dask", scheduler, "--ship") == local
    relative = run("relative", "--jobs", "1", where=folder.parent)
    assert f'"velmo-verify: p/seals/bad.json: json' in relative[2]
    assert run("relative-shared", "--dask", scheduler, where=folder.parent) == relative


def test_a_missing_path_is_refused_as_locally(period, scheduler):
    folder, roots, _ = period
    done = audit(str(folder / "absent"), "--roots", roots, "--dask", scheduler)
    assert (done.returncode, done.stdout) == (64, "")
    assert f"velmo-verify: {folder / 'absent'}: no such file or folder\n" in done.stderr


@pytest.mark.parametrize(
    "options, status, message",
    [
        (["--dask", "tcp://127.0.0.1:9"], 69, "velmo-verify: the Dask scheduler at tcp://127.0.0.1:9"),
        (["--ship"], 2, "--ship needs --dask"),
        (["--dask", "somewhere"], 2, "not a Dask scheduler address (SCHEME://HOST:PORT): 'somewhere'"),
    ],
)
def test_unusable_cluster_options(period, options, status, message):
    folder, roots, _ = period
    env = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="2s")
    done = audit(str(folder), "--roots", roots, *options, env=env)
    assert (done.returncode, done.stdout) == (status, "")
    assert message in done.stderr
