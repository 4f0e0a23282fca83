"""Bounded readers for classifying files: a JSON member scanner and a BER walker.

Both read only what they need. The JSON scanner streams a file in chunks and
reports the members of the top-level object (and the scalars one level below),
so a ledger day of many megabytes is told apart after its first members. The
BER walker reaches the encapsulated content of a CMS signed-data file in a
bounded prefix of the file.
"""

from __future__ import annotations

import json
import re
from typing import BinaryIO, Callable, Optional

CHUNK = 64 * 1024
# No single JSON token (a string, a number) is followed further than this:
# a file whose token does not end within it is not classified.
TOKEN_LIMIT = 4 * 1024 * 1024

_TOKEN = re.compile(
    rb'[ \t\r\n]*(?:"([^"\\]*(?:\\.[^"\\]*)*)"|([{}\[\]:,])|([^ \t\r\n{}\[\]:,"]+))',
    re.S,
)
_WHITE = re.compile(rb"[ \t\r\n]*")


class ScanError(Exception):
    """The file is not a JSON object this scanner can follow."""


def _tokens(f: BinaryIO, head: bytes):
    """Yields (kind, raw) tokens: kind is '"' for a string (raw without quotes),
    a structural character, or 'v' for any other scalar."""
    buf = head
    pos = 0
    eof = False
    while True:
        m = _TOKEN.match(buf, pos)
        if m is None or (m.end() == len(buf) and not eof):
            if eof:
                if _WHITE.match(buf, pos).end() == len(buf):
                    return
                raise ScanError("malformed JSON")
            if len(buf) - pos > TOKEN_LIMIT:
                raise ScanError("a JSON token longer than the scanner follows")
            chunk = f.read(CHUNK)
            buf = buf[pos:] + chunk
            pos = 0
            eof = not chunk
            continue
        pos = m.end()
        if m.group(1) is not None:
            yield '"', m.group(1)
        elif m.group(2) is not None:
            yield m.group(2).decode(), b""
        else:
            yield "v", m.group(3)


def _string(raw: bytes) -> Optional[str]:
    try:
        if b"\\" not in raw:
            return raw.decode("utf-8")
        return json.loads(b'"' + raw + b'"')
    except ValueError:  # UnicodeDecodeError included
        return None


def _scalar(raw: bytes):
    try:
        return json.loads(raw)
    except ValueError:
        return None


def scan_json(
    f: BinaryIO,
    head: bytes,
    done: Callable[[set, dict], bool],
) -> tuple[set, dict]:
    """Scans the JSON object that starts in `head` and continues in `f`.

    Returns (names, values): the top-level member names in lower case, and
    the scalar values at one and two levels, keyed by their lower-cased
    member path ("day", "body.root"). Stops as soon as `done(names, values)`
    is true. Raises ScanError when the file is not a JSON object."""
    names: set = set()
    values: dict = {}
    # One entry per open container: [is_object, key, expecting_key].
    stack: list = []
    started = False
    for kind, raw in _tokens(f, head):
        if not started:
            if kind != "{":
                raise ScanError("not a JSON object")
            started = True
            stack.append([True, None, True])
            continue
        if not stack:
            break
        top = stack[-1]
        if kind == '"' and top[0] and top[2]:
            key = _string(raw)
            top[1] = key.lower() if key is not None else None
            top[2] = False
            if len(stack) == 1 and top[1] is not None:
                names.add(top[1])
                if done(names, values):
                    break
            continue
        if kind in ('"', "v"):
            path = _path(stack)
            if path is not None:
                values[path] = _string(raw) if kind == '"' else _scalar(raw)
                if done(names, values):
                    break
        elif kind == "{":
            stack.append([True, None, True])
        elif kind == "[":
            stack.append([False, None, False])
        elif kind in ("}", "]"):
            stack.pop()
            if not stack:
                break
        elif kind == "," and top[0]:
            top[2] = True
    if not started:
        raise ScanError("not a JSON object")
    return names, values


def _path(stack: list) -> Optional[str]:
    """The member path of a value at one or two levels inside objects only."""
    if len(stack) > 2 or not all(entry[0] and entry[1] is not None for entry in stack):
        return None
    return ".".join(entry[1] for entry in stack)


# --- BER -------------------------------------------------------------------

# DER of the object identifier 1.2.840.113549.1.7.2 (CMS signed-data).
SIGNED_DATA_OID = bytes.fromhex("06092a864886f70d010702")


class BerError(Exception):
    """The bytes are not the BER this walker expects."""


def _header(buf: bytes, pos: int) -> tuple[int, int, Optional[int]]:
    """Reads one identifier and length at pos: (identifier byte, content
    start, content length or None when indefinite). Only one-byte tags."""
    if pos + 2 > len(buf):
        raise BerError("truncated")
    ident = buf[pos]
    if ident & 0x1F == 0x1F:
        raise BerError("multi-byte tag")
    first = buf[pos + 1]
    pos += 2
    if first < 0x80:
        return ident, pos, first
    if first == 0x80:
        if not ident & 0x20:
            raise BerError("indefinite primitive")
        return ident, pos, None
    count = first & 0x7F
    if count > 8 or pos + count > len(buf):
        raise BerError("bad length")
    length = int.from_bytes(buf[pos : pos + count], "big")
    return ident, pos + count, length


