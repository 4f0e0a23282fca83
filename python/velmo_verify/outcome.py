"""What a check returns: an :class:`Outcome` with the result code, the exit
status the command line gives for it, the exact texts the command line prints,
and the check's details as a frozen dataclass of plain values.

>>> o = verify_evidence(roots, "pack.zip", at="2025-03-10T12:00:00Z")
>>> o.code, o.status, o.ok
('OK', 0, True)
>>> o.details.plays
1200

Every field is named as in the C++ library, in snake_case. Details are filled
as far as the check got (see each class); ``dataclasses.asdict`` turns them
into dicts, lists and plain values.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional, Union


@dataclass(frozen=True)
class ApprovalDetails:
    """The approval manifest's fields, present unless the code is BAD_SIGNATURE or BAD_INPUT."""

    has_manifest: bool = False
    approval_number: str = ""
    approval_id: str = ""
    authority_id: str = ""
    env: str = ""
    valid_from: str = ""  # YYYY-MM-DD, Almaty time
    valid_until: str = ""  # YYYY-MM-DD, Almaty time
    advertiser: str = ""
    media_sha256: str = ""
    media_size: int = 0
    issued_at: str = ""
    outer_present: bool = False  # a second (outer) signer signed the envelope


@dataclass(frozen=True)
class RevokedApproval:
    """One revoked approval of a revocation list."""

    approval_number: str = ""
    revoked_at: str = ""
    ground_code: str = ""


@dataclass(frozen=True)
class RevokedDevice:
    """One revoked device credential of a revocation list."""

    device_id: str = ""
    revoked_at: str = ""
    cert_serial: str = ""  # "" when the key digest names the credential
    pubkey_sha256: str = ""  # "" when the certificate serial names it


@dataclass(frozen=True)
class RevocationsDetails:
    """The revocation list, filled when the code is OK."""

    version: int = 0
    env: str = ""
    issued_at: str = ""
    not_after: str = ""
    revoked: tuple[RevokedApproval, ...] = ()
    revoked_devices: tuple[RevokedDevice, ...] = ()


@dataclass(frozen=True)
class AnchorDetails:
    """The daily audit anchor, filled when the code is OK (``file_sha256`` as
    soon as the file was read)."""

    day: str = ""
    env: str = ""
    event_count: int = 0
    first_id: int = 0
    last_id: int = 0
    head_hash: str = ""
    prev_anchor_hash: str = ""
    file_sha256: str = ""  # of the whole signed file as read, lowercase hex


@dataclass(frozen=True)
class LedgerDetails:
    """The ledger day, filled as far as the check got: the digest and leaf
    count once the proof stamps the day's digest, the height once it has a
    Bitcoin attestation."""

    day: str = ""
    digest: str = ""  # lowercase hex
    leaf_count: int = 0
    bitcoin_height: Optional[int] = None
    header_checked: bool = False  # the explorer confirmed the block header


@dataclass(frozen=True)
class InclusionDetails:
    """The leaf and its place, filled when the code is OK."""

    approval_number: str = ""
    kind: str = ""
    index: int = 0  # 0-based, as the proof states it
    leaf_count: int = 0
    day: str = ""
    digest: str = ""


@dataclass(frozen=True)
class SealDetails:
    """The stats seal, filled as far as the check got."""

    signed_body: bool = False  # the fields up to prev_seal_sha256 are the signed seal's
    day: str = ""
    batch_count: int = 0
    record_count: int = 0
    root: str = ""
    prev_seal_sha256: str = ""
    batch_checked: bool = False  # a batch proof was given and holds
    batch_id: int = 0
    batch_seq: int = 0
    batch_index: int = 0  # 0-based
    batch_rows: int = 0  # the batches the proof places it among
    ledger_checked: bool = False  # the ledger proof holds
    ledger_day: str = ""
    ledger_digest: str = ""
    ledger_status: str = ""
    leaf_index: int = 0  # 0-based
    leaf_count: int = 0
    file_sha256: str = ""  # of the file's bytes as read, once it was read
    # Of the signed seal the file carries (its "signature" decoded, the bytes
    # the signature check is given), once the file decodes.
    seal_sha256: str = ""


@dataclass(frozen=True)
class BillingLine:
    """One billing line of a pack."""

    accrual_id: int = 0
    source_ref: str = ""
    plays: int = 0
    units_milli: int = 0  # thousandths of a unit
    amount_tiyn: int = 0  # hundredths of a tenge
    note: str = ""


@dataclass(frozen=True)
class HourPlays:
    """The plays of one UTC hour ("2024-05-01T10:00:00Z") and approval."""

    hour: str = ""
    approval: str = ""
    plays: int = 0


@dataclass(frozen=True)
class SealDigest:
    """One seal member of a pack: its day as the manifest states it and the
    SHA-256 (lowercase hex) of the member's bytes as the check read them."""

    day: str = ""
    sha256: str = ""


@dataclass(frozen=True)
class EvidenceDetails:
    """The pack, filled when it passed (OK, PARTIAL or PENDING_LEDGER)."""

    batches: int = 0
    plays: int = 0
    seals: int = 0
    lines: tuple[BillingLine, ...] = ()
    partial: tuple[str, ...] = ()  # why a batch was taken as declared
    pending: tuple[str, ...] = ()  # why a seal's ledger day is pending
    # Plays per hour and approval over the pack's batches, sorted by hour then
    # approval: recounted, or as declared for a partial batch.
    hours: tuple[HourPlays, ...] = ()
    seal_digests: tuple[SealDigest, ...] = ()  # every seal the signed manifest lists, in its order


Details = Union[
    ApprovalDetails,
    RevocationsDetails,
    AnchorDetails,
    LedgerDetails,
    InclusionDetails,
    SealDetails,
    EvidenceDetails,
]


@dataclass(frozen=True)
class Outcome:
    """The outcome of one check.

    ``check`` is the check's name ("approval", "revocations", "anchor",
    "ledger", "inclusion", "seal", "evidence"); ``code`` its result code as
    printed ("OK", "BAD_SEAL", ...), or "BAD_INPUT" for an input that could not
    be used and "INTERNAL" for a machine failure; ``status`` the command line's
    exit status; ``stdout`` and ``stderr`` exactly what the command line
    prints (bytes that are not UTF-8 read as U+FFFD)."""

    check: str
    code: str
    status: int
    stdout: str
    stderr: str
    details: Details

    @property
    def ok(self) -> bool:
        """True when the code is "OK"."""
        return self.code == "OK"
