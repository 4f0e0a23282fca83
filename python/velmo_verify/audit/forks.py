"""A pool of forked worker processes, driven from the calling thread.

Each worker has a pipe for its tasks and a pipe for its results; a message
is 8 bytes of length and a pickle. The calling process runs no thread of its
own for the pool: `pump()` writes the tasks that are due and reads the
results that came back, and calls each task's `done` there. A worker keeps
up to two tasks, so that the next one is already in its pipe when it ends
one, but only while enough tasks are waiting for every worker: the last
tasks go to whichever worker is free first.

A worker that dies (it should not) breaks the pool, as a lost worker breaks
concurrent.futures' pool: every task not yet done, and every task
submitted later, is done with `Lost`. The workers end when the pool is
closed: at the end of their pipe, or at once when the pool closes on an
exception (Ctrl-C).

Functions and arguments travel pickled: a task's function is module-level.
"""

from __future__ import annotations

import gc
import os
import pickle
import select
import signal
from collections import deque
from typing import Any, Callable, Optional

Done = Callable[[bool, Any], None]
_HEADER = 8
_READ = 1 << 16
# Tasks a worker holds at most: the one it runs and the next.
_DEPTH = 2


class Lost(Exception):
    """A worker process was lost while it held the task, or before it."""


class _Worker:
    __slots__ = ("pid", "tasks", "results", "out", "inbox", "held")

    def __init__(self, pid: int, tasks: int, results: int):
        self.pid = pid  # 0 once it was waited for: the number may be another process's then
        self.tasks = tasks  # write end of its task pipe (non-blocking)
        self.results = results  # read end of its result pipe (non-blocking)
        self.out = bytearray()  # task bytes not yet written
        self.inbox = bytearray()  # result bytes not yet a whole message
        self.held: deque[Done] = deque()  # the tasks it was given, in order


