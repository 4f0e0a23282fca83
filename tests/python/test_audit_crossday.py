"""The checks across days, each passing and failing, on rows made by hand:
the hashes they compare are the ones the checks report in their details."""

from audit_fixtures import sha256
from velmo_verify.audit.crossday import cross_check
from velmo_verify.audit.model import Job, Row


def _check(kind, files, code="OK", **details):
    return Job(kind, tuple(files)), Row(kind, tuple(files), code, 0 if code == "OK" else 2, (), details)


def _cross(pairs, kind):
    jobs, rows = zip(*pairs)
    return [(r.code, r.details.get("day")) for r in cross_check(jobs, rows) if r.kind == kind]


def test_anchor_chain():
    pairs = []
    # day: (links to the previous file, first_id, last_id); day 4 missing,
    # day 7's anchor failed its own check.
    plan = {1: (False, 1, 10), 2: (True, 11, 20), 3: (False, 21, 30), 5: (True, 31, 40),
            6: (True, 42, 50), 7: (True, 51, 60), 8: (True, 61, 70)}
    for day, (links, first, last) in plan.items():
        prev_hash = sha256(f"anchor {day - 1}".encode()) if links else "00" * 32
        pairs.append(_check("anchor", [f"a{day}"], "BAD_ANCHOR" if day == 7 else "OK",
                            day=f"2024-05-0{day}", first_id=first, last_id=last, prev_anchor_hash=prev_hash,
                            file_sha256=sha256(f"anchor {day}".encode())))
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


def _seal(name, signed: bytes, code="OK", **details):
    # A seal file's own bytes differ from file to file; the seal it carries may not.
    return _check("seal", [name], code, signed_body=True, file_sha256=sha256(name.encode()),
                  seal_sha256=sha256(signed), **details)


def test_seal_chain_and_conflicting_seals():
    pairs = [
        _seal("s1", b"one", day="2024-05-01", prev_seal_sha256="00" * 32),
        _seal("s2", b"two", "PENDING_LEDGER", day="2024-05-02", prev_seal_sha256=sha256(b"s1")),
        # the same seal, its ledger record added
        _seal("s2l", b"two", day="2024-05-02", prev_seal_sha256=sha256(b"s1")),
        _seal("s3", b"three", day="2024-05-03", prev_seal_sha256=sha256(b"two")),
        _seal("s3b", b"other three", day="2024-05-03", prev_seal_sha256=sha256(b"s2")),
        _check("seal", ["bad"], "BAD_SEAL", signed_body=False, day=""),
    ]
    assert _cross(pairs, "seal-chain") == [
        ("OK", "2024-05-01"), ("OK", "2024-05-02"),
        ("CONFLICT", "2024-05-03"), ("NOT_LINKED", "2024-05-03"), ("OK", "2024-05-03"),
    ]


def test_seal_ledger():
    digest = "aa" * 32

    def seal(day, code="OK", ledger_day="", ledger_digest=digest):
        return _seal(f"seal-{day}", day.encode(), code, day=day, prev_seal_sha256="",
                     ledger_checked=bool(ledger_day), ledger_day=ledger_day, ledger_digest=ledger_digest)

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


def test_pack_seal():
    def pack(name, first: bytes, code="OK"):
        seals = ({"day": "2024-05-01", "sha256": sha256(first)},
                 {"day": "2024-05-02", "sha256": sha256(b"no standalone seal")})
        return _check("evidence", [name], code, seal_digests=seals if code != "BAD_SIGNATURE" else ())

    pairs = [
        _seal("seal", b"signed seal of the first", day="2024-05-01", prev_seal_sha256=""),
        pack("same", b"signed seal of the first"),
        pack("substituted", b"another signed seal", "PENDING_LEDGER"),
        pack("failed", b"another signed seal", "BAD_SIGNATURE"),  # its own row says enough
    ]
    jobs, rows = zip(*pairs)
    got = [(r.code, r.files) for r in cross_check(jobs, rows) if r.kind == "pack-seal"]
    assert got == [("OK", ("same", "seal")), ("SEAL_DIFFERS", ("substituted", "seal"))]
