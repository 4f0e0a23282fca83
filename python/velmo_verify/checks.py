"""The seven checks of velmo-verify as Python functions over libvelmo-verify.

>>> roots = Roots.from_pem_file("demo-root.pem")
>>> o = verify_approval(roots, "approval-media.bin", "approval.p7s", at="2025-03-10T12:00:00Z")
>>> o.code, o.status, o.stdout
('OK', 0, 'OK\\n')

An input is a path (``str`` or ``os.PathLike``) or the bytes themselves
(``bytes``, ``bytearray`` or ``memoryview``; named "input" in messages), or
:class:`NamedBytes` (bytes named in messages as the file they came from). ``at``
is None (the time of the call), an RFC 3339 ``str`` or an aware ``datetime``.
A missing or unreadable file, roots that did not load and every result of the
check are an :class:`Outcome`, as on the command line; only misuse raises: a
wrong argument type (TypeError), an ``at`` that is not an instant or a path
with a NUL byte (ValueError). The GIL is released while a check runs, so
threads run checks on every core.
"""

from __future__ import annotations

import datetime as _dt
import os
from dataclasses import dataclass
from typing import Any, Callable, Optional, Union

from . import _native
from .outcome import (
    AnchorDetails,
    ApprovalDetails,
    BillingLine,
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

@dataclass(frozen=True)
class NamedBytes:
    """A file's bytes held in memory, named in messages by ``name`` where a
    path would name the file (the audit on a cluster ships files so, and its
    rows read as a local run's)."""

    data: bytes
    name: Union[str, "os.PathLike[str]", "os.PathLike[bytes]"]


InputArg = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, NamedBytes]
AtArg = Union[None, str, _dt.datetime]

# Paths may hold any bytes (os.fsencode); the PEM text round-trips them too.
_PEM_ERRORS = "surrogateescape"


class Roots:
    """The root certificates every signed artefact must chain to, loaded once
    and shared read-only by any number of threads.

    A Roots that did not load is still a value (``ok`` false, ``error`` says
    why): every check given it returns BAD_INPUT with that message, as the
    command line does. ``pem`` keeps the PEM text, so another process can
    rebuild the same roots with :meth:`from_pem` (pickling does that).
    """

    __slots__ = ("_native", "_pem", "_name")

    def __init__(self, native: Any, pem: str, name: str) -> None:
        self._native = native
        self._pem = pem
        self._name = name

    @classmethod
    def from_pem_file(cls, path: Union[str, "os.PathLike[str]", "os.PathLike[bytes]"]) -> "Roots":
        """The PEM certificates of the file; not ok, with the error "no root
        certificate in PATH", when it cannot be read, is not PEM, or holds no
        certificate."""
        raw = _path_of(path, "path")
        name = os.fsdecode(raw)
        try:
            with open(raw, "rb") as f:
                pem = f.read().decode("utf-8", _PEM_ERRORS)
        except OSError:
            pem = ""
        return cls(_native.Roots.from_file(raw), pem, name)

    @classmethod
    def from_pem(cls, text: Union[str, bytes], name: str = "the roots") -> "Roots":
        """The PEM certificates held in ``text``; ``name`` stands for the file
        in the error ("no root certificate in NAME")."""
        if isinstance(text, str):
            data = text.encode("utf-8", _PEM_ERRORS)
        elif isinstance(text, (bytes, bytearray, memoryview)):
            data = bytes(text)
        else:
            raise TypeError(f"PEM text must be str or bytes, not {type(text).__name__}")
        if not isinstance(name, str):
            raise TypeError(f"name must be str, not {type(name).__name__}")
        return cls(_native.Roots.from_pem(data, name), data.decode("utf-8", _PEM_ERRORS), name)

    @property
    def ok(self) -> bool:
        """True when at least one certificate was loaded."""
        return bool(self._native.ok)

    @property
    def error(self) -> str:
        """Why the roots did not load ("" when they did)."""
        return str(self._native.error)

    @property
    def pem(self) -> str:
        """The PEM text the roots were loaded from ("" for a file that could not be read)."""
        return self._pem

    @property
    def name(self) -> str:
        """What stands for the roots in messages: the file's path, or the name given."""
        return self._name

    def __len__(self) -> int:
        return len(self._native)

    def __repr__(self) -> str:
        state = f"{len(self)} certificate(s)" if self.ok else repr(self.error)
        return f"<Roots {self._name!r}: {state}>"

    def __reduce__(self) -> tuple[Callable[..., "Roots"], tuple[str, str]]:
        return (Roots.from_pem, (self._pem, self._name))