class ForkPool:
    """`count` worker processes forked now; `start()` runs in each at once.
    Use as a context manager, or call `close()`."""

    def __init__(self, count: int, start: Callable[[], None]):
        self.broken: Optional[str] = None
        self._queue: deque[tuple[bytes, Done]] = deque()
        self._workers: list[_Worker] = []
        # Objects made so far are left out of the workers' collections: a
        # collection would write to their pages and copy them.
        gc.freeze()
        try:
            for _ in range(count):
                self._workers.append(self._fork(start))
        except BaseException:
            self.close(abort=True)
            raise
        finally:
            gc.unfreeze()

    def _fork(self, start: Callable[[], None]) -> _Worker:
        task_read, task_write = os.pipe()
        result_read, result_write = os.pipe()
        try:
            pid = os.fork()
        except OSError:
            for fd in (task_read, task_write, result_read, result_write):
                os.close(fd)
            raise
        if pid == 0:  # the worker: never returns
            status = 70
            try:
                for w in self._workers:  # the other workers' pipes end with them
                    os.close(w.tasks)
                    os.close(w.results)
                os.close(task_write)
                os.close(result_read)
                start()
                _serve(task_read, result_write)
                status = 0
            finally:
                os._exit(status)
        os.close(task_read)
        os.close(result_write)
        os.set_blocking(task_write, False)
        os.set_blocking(result_read, False)
        return _Worker(pid, task_write, result_read)

    def __enter__(self) -> "ForkPool":
        return self

    def __exit__(self, kind, *exc) -> None:
        self.close(abort=kind is not None)

    @property
    def pending(self) -> int:
        """Tasks submitted and not yet done."""
        return len(self._queue) + sum(len(w.held) for w in self._workers)

    def submit(self, fn: Callable[[Any], Any], arg: Any, done: Done) -> None:
        """Queues fn(arg) for a worker; `done(True, result)` or `done(False,
        exception)` is called later by `pump`. Sends what it can without
        waiting."""
        self._queue.append((_message((fn, arg)), done))
        self._dispatch()

    def pump(self, timeout: Optional[float] = None) -> None:
        """Waits up to `timeout` seconds (None: until something happens) for
        the workers, then sends and receives what it can, calling the `done`
        of every task that ended."""
        if self.broken is not None:
            self._fail_all()
            return
        # poll rather than select: a caller's process may hold more than
        # select's 1,024 descriptors.
        poll = select.poll()
        waiting = False
        for w in self._workers:
            if w.held:
                poll.register(w.results, select.POLLIN)
                waiting = True
            if w.out:
                poll.register(w.tasks, select.POLLOUT)
                waiting = True
        if not waiting:
            return
        events = dict(poll.poll(None if timeout is None else timeout * 1000))
        for w in self._workers:
            if w.tasks in events:
                self._flush(w)
            if w.results in events:
                self._receive(w)
        self._dispatch()

    def wait(self) -> None:
        """Pumps until every task submitted is done."""
        while self.pending:
            self.pump()

    def close(self, abort: bool = False) -> None:
        """Ends the workers and waits for them: after the task they run, or
        at once with `abort`."""
        for w in self._workers:
            if abort and w.pid:
                try:
                    os.kill(w.pid, signal.SIGKILL)
                except OSError:
                    pass
            os.close(w.tasks)
            os.close(w.results)
        for w in self._workers:
            _wait_for(w)
        self._workers = []

    def _dispatch(self) -> None:
        if self.broken is not None:
            self._fail_all()
            return
        while self._queue:
            worker = min(self._workers, key=lambda w: len(w.held))
            held = len(worker.held)
            # A second task only while the others still have one waiting each.
            if held >= _DEPTH or (held and len(self._queue) < len(self._workers)):
                return
            data, done = self._queue.popleft()
            worker.out += data
            worker.held.append(done)
            self._flush(worker)

    def _flush(self, w: _Worker) -> None:
        try:
            sent = os.write(w.tasks, w.out)
        except BlockingIOError:
            return
        except OSError as e:  # the worker's end is closed: it died
            self._break(f"a worker process ended: {e.strerror or e}")
            return
        del w.out[:sent]

    def _receive(self, w: _Worker) -> None:
        # The rest of a message whose length is known, in one read if it fits.
        wanted = _READ
        if len(w.inbox) >= _HEADER:
            wanted = max(wanted, _HEADER + int.from_bytes(w.inbox[:_HEADER], "little") - len(w.inbox))
        try:
            chunk = os.read(w.results, wanted)
        except BlockingIOError:
            return
        if not chunk:
            self._break(f"a worker process ended with status {_wait_for(w)}")
            return
        w.inbox += chunk
        while len(w.inbox) >= _HEADER:
            size = int.from_bytes(w.inbox[:_HEADER], "little")
            if len(w.inbox) < _HEADER + size:
                break
            ok, value = pickle.loads(w.inbox[_HEADER : _HEADER + size])
            del w.inbox[: _HEADER + size]
            if not w.held:  # a done before this one broke the pool
                return
            w.held.popleft()(ok, value)

    def _break(self, why: str) -> None:
        if self.broken is None:
            self.broken = why
        self._fail_all()

    def _fail_all(self) -> None:
        lost = Lost(self.broken)
        done = [d for w in self._workers for d in w.held] + [d for _, d in self._queue]
        for w in self._workers:
            w.held.clear()
            w.out.clear()
        self._queue.clear()
        for d in done:
            d(False, lost)


def _wait_for(w: _Worker) -> str:
    """Waits for the worker to end; its exit status ("unknown" when it was
    waited for already)."""
    if not w.pid:
        return "unknown"
    try:
        _, status = os.waitpid(w.pid, 0)
    except ChildProcessError:
        return "unknown"
    finally:
        w.pid = 0
    return str(os.waitstatus_to_exitcode(status))


def _message(value: Any) -> bytes:
    data = pickle.dumps(value, pickle.HIGHEST_PROTOCOL)
    return len(data).to_bytes(_HEADER, "little") + data


def _serve(tasks: int, results: int) -> None:
    """A worker's loop: runs each task its pipe brings until the pipe ends."""
    with os.fdopen(tasks, "rb") as inbox:
        while True:
            header = inbox.read(_HEADER)
            if len(header) < _HEADER:
                return
            fn, arg = pickle.loads(inbox.read(int.from_bytes(header, "little")))
            try:
                reply = _message((True, fn(arg)))
            except Exception as e:  # noqa: BLE001 - the caller's to raise
                try:
                    reply = _message((False, e))
                except Exception:  # noqa: BLE001 - an exception that does not pickle
                    reply = _message((False, RuntimeError(f"{type(e).__name__}: {e}")))
            view = memoryview(reply)
            while view:
                view = view[os.write(results, view):]
