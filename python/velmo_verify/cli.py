"""The command line of the Python package: `python3 -m velmo_verify audit ...`.

    python3 -m velmo_verify audit PATH... --roots roots.pem [--at T] [--jobs N]
                                  [--plan F] [--csv F] [--jsonl F] [--html F]
                                  [--dask ADDRESS [--ship]]

Exit status: 0 every row OK; 1 some row not OK; 2 a malformed command line;
64 roots without a usable certificate, a path that does not exist, an
unusable plan file or an output file that cannot be written; 69 the Dask
scheduler cannot be reached or the cluster failed the run.

`build_parser()` makes the parser and `run_audit(args)` runs the command, so
that more options (and what they do) can be added to each.
"""

from __future__ import annotations

import argparse
import datetime
import os
import re
import sys
import time
from contextlib import ExitStack, contextmanager
from typing import IO, Iterator, Optional, Sequence

EXIT_OK = 0
EXIT_NOT_OK = 1
EXIT_USAGE = 2
EXIT_UNUSABLE = 64
EXIT_CLUSTER = 69
EXIT_INTERRUPTED = 130  # as a shell reports a command ended by Ctrl-C


class Unusable(Exception):
    """An input or output the command cannot use (status 64)."""


class ClusterFailed(Exception):
    """The Dask scheduler cannot be reached, or the cluster failed the run (status 69)."""


