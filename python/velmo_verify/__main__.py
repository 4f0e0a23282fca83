"""`python3 -m velmo_verify ...`: the package's command line (cli.py)."""

import sys

from .cli import main

sys.exit(main())
