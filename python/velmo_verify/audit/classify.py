"""Tells what an artefact is by its content, never by its name.

`classify(path)` reads as little of the file as it needs:

- a zip archive (local or end-of-directory signature) holding a member
  "manifest.p7s" is an evidence pack (only the central directory is read,
  in chunks, so an archive of a million entries takes no more memory);
- an OpenTimestamps file (its magic header) is a timestamp proof, and the
  digest it stamps is read from its first 128 bytes;
- a CMS signed-data file is an approval envelope, a revocation list or an
  audit anchor by the members of the JSON it encapsulates (read from a
  bounded prefix of the file);
- a JSON object is a ledger day's inputs, a seal file, a batch proof or an
  inclusion proof by its members (streamed; the scan stops once the kind and
  the values needed for pairing are known);
- anything else is "other": a candidate media file, or unclassified.
"""

from __future__ import annotations

import hashlib
import json
import os
from dataclasses import dataclass, field
from typing import Any, Mapping

from . import scan

# The magic header of an OpenTimestamps detached timestamp file.
OTS_MAGIC = b"\x00OpenTimestamps\x00\x00Proof\x00\xbf\x89\xe2\xe8\x84\xe8\x92\x94"
# A signed document's content is looked for within this prefix of the file.
CMS_PREFIX = 1024 * 1024
# A JSON file up to this size is parsed whole; a larger one is streamed.
SMALL_JSON = 256 * 1024
# A file of no known kind up to this size is hashed while it is open: it may
# be an envelope's media file, and pairing then needs no second read of it.
SMALL_OTHER = 256 * 1024

# Kinds of artefact. The seven checks' inputs, and "other".
PACK = "pack"
ENVELOPE = "envelope"
REVOCATIONS = "revocations"
ANCHOR = "anchor"
OTS = "ots"
INPUTS = "inputs"
SEAL = "seal"
BATCH_PROOF = "batch_proof"
INCLUSION = "inclusion"
OTHER = "other"


@dataclass(frozen=True)
class Artefact:
    """One file and what its content says it is.

    `facts` holds the values pairing needs: for an envelope "media_sha256"
    and, when the manifest states it as a number, "media_size"; for ledger inputs "day" and "digest"; for a timestamp
    proof "digest"; for a seal and a batch proof "day" and "root"; for an
    inclusion proof "approval_number"; for "other" a "reason" when the file
    looked like an artefact but could not be used, and "sha256" when it is
    no larger than SMALL_OTHER."""

    path: str
    kind: str
    size: int
    facts: Mapping[str, Any] = field(default_factory=dict)


# A signed document's kind by the members of its JSON content: the first rule
# whose members are all present wins.
_SIGNED_RULES = (
    (ANCHOR, {"first_id", "last_id"}),
    (REVOCATIONS, {"not_after"}),
    (REVOCATIONS, {"revoked"}),
    (ENVELOPE, {"approval_number", "media"}),
)
_SIGNED_OTHER = (
    ({"prev_seal_sha256", "root"}, "a signed stats seal on its own; the seal check reads the seal file"),
    ({"format", "batches"}, "a signed evidence manifest outside its pack"),
)

# A JSON file's kind by its top-level members, and the values it must yield.
_JSON_RULES = (
    (INPUTS, {"anchor_body", "leaves"}, ("day", "digest")),
    (SEAL, {"signature", "body"}, ("day", "body.day", "body.root")),
    (INCLUSION, {"leaf", "leaf_sha256"}, ("leaf.approval_number", "leaf.kind")),
    (BATCH_PROOF, {"batch_id", "received_at", "root"}, ("day", "root")),
)


def classify(path: str) -> Artefact:
    """What the file at `path` is. Never raises for the file's content; an
    unreadable file is "other" with the reason."""
    try:
        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            head = f.read(128)
            artefact = _classify(path, f, head, size)
            if artefact.kind == OTHER and size <= SMALL_OTHER:
                artefact = _hashed(artefact, f)
            return artefact
    except OSError as e:
        return Artefact(path, OTHER, 0, {"reason": f"cannot be read: {e.strerror or e}"})


def _hashed(artefact: Artefact, f) -> Artefact:
    try:
        f.seek(0)
        data = f.read(SMALL_OTHER + 1)
    except OSError:  # pairing reads it again, as it reads a larger file
        return artefact
    if len(data) > SMALL_OTHER:  # it grew since it was opened
        return artefact
    return Artefact(artefact.path, OTHER, artefact.size, {**artefact.facts, "sha256": hashlib.sha256(data).hexdigest()})