def _skip(buf: bytes, pos: int) -> int:
    """Returns the position after the element at pos."""
    ident, start, length = _header(buf, pos)
    if length is not None:
        end = start + length
        if end > len(buf):
            raise BerError("truncated")
        return end
    pos = start
    while True:
        if buf[pos : pos + 2] == b"\x00\x00":
            return pos + 2
        pos = _skip(buf, pos)


def _children(buf: bytes, pos: int):
    """Yields the start of each child of the constructed element at pos."""
    ident, start, length = _header(buf, pos)
    if not ident & 0x20:
        raise BerError("not constructed")
    end = start + length if length is not None else None
    pos = start
    while True:
        if end is not None and pos >= end:
            return
        if end is None and buf[pos : pos + 2] == b"\x00\x00":
            return
        yield pos
        pos = _skip(buf, pos)


def _octets(buf: bytes, pos: int) -> bytes:
    """The content of an OCTET STRING, primitive or constructed of chunks."""
    ident, start, length = _header(buf, pos)
    if ident == 0x04:
        if length is None or start + length > len(buf):
            raise BerError("truncated")
        return buf[start : start + length]
    if ident == 0x24:
        return b"".join(_octets(buf, child) for child in _children(buf, pos))
    raise BerError("not an octet string")


def signed_content(buf: bytes) -> bytes:
    """The encapsulated content of a CMS signed-data file held (at least up to
    that content) in buf. Raises BerError when buf is not one."""
    try:
        info = list(_first(buf, 0, 2))
        if buf[info[0] : info[0] + len(SIGNED_DATA_OID)] != SIGNED_DATA_OID:
            raise BerError("not signed-data")
        signed = list(_first(buf, info[1], 1))  # [0] EXPLICIT
        parts = list(_first(buf, signed[0], 3))  # version, digests, encap
        encap = list(_first(buf, parts[2], 2))  # type, [0] EXPLICIT content
        inner = list(_first(buf, encap[1], 1))
        return _octets(buf, inner[0])
    except (IndexError, ValueError) as e:
        raise BerError(str(e)) from e


def _first(buf: bytes, pos: int, count: int):
    """The starts of the first `count` children of the element at pos."""
    found = []
    for child in _children(buf, pos):
        found.append(child)
        if len(found) == count:
            break
    if len(found) < count:
        raise BerError("too few elements")
    return found


# --- zip ---------------------------------------------------------------------

_EOCD = b"PK\x05\x06"
_ZIP64_LOCATOR = b"PK\x06\x07"
_ZIP64_EOCD = b"PK\x06\x06"
_CENTRAL = b"PK\x01\x02"


def zip_has_member(f: BinaryIO, size: int, name: bytes) -> bool:
    """Whether the zip archive in f lists a member of that name, found by
    walking its central directory in chunks: memory stays small whatever
    the number of entries. False for what is not a readable zip archive."""
    tail_size = min(size, 22 + 0xFFFF)
    f.seek(size - tail_size)
    tail = f.read(tail_size)
    at = tail.rfind(_EOCD)
    if at < 0 or at + 22 > len(tail):
        return False
    count = int.from_bytes(tail[at + 10 : at + 12], "little")
    cd_size = int.from_bytes(tail[at + 12 : at + 16], "little")
    cd_offset = int.from_bytes(tail[at + 16 : at + 20], "little")
    eocd_pos = size - tail_size + at
    if (count == 0xFFFF or cd_size == 0xFFFFFFFF or cd_offset == 0xFFFFFFFF) and at >= 20 \
            and tail[at - 20 : at - 16] == _ZIP64_LOCATOR:
        f.seek(int.from_bytes(tail[at - 12 : at - 4], "little"))
        record = f.read(56)
        if len(record) < 56 or not record.startswith(_ZIP64_EOCD):
            return False
        count = int.from_bytes(record[32:40], "little")
        cd_size = int.from_bytes(record[40:48], "little")
        cd_offset = int.from_bytes(record[48:56], "little")
        eocd_pos -= 76
    # Data before the archive (a self-extracting stub) moves every offset.
    shift = eocd_pos - cd_size - cd_offset
    for start in {cd_offset + shift, cd_offset}:
        if 0 <= start and _central_lists(f, start, count, name):
            return True
    return False


def _central_lists(f: BinaryIO, start: int, count: int, name: bytes) -> bool:
    f.seek(start)
    buf = b""
    for _ in range(count):
        while len(buf) < 46:
            chunk = f.read(CHUNK)
            if not chunk:
                return False
            buf += chunk
        if not buf.startswith(_CENTRAL):
            return False
        lengths = [int.from_bytes(buf[i : i + 2], "little") for i in (28, 30, 32)]
        need = 46 + sum(lengths)
        while len(buf) < need:
            chunk = f.read(CHUNK)
            if not chunk:
                return False
            buf += chunk
        if buf[46 : 46 + lengths[0]] == name:
            return True
        buf = buf[need:]
    return False
