"""The audit's pool of forked workers: results, errors, a lost worker, an abort."""

import os
import time

import pytest

from velmo_verify.audit.forks import ForkPool, Lost

_PARENT = os.getpid()


def _echo(task):
    n, payload = task
    return n, payload + b"y" * n


def _fail(text):
    raise ValueError(text)


def _die(_):
    if os.getpid() != _PARENT:
        os._exit(3)


def _sleep(seconds):
    time.sleep(seconds)


def _run(pool, fn, args):
    got = []
    for a in args:
        pool.submit(fn, a, lambda ok, value: got.append((ok, value)))
    pool.wait()
    return got


def test_results_and_errors_come_back_to_their_tasks():
    with ForkPool(2, lambda: None) as pool:
        # Tasks and results larger than a pipe's buffer: a pool that wrote
        # or read while the other side waited would hang here.
        payload = b"x" * 300_000
        got = _run(pool, _echo, [(n, payload) for n in range(12)])
        assert sorted(value[0] for ok, value in got if ok) == list(range(12))
        assert all(value[1] == payload + b"y" * value[0] for _, value in got)
        [(ok, error)] = _run(pool, _fail, ["no such thing"])
        assert not ok and isinstance(error, ValueError) and str(error) == "no such thing"


def test_a_lost_worker_breaks_the_pool_and_every_task_left_is_lost():
    with ForkPool(2, lambda: None) as pool:
        got = _run(pool, _die, range(6))
        assert pool.broken and "status 3" in pool.broken
        assert [ok for ok, _ in got] == [False] * 6 and all(isinstance(v, Lost) for _, v in got)
        [(ok, error)] = _run(pool, _echo, [(1, b"")])
        assert not ok and isinstance(error, Lost)


def test_an_abort_ends_the_workers_at_once():
    pool = ForkPool(2, lambda: None)
    pool.submit(_sleep, 60, lambda ok, value: None)
    pool.pump(0)
    start = time.monotonic()
    pool.close(abort=True)
    assert time.monotonic() - start < 10


@pytest.mark.parametrize("count", [1, 3])
def test_each_worker_runs_its_start(count, tmp_path):
    def start():
        (tmp_path / str(os.getpid())).touch()

    with ForkPool(count, start):
        pass
    assert len(list(tmp_path.iterdir())) == count