def _classify(path: str, f, head: bytes, size: int) -> Artefact:
    if head.startswith((b"PK\x03\x04", b"PK\x05\x06")):
        return _zip(path, f, size)
    if head.startswith(OTS_MAGIC):
        return _ots(path, head, size)
    if head[:1] == b"\x30":
        return _signed(path, f, head, size)
    body = head[3:] if head.startswith(b"\xef\xbb\xbf") else head
    if body.lstrip(b" \t\r\n")[:1] == b"{" or (not body.strip(b" \t\r\n") and size > len(head)):
        return _json(path, f, body, size)
    return Artefact(path, OTHER, size)


def _zip(path: str, f, size: int) -> Artefact:
    if scan.zip_has_member(f, size, b"manifest.p7s"):
        return Artefact(path, PACK, size)
    return Artefact(path, OTHER, size)


def _ots(path: str, head: bytes, size: int) -> Artefact:
    pos = len(OTS_MAGIC)
    # The version is a varint; only version 1 (one byte) is known, followed by
    # the SHA-256 file-hash operation and the 32-byte digest.
    if head[pos : pos + 2] == b"\x01\x08" and len(head) >= pos + 34:
        return Artefact(path, OTS, size, {"digest": head[pos + 2 : pos + 34].hex()})
    return Artefact(path, OTS, size, {})


def _signed(path: str, f, head: bytes, size: int) -> Artefact:
    buf = head + f.read(max(0, min(size, CMS_PREFIX) - len(head)))
    try:
        content = scan.signed_content(buf)
    except scan.BerError:
        return Artefact(path, OTHER, size)
    try:
        doc = json.loads(content)
    except ValueError:
        return Artefact(path, OTHER, size, {"reason": "a signed document whose content is not JSON"})
    if not isinstance(doc, dict):
        return Artefact(path, OTHER, size, {"reason": "a signed document whose content is not a JSON object"})
    doc = {str(k).lower(): v for k, v in doc.items()}
    names = set(doc)
    for kind, members in _SIGNED_RULES:
        if members <= names:
            return Artefact(path, kind, size, _envelope_facts(doc) if kind == ENVELOPE else {})
    for members, reason in _SIGNED_OTHER:
        if members <= names:
            return Artefact(path, OTHER, size, {"reason": reason})
    return Artefact(path, OTHER, size, {"reason": "a signed document of a kind this audit does not know"})


def _envelope_facts(manifest: dict) -> dict:
    media = manifest.get("media")
    if not isinstance(media, dict):
        return {}
    media = {str(k).lower(): v for k, v in media.items()}
    digest, size = media.get("sha256"), media.get("size")
    if not isinstance(digest, str):
        return {}
    # The check compares the digest only; the size is a hint for pairing.
    return {"media_sha256": digest, **({"media_size": size} if type(size) is int else {})}


def _json(path: str, f, head: bytes, size: int) -> Artefact:
    def decided(names: set, values: dict) -> bool:
        rule = _json_rule(names)
        return rule is not None and all(v in values for v in rule[2])

    try:
        if size <= SMALL_JSON:
            names, values = _members(json.loads(head + f.read(size)))
        else:
            names, values = scan.scan_json(f, head, decided)
    except (scan.ScanError, ValueError):
        return Artefact(path, OTHER, size)
    rule = _json_rule(names)
    if rule is None:
        return Artefact(path, OTHER, size, {"reason": "a JSON file of a kind this audit does not know"})
    kind = rule[0]
    facts: dict = {}
    if kind == INPUTS:
        facts = {"day": _text(values.get("day")), "digest": _text(values.get("digest"))}
    elif kind == SEAL:
        facts = {"day": _text(values.get("body.day")) or _text(values.get("day")),
                 "root": _text(values.get("body.root"))}
    elif kind == BATCH_PROOF:
        facts = {"day": _text(values.get("day")), "root": _text(values.get("root"))}
    elif kind == INCLUSION:
        number = _text(values.get("leaf.approval_number"))
        if not number:
            return Artefact(path, OTHER, size, {
                "reason": "an inclusion proof of a leaf without an approval number; "
                          "the inclusion check proves approvals"})
        facts = {"approval_number": number}
    return Artefact(path, kind, size, facts)


def _members(doc: Any) -> tuple[set, dict]:
    """What scan.scan_json reports, from a parsed document."""
    if not isinstance(doc, dict):
        raise ValueError("not a JSON object")
    names, values = set(), {}
    scalar = (str, int, float, bool, type(None))
    for key, value in doc.items():
        key = key.lower()
        names.add(key)
        if isinstance(value, scalar):
            values[key] = value
        elif isinstance(value, dict):
            for inner, v in value.items():
                if isinstance(v, scalar):
                    values[f"{key}.{inner.lower()}"] = v
    return names, values


def _json_rule(names: set):
    for rule in _JSON_RULES:
        if rule[1] <= names:
            return rule
    return None


def _text(value: Any) -> str:
    return value if isinstance(value, str) else ""
