"""velmo_verify: the checks of velmo-verify for Python.

>>> import velmo_verify as vv
>>> roots = vv.Roots.from_pem_file("root.pem")
>>> o = vv.verify_evidence(roots, "pack.zip", at="2025-03-10T12:00:00Z")
>>> o.ok, o.details.plays

One function per check, each returning a frozen :class:`Outcome` (code,
status, stdout, stderr and details) exactly as the command line would report
it; see :mod:`velmo_verify.checks`.
"""

from typing import Any

from ._native import version as _version
from .checks import (
    NamedBytes,
    Roots,
    set_threads_per_check,
    verify_anchor,
    verify_approval,
    verify_evidence,
    verify_inclusion,
    verify_ledger,
    verify_revocations,
    verify_seal,
)
from .outcome import (
    AnchorDetails,
    ApprovalDetails,
    BillingLine,
    Details,
    EvidenceDetails,
    HourPlays,
    InclusionDetails,
    LedgerDetails,
    Outcome,
    RevocationsDetails,
    RevokedApproval,
    RevokedDevice,
    SealDetails,
    SealDigest,
)

__version__: str = _version()

__all__ = [
    "AnchorDetails",
    "ApprovalDetails",
    "BillingLine",
    "Details",
    "EvidenceDetails",
    "HourPlays",
    "InclusionDetails",
    "LedgerDetails",
    "NamedBytes",
    "Outcome",
    "RevocationsDetails",
    "RevokedApproval",
    "RevokedDevice",
    "Roots",
    "SealDetails",
    "SealDigest",
    "set_threads_per_check",
    "audit",
    "report",
    "verify_anchor",
    "verify_approval",
    "verify_evidence",
    "verify_inclusion",
    "verify_ledger",
    "verify_revocations",
    "verify_seal",
]


def __getattr__(name: str) -> Any:
    # The folder audit loads on first use, so that importing the checks does
    # not import what the audit needs. Importing the subpackage binds its
    # name to the module; the function takes the name back.
    if name == "audit":
        from .audit import audit as run_audit

        globals()["audit"] = run_audit
        return run_audit
    if name == "report":  # matplotlib loads with the first report
        from .report import report as write_report

        globals()["report"] = write_report
        return write_report
    raise AttributeError(f"module 'velmo_verify' has no attribute {name!r}")
