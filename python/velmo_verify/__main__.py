"""`python3 -m velmo_verify ...`: the package's command line (cli.py)."""

import os
import sys

from .cli import EXIT_OK, EXIT_UNUSABLE, main

status = main()
# The output files are closed and the worker processes have ended by now.
# What is left is the interpreter freeing every object one by one, a
# noticeable part of a short audit's time, and none of it is needed.
try:
    sys.stdout.flush()
    sys.stderr.flush()
except OSError:  # a lost write is never a success
    status = EXIT_UNUSABLE if status == EXIT_OK else status
os._exit(status)
