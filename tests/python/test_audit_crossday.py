"""The checks across days, each passing and failing, on rows made by hand over
small files."""

import base64
import io
import json
import zipfile

from audit_fixtures import sha256, write, zip_bytes
from velmo_verify.audit.crossday import cross_check
from velmo_verify.audit.model import Job, Row


def _check(kind, files, code="OK", **details):
    return Job(kind, tuple(files)), Row(kind, tuple(files), code, 0 if code == "OK" else 2, (), details)


def _cross(pairs, kind):
    jobs, rows = zip(*pairs)
    return [(r.code, r.details.get("day")) for r in cross_check(jobs, rows, workers=2) if r.kind == kind]


def test_anchor_chain(tmp_path):
    files, pairs = {}, []
    # day: (links to the previous file, first_id, last_id); day 4 missing,
    # day 7's anchor failed its own check.
    plan = {1: (False, 1, 10), 2: (True, 11, 20), 3: (False, 21, 30), 5: (True, 31, 40),
            6: (True, 42, 50), 7: (True, 51, 60), 8: (True, 61, 70)}
    for day, (links, first, last) in plan.items():
        previous = files.get(day - 1)
        prev_hash = sha256(open(previous, "rb").read()) if links and previous else "00" * 32
        files[day] = write(tmp_path, f"a{day}", f"anchor {day}")
        pairs.append(_check("anchor", [files[day]], "BAD_ANCHOR" if day == 7 else "OK",
                            day=f"2024-05-0{day}", first_id=first, last_id=last, prev_anchor_hash=prev_hash))
    assert _cross(pairs, "anchor-chain") == [
        ("OK", "2024-05-01"),  # the first day: nothing before it
        ("OK", "2024-05-02"),
        ("NOT_LINKED", "2024-05-03"),
        ("MISSING_DAY", "2024-05-04"),
        ("LINK_NOT_CHECKED", "2024-05-05"),
        ("ID_GAP", "2024-05-06"),
        ("MISSING_DAY", "2024-05-07"),
        ("LINK_NOT_CHECKED", "2024-05-08"),
    ]


def _seal_file(tmp_path, name, signed: bytes, **extra):
    return write(tmp_path, name, {"day": "x", "body": {}, "signature": base64.b64encode(signed).decode(), **extra})


def test_seal_chain_and_conflicting_seals(tmp_path):
    s1 = _seal_file(tmp_path, "s1", b"one")
    s2 = _seal_file(tmp_path, "s2", b"two")
    s2_with_ledger = _seal_file(tmp_path, "s2l", b"two", ledger={"day": "2024-05-03"})  # the same seal
    s3 = _seal_file(tmp_path, "s3", b"three")
    s3b = _seal_file(tmp_path, "s3b", b"other three")
    pairs = [
        _check("seal", [s1], signed_body=True, day="2024-05-01", prev_seal_sha256="00" * 32),
        _check("seal", [s2], "PENDING_LEDGER", signed_body=True, day="2024-05-02",
               prev_seal_sha256=sha256(open(s1, "rb").read())),
        _check("seal", [s2_with_ledger], signed_body=True, day="2024-05-02",
               prev_seal_sha256=sha256(open(s1, "rb").read())),
        _check("seal", [s3], signed_body=True, day="2024-05-03", prev_seal_sha256=sha256(b"two")),
        _check("seal", [s3b], signed_body=True, day="2024-05-03", prev_seal_sha256=sha256(open(s2, "rb").read())),
        _check("seal", [write(tmp_path, "bad", "x")], "BAD_SEAL", signed_body=False, day=""),
    ]
    assert _cross(pairs, "seal-chain") == [
        ("OK", "2024-05-01"), ("OK", "2024-05-02"),
        ("CONFLICT", "2024-05-03"), ("NOT_LINKED", "2024-05-03"), ("OK", "2024-05-03"),
    ]


def test_seal_ledger(tmp_path):
    digest = "aa" * 32

    def seal(day, code="OK", ledger_day="", ledger_digest=digest):
        return _check("seal", [write(tmp_path, f"seal-{day}", "{}")], code, signed_body=True, day=day,
                      prev_seal_sha256="", ledger_checked=bool(ledger_day), ledger_day=ledger_day,
                      ledger_digest=ledger_digest)

    def ledger(day, code="OK", d=digest):
        return (Job("ledger", ("ots", f"inputs-{day}"), (("day", day),)),
                Row("ledger", ("ots", f"inputs-{day}"), code, 0, (), {"day": day, "digest": d}))

    pairs = [
        seal("2024-05-01", ledger_day="2024-05-02"),
        seal("2024-05-02", ledger_day="2024-05-03"),
        seal("2024-05-03", ledger_day="2024-05-04"),
        seal("2024-05-04", ledger_day="2024-05-05", ledger_digest="bb" * 32),
        seal("2024-05-05", "PENDING_LEDGER"),
        ledger("2024-05-02"), ledger("2024-05-03", "PENDING", ""), ledger("2024-05-05"),
    ]
    assert _cross(pairs, "seal-ledger") == [
        ("OK", "2024-05-01"),
        ("NOT_DIGESTED", "2024-05-02"),
        ("MISSING_DAY", "2024-05-03"),
        ("DIGEST_DIFFERS", "2024-05-04"),
        ("NOT_DIGESTED", "2024-05-05"),
    ]


def test_pack_seal(tmp_path):
    seal = _seal_file(tmp_path, "seal", b"signed seal of the first")
    manifest = {"seals": [{"day": "2024-05-01", "file": "seals/1.p7s"}, {"Day": "2024-05-02", "File": "seals/2"}]}

    def pack(name, first: bytes, code="OK"):
        path = write(tmp_path, name, zip_bytes({"manifest.json": __import__("json").dumps(manifest).encode(),
                                                "seals/1.p7s": first, "seals/2": b"no standalone seal"}))
        return _check("evidence", [path], code)

    pairs = [
        _check("seal", [seal], signed_body=True, day="2024-05-01", prev_seal_sha256=""),
        pack("same", b"signed seal of the first"),
        pack("substituted", b"another signed seal", "PENDING_LEDGER"),
        pack("failed", b"another signed seal", "BAD_SIGNATURE"),  # its own row says enough
    ]
    jobs, rows = zip(*pairs)
    got = [(r.code, r.files[0].rsplit("/", 1)[1]) for r in cross_check(jobs, rows) if r.kind == "pack-seal"]
    assert got == [("OK", "same"), ("SEAL_DIFFERS", "substituted")]

    # A seal member whose deflate stream is broken is a row, not an exception.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("manifest.json", json.dumps(manifest))
        z.writestr("seals/1.p7s", bytes(4096))
    data = bytearray(buf.getvalue())
    start = data.index(b"seals/1.p7s") + len("seals/1.p7s")  # its compressed bytes follow the local header
    data[start: start + 4] = b"\xff\xff\xff\xff"
    broken = _check("evidence", [write(tmp_path, "broken", bytes(data))])
    [row] = [r for r in cross_check(*zip(pairs[0], broken)) if r.kind == "pack-seal"]
    assert row.code == "UNREADABLE" and "cannot be read" in row.messages[0]
