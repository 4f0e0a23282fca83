"""Small artefact look-alikes for the audit's tests: the shapes the audit
classifies by (CMS wrapping, timestamp header, JSON members, zip members),
without signatures. Checks proper run on forged periods instead."""

from __future__ import annotations

import hashlib
import io
import json
import os
import zipfile

OTS_MAGIC = b"\x00OpenTimestamps\x00\x00Proof\x00\xbf\x89\xe2\xe8\x84\xe8\x92\x94"


def der(tag: int, content: bytes) -> bytes:
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + content


def ber_indefinite(tag: int, content: bytes) -> bytes:
    return bytes([tag, 0x80]) + content + b"\x00\x00"


def cms(body: dict | bytes, *, indefinite: bool = False) -> bytes:
    """A signed-data ContentInfo around body (no signer: only the layout the
    audit reads). With indefinite, BER as a streaming signer writes it."""
    content = body if isinstance(body, bytes) else json.dumps(body).encode()
    signed_data_oid = bytes.fromhex("06092a864886f70d010702")
    data_oid = bytes.fromhex("06092a864886f70d010701")
    wrap = ber_indefinite if indefinite else der
    if indefinite:  # a constructed OCTET STRING of two chunks
        octets = ber_indefinite(0x24, der(0x04, content[:5]) + der(0x04, content[5:]))
    else:
        octets = der(0x04, content)
    encap = wrap(0x30, data_oid + wrap(0xA0, octets))
    signed = wrap(0x30, der(0x02, b"\x01") + der(0x31, b"") + encap + der(0xA0, b"certs"))
    return wrap(0x30, signed_data_oid + wrap(0xA0, signed))


def ots(digest_hex: str) -> bytes:
    return OTS_MAGIC + b"\x01\x08" + bytes.fromhex(digest_hex) + b"\x00" + b"\x05" * 9


def zip_bytes(members: dict[str, bytes]) -> bytes:
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in members.items():
            z.writestr(name, data)
    return buf.getvalue()


def write(folder, name: str, data: bytes | str | dict | list) -> str:
    if isinstance(data, (dict, list)):
        data = json.dumps(data)
    if isinstance(data, str):
        data = data.encode()
    path = os.path.join(str(folder), name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()