def instant(text: str) -> str:
    """An RFC 3339 instant with seconds and a zone, as given (read as the
    checks read it); argparse type."""
    from .checks import _at

    try:
        _at(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an RFC 3339 instant: {text!r}") from None
    return text


def positive(text: str) -> int:
    try:
        n = int(text)
    except ValueError:
        n = 0
    if n < 1:
        raise argparse.ArgumentTypeError(f"not a positive number: {text!r}")
    return n


_DASK_ADDRESS = re.compile(r"((tcp|tls|ucx|ws|wss)://)?(\[[0-9A-Fa-f:.]+\]|[^\s/:\[\]]+):\d{1,5}")


def dask_address(text: str) -> str:
    """A Dask scheduler's address with its port (tcp://host:8786, host:8786, tls://[::1]:8786);
    argparse type. Checked here, as a client made with a malformed one hangs when it is
    dropped; checked without importing Dask, which the audit imports while it classifies."""
    if not _DASK_ADDRESS.fullmatch(text):
        raise argparse.ArgumentTypeError(f"not a Dask scheduler address (SCHEME://HOST:PORT): {text!r}")
    return text


def now() -> str:
    """The current instant in UTC, to the second."""
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def build_parser() -> argparse.ArgumentParser:
    """The parser of the audit command (the words after "audit")."""
    a = argparse.ArgumentParser(prog="python3 -m velmo_verify audit",
                                description="Classifies every file under PATH by its content, runs the checks, "
                                            "and checks the days against each other. Exit status 0 when every "
                                            "row is OK, 1 otherwise, 2 for a malformed command line, 64 for "
                                            "unusable roots, paths, plan or output files, 69 when the Dask "
                                            "cluster cannot be reached or fails.")
    add_audit_arguments(a)
    a.set_defaults(run=run_audit)
    return a


# The commands by their first word, each with the function that makes its parser.
COMMANDS = {"audit": build_parser}


def add_audit_arguments(a: argparse.ArgumentParser) -> None:
    a.add_argument("paths", nargs="+", metavar="PATH", help="files and folders to audit")
    a.add_argument("--roots", required=True, metavar="PEM", help="the trusted root certificates")
    a.add_argument("--at", type=instant, metavar="T",
                   help="the instant every check judges at (RFC 3339; default: now, taken once)")
    a.add_argument("--jobs", type=positive, metavar="N", help="checks run at once (default: the usable cores)")
    a.add_argument("--plan", metavar="F", help="a JSON list of explicit jobs (kind, files, options)")
    a.add_argument("--csv", metavar="F", help="write one CSV record per row to F")
    a.add_argument("--jsonl", metavar="F", help="write one JSON line per row to F")
    a.add_argument("--html", metavar="F", help="write the report, one self-contained HTML page, to F")
    a.add_argument("--dask", metavar="ADDRESS", type=dask_address,
                   help="run the checks on the Dask scheduler at ADDRESS (tcp://host:8786)")
    a.add_argument("--ship", action="store_true",
                   help="with --dask: send the files' bytes to the workers instead of their paths")


def _name_local_zone() -> None:
    """libzip turns each pack member's time into a time_t with mktime(), and
    while TZ is unset glibc looks at /etc/localtime again on every call: two
    calls a batch. Naming that same zone keeps it and drops the looks."""
    if "TZ" not in os.environ:
        os.environ["TZ"] = ":/etc/localtime"
        time.tzset()


def main(argv: Optional[Sequence[str]] = None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    _name_local_zone()
    if not argv or argv[0] not in COMMANDS:
        print(f"usage: python3 -m velmo_verify {{{','.join(COMMANDS)}}} ...\n"
              f"python3 -m velmo_verify: the first word is the command: {', '.join(COMMANDS)}", file=sys.stderr)
        return EXIT_USAGE
    # Paths and options in any order.
    parser = COMMANDS[argv[0]]()
    args = parser.parse_intermixed_args(argv[1:])
    if getattr(args, "ship", False) and not args.dask:
        parser.error("--ship needs --dask ADDRESS")
    args.argv = argv
    try:
        return args.run(args)
    except Unusable as e:
        print(f"velmo-verify: {e}", file=sys.stderr)
        return EXIT_UNUSABLE
    except ClusterFailed as e:
        print(f"velmo-verify: {e}", file=sys.stderr)
        return EXIT_CLUSTER
    except KeyboardInterrupt:
        # Ctrl-C: the worker processes have stopped with this one.
        print("velmo-verify: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED


def run_audit(args: argparse.Namespace) -> int:
    from .audit import PlanError, Row, audit, load_roots
    from .audit.output import Lines, summary, write_csv, write_jsonl

    roots = load_roots(args.roots)
    if not roots.ok:
        raise Unusable(roots.error or f"no root certificate in {args.roots}")
    at = args.at or now()
    with ExitStack() as stack:
        # The JSON lines of the checks are made as their rows come, while the
        # rest still run, rather than all at the end.
        lines = Lines() if args.jsonl else None

        def write_lines(rows: Sequence[Row], out: IO[str]) -> None:
            write_jsonl(rows, out, lines)

        outputs = [(open_output(stack, path), writer)
                   for path, writer in ((args.csv, write_csv), (args.jsonl, write_lines)) if path]
        html = open_output(stack, args.html) if args.html else None
        client = None
        if args.dask:
            from .cluster import Connection

            client = stack.enter_context(Connection(args.dask, start=False))
        bar = stack.enter_context(ProgressBar())
        try:
            rows = audit(args.paths, args.roots, at, args.jobs, plan_file=args.plan, client=client, ship=args.ship,
                         progress=bar.update, exclude=[path for path in (args.csv, args.jsonl, args.html) if path],
                         on_rows=lines.add if lines else None)
        except PlanError as e:
            raise Unusable(str(e)) from e
        except Exception as e:  # noqa: BLE001 - whatever the cluster raised, named for the user
            if client is None:
                raise
            from .cluster import Unreachable

            if isinstance(e, Unreachable):
                raise ClusterFailed(str(e)) from e
            raise ClusterFailed(f"the audit on the Dask cluster at {args.dask} failed: "
                                f"{type(e).__name__}: {e}") from e
        bar.close()
        for out, writer in outputs:
            with written(out.name):
                writer(rows, out)
                out.close()
        if html is not None:
            from .report import report

            with written(html.name):
                report(rows, html, roots=roots, at=at, argv=args.argv)
                html.close()
    with written("standard output"):
        sys.stdout.write(summary(rows, at))
        sys.stdout.flush()
    return EXIT_OK if all(r.ok for r in rows) else EXIT_NOT_OK


@contextmanager
def written(name: str) -> Iterator[None]:
    """Turns a failed write to `name` (a full disk, a closed pipe) into Unusable."""
    try:
        yield
    except OSError as e:
        raise Unusable(f"{name}: {e.strerror or e}") from e


def open_output(stack: ExitStack, path: str) -> IO[str]:
    try:
        return stack.enter_context(open(path, "w", encoding="utf-8", newline=""))
    except OSError as e:
        raise Unusable(f"{path}: {e.strerror or e}") from e


class ProgressBar:
    """A tqdm bar on standard error when it is a terminal; nothing otherwise."""

    def __init__(self, stream: Optional[IO[str]] = None):
        self._stream = stream or sys.stderr
        self._bar = None
        self._on = self._stream.isatty()

    def update(self, done: int, total: int) -> None:
        if not self._on:
            return
        if self._bar is None:
            from tqdm import tqdm

            self._bar = tqdm(total=total, file=self._stream, unit="check", leave=False)
        self._bar.update(done - self._bar.n)

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
            self._bar = None

    def __enter__(self) -> "ProgressBar":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