def _path_of(value: Any, what: str) -> bytes:
    """A path as its file-system bytes; a NUL byte would cut the name short, so it is refused."""
    if not isinstance(value, (str, os.PathLike)):
        raise TypeError(f"{what} must be a path (str or os.PathLike), not {type(value).__name__}")
    raw = os.fsencode(value)
    if b"\0" in raw:
        raise ValueError(f"{what}: a path cannot hold a NUL byte")
    return raw


def _input(value: Any, what: str) -> Any:
    """A path or bytes as the library's input."""
    if isinstance(value, (bytes, bytearray, memoryview)):
        return _native.Input.data(bytes(value))
    if isinstance(value, NamedBytes):
        return _native.Input.data(bytes(value.data), os.fsencode(value.name))
    if isinstance(value, (str, os.PathLike)):
        return _native.Input.file(_path_of(value, what))
    raise TypeError(f"{what} must be a path (str or os.PathLike) or bytes, not {type(value).__name__}")


def _roots(value: Any) -> Any:
    if not isinstance(value, Roots):
        raise TypeError(f"roots must be velmo_verify.Roots, not {type(value).__name__}")
    return value._native


def _text(value: Any, what: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{what} must be str, not {type(value).__name__}")
    return value


_EPOCH = _dt.datetime(1970, 1, 1, tzinfo=_dt.timezone.utc)


def _at(value: Any) -> Optional[tuple[int, int]]:
    """The check instant as (seconds, nanoseconds) since the epoch, or None for now."""
    if value is None:
        return None
    if isinstance(value, str):
        parsed = _native.parse_instant(value) if value.isascii() else None
        if parsed is None:
            raise ValueError(f"at: {value!r} is not an RFC 3339 time")
        return tuple(parsed)
    if isinstance(value, _dt.datetime):
        if value.tzinfo is None or value.utcoffset() is None:
            raise ValueError("at: a datetime must be aware (carry its time zone)")
        since = value - _EPOCH
        seconds = since.days * 86400 + since.seconds
        return (seconds, since.microseconds * 1000)
    raise TypeError(f"at must be None, str or datetime, not {type(value).__name__}")


_ROW_TYPES: dict[str, dict[str, Any]] = {
    "revocations": {"revoked": RevokedApproval, "revoked_devices": RevokedDevice},
    "evidence": {
        "lines": BillingLine, "hours": HourPlays, "seal_digests": SealDigest, "partial": None, "pending": None
    },
}
_DETAILS: dict[str, Any] = {
    "approval": ApprovalDetails,
    "revocations": RevocationsDetails,
    "anchor": AnchorDetails,
    "ledger": LedgerDetails,
    "inclusion": InclusionDetails,
    "seal": SealDetails,
    "evidence": EvidenceDetails,
}


def _outcome(native: tuple[str, str, int, str, str, dict[str, Any]]) -> Outcome:
    check, code, status, out, err, fields = native
    for name, row in _ROW_TYPES.get(check, {}).items():
        fields[name] = tuple(fields[name]) if row is None else tuple(row(**r) for r in fields[name])
    return Outcome(check, code, status, out, err, _DETAILS[check](**fields))


def verify_approval(
    roots: Roots, media: InputArg, envelope: InputArg, *, at: AtArg = None, ncanode: str = ""
) -> Outcome:
    """Checks an approval envelope against the media file it approves.

    ``ncanode`` is the address of an NCANode service that checks the outer
    signature of a two-signer envelope ("" for none: such an envelope gives
    OUTER_NOT_VERIFIED). Codes: OK, BAD_SIGNATURE, HASH_MISMATCH,
    NOT_YET_VALID, EXPIRED_APPROVAL, OUTER_NOT_VERIFIED, OUTER_INVALID,
    BAD_INPUT, INTERNAL."""
    args = (_roots(roots), _input(media, "media"), _input(envelope, "envelope"), _at(at), _text(ncanode, "ncanode"))
    return _outcome(_native.verify_approval(*args))


def verify_revocations(roots: Roots, document: InputArg, *, at: AtArg = None) -> Outcome:
    """Checks a signed revocation list. Codes: OK, BAD_LIST (an expired list
    too), BAD_INPUT, INTERNAL."""
    return _outcome(_native.verify_revocations(_roots(roots), _input(document, "document"), _at(at)))


def verify_anchor(roots: Roots, document: InputArg, *, at: AtArg = None) -> Outcome:
    """Checks a signed daily audit anchor. Codes: OK, BAD_ANCHOR, BAD_INPUT, INTERNAL."""
    return _outcome(_native.verify_anchor(_roots(roots), _input(document, "document"), _at(at)))


def verify_ledger(day: str, ots: InputArg, inputs: InputArg, *, explorer: str = "") -> Outcome:
    """Checks a ledger day (YYYY-MM-DD): its inputs recompute to the digest the
    timestamp proof ``ots`` stamps, and the proof reaches a Bitcoin block. With
    an ``explorer`` address the block header is fetched and compared. Codes:
    OK, BAD_LEDGER, BAD_PROOF, DIGEST_MISMATCH, PENDING, BLOCK_MISMATCH,
    BAD_INPUT, INTERNAL."""
    args = (_text(day, "day"), _input(ots, "ots"), _input(inputs, "inputs"), _text(explorer, "explorer"))
    return _outcome(_native.verify_ledger(*args))


def verify_inclusion(proof: InputArg, approval_number: str) -> Outcome:
    """Checks that the approval's event is a leaf of a digested ledger day (the
    number may be given in small letters). Codes: OK, BAD_PROOF, BAD_INPUT,
    INTERNAL."""
    return _outcome(_native.verify_inclusion(_input(proof, "proof"), _text(approval_number, "approval_number")))


def verify_seal(roots: Roots, seal: InputArg, *, at: AtArg = None, batch_proof: Optional[InputArg] = None) -> Outcome:
    """Checks a daily stats seal: signed under the roots, its readable body the
    signed one, the batch of ``batch_proof`` (when given) one of its rows, and
    the seal a leaf of a digested ledger day. Codes: OK, BAD_SEAL,
    BAD_BATCH_PROOF, PENDING_LEDGER, BAD_LEDGER_PROOF, BAD_INPUT, INTERNAL."""
    proof = None if batch_proof is None else _input(batch_proof, "batch_proof")
    return _outcome(_native.verify_seal(_roots(roots), _input(seal, "seal"), _at(at), proof))


def verify_evidence(roots: Roots, pack: InputArg, *, at: AtArg = None) -> Outcome:
    """Checks one evidence pack end to end (manifest signature, files,
    credentials, batches and their recount, seals, billing lines). Codes: OK,
    PARTIAL, PENDING_LEDGER, BAD_SIGNATURE, HASH_MISMATCH, ROOT_MISMATCH,
    UNKNOWN_CREDENTIAL, RECOUNT_MISMATCH, BAD_LEDGER_PROOF, UNKNOWN_FORMAT,
    BAD_MANIFEST, BAD_INPUT, INTERNAL."""
    return _outcome(_native.verify_evidence(_roots(roots), _input(pack, "pack"), _at(at)))


def set_threads_per_check(threads: int) -> None:
    """At most `threads` threads for one check's own work from now on (a large
    ledger day or pack is otherwise spread over every usable core); 0 lifts
    the cap. For a process that is one of several running checks side by
    side. Outcomes are the same whatever the number."""
    if type(threads) is not int:
        raise TypeError(f"threads must be an int, not {type(threads).__name__}")
    if threads < 0:
        raise ValueError("threads must be 0 or more")
    _native.set_threads_per_check(min(threads, 1 << 16))
