"""The Python checks against the program: the same code, status and texts on
the sample artefacts, inputs as paths or bytes, misuse raising, and checks
running on several threads at once."""

import base64
import dataclasses
import datetime as dt
import hashlib
import json
import os
import pickle
import subprocess
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import velmo_verify as vv

SAMPLES = Path(__file__).resolve().parents[2] / "examples" / "samples"
AT = "2025-03-10T12:00:00Z"


@pytest.fixture(autouse=True)
def in_samples(monkeypatch):
    # The program and the checks name files as given: both run in the samples folder.
    monkeypatch.chdir(SAMPLES)


@pytest.fixture(scope="module")
def roots():
    return vv.Roots.from_pem_file(SAMPLES / "demo-root.pem")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def program(*args):
    run = subprocess.run([os.environ["VELMO_VERIFY_BIN"], *args], cwd=SAMPLES, capture_output=True)
    return run.returncode, run.stdout.decode(), run.stderr.decode()


# (the program's arguments, the same check in Python, the code both give)
CASES = [
    (["approval-media.bin", "approval.p7s", "--roots", "demo-root.pem", "--at", AT],
     lambda r: vv.verify_approval(r, "approval-media.bin", "approval.p7s", at=AT), "OK"),
    (["approval-media.bin", "approval-two-signers.p7s", "--roots", "demo-root.pem", "--at", AT],
     lambda r: vv.verify_approval(r, "approval-media.bin", "approval-two-signers.p7s", at=AT), "OUTER_NOT_VERIFIED"),
    (["ledger-inputs.json", "approval.p7s", "--roots", "demo-root.pem", "--at", AT],
     lambda r: vv.verify_approval(r, "ledger-inputs.json", "approval.p7s", at=AT), "HASH_MISMATCH"),
    (["revocations", "revocations.p7s", "--ca", "demo-root.pem", "--at", AT],
     lambda r: vv.verify_revocations(r, "revocations.p7s", at=AT), "OK"),
    (["anchor", "anchor.p7s", "--ca", "demo-root.pem", "--at", "2040-01-01T00:00:00Z"],
     lambda r: vv.verify_anchor(r, "anchor.p7s", at="2040-01-01T00:00:00Z"), "BAD_ANCHOR"),
    (["inclusion", "--proof", "inclusion-proof.json", "--approval", "va-2024-000123"],
     lambda r: vv.verify_inclusion("inclusion-proof.json", "va-2024-000123"), "OK"),
    (["inclusion", "--proof", "inclusion-proof-tampered.json", "--approval", "VA-2024-000123"],
     lambda r: vv.verify_inclusion("inclusion-proof-tampered.json", "VA-2024-000123"), "BAD_PROOF"),
    (["ledger", "--day", "2024-01-05", "--ots", "ledger-day-pending.ots", "--inputs", "ledger-inputs.json"],
     lambda r: vv.verify_ledger("2024-01-05", "ledger-day-pending.ots", "ledger-inputs.json"), "PENDING"),
    (["ledger", "--day", "2024-01-06", "--ots", "ledger-day.ots", "--inputs", "ledger-inputs.json"],
     lambda r: vv.verify_ledger("2024-01-06", "ledger-day.ots", "ledger-inputs.json"), None),
    (["seal", "seal.json", "--ca", "demo-root.pem", "--at", AT, "--batch-proof", "seal-batch-proof.json"],
     lambda r: vv.verify_seal(r, "seal.json", at=AT, batch_proof="seal-batch-proof.json"), None),
    (["seal", "seal-pending.json", "--ca", "demo-root.pem", "--at", AT],
     lambda r: vv.verify_seal(r, "seal-pending.json", at=AT), "PENDING_LEDGER"),
    (["evidence", "evidence-clean.zip", "--ca", "demo-root.pem", "--at", AT],
     lambda r: vv.verify_evidence(r, "evidence-clean.zip", at=AT), "OK"),
    (["evidence", "evidence-partial.zip", "--ca", "demo-root.pem", "--at", AT],
     lambda r: vv.verify_evidence(r, "evidence-partial.zip", at=AT), "PARTIAL"),
    (["evidence", "evidence-pending.zip", "--ca", "demo-root.pem", "--at", AT],
     lambda r: vv.verify_evidence(r, "evidence-pending.zip", at=AT), "PENDING_LEDGER"),
    # Unusable inputs are outcomes too, worded as the program words them.
    (["evidence", "no-such-pack.zip", "--ca", "demo-root.pem", "--at", AT],
     lambda r: vv.verify_evidence(r, "no-such-pack.zip", at=AT), None),
    (["anchor", "no-such-anchor.p7s", "--ca", "demo-root.pem"],
     lambda r: vv.verify_anchor(r, "no-such-anchor.p7s"), "BAD_INPUT"),
    (["seal", "seal.json", "--ca", "no-such-root.pem"],
     lambda r: vv.verify_seal(vv.Roots.from_pem_file("no-such-root.pem"), "seal.json"), "BAD_INPUT"),
]


@pytest.mark.parametrize("args,check,code", CASES, ids=[f"{i}-{c[0][0]}" for i, c in enumerate(CASES)])
def test_same_outcome_as_the_program(roots, args, check, code):
    o = check(roots)
    assert (o.status, o.stdout, o.stderr) == program(*args)
    if code is not None:
        assert o.code == code
    if o.code not in ("BAD_INPUT", "INTERNAL"):
        assert o.code in [line.split()[0] for line in o.stdout.splitlines() if line]
    assert o.ok == (o.code == "OK")


def test_details_are_plain_frozen_values(roots):
    clean = vv.verify_evidence(roots, "evidence-clean.zip", at=AT)
    d = clean.details
    assert (d.batches, d.plays, d.seals) == (2, 5, 1)
    assert [(l.accrual_id, l.source_ref, l.plays) for l in d.lines] == [(7, "R-1", 5)]
    # The hours of a recounted pack add up to its plays, in order.
    assert d.hours and sum(h.plays for h in d.hours) == d.plays
    assert list(d.hours) == sorted(d.hours, key=lambda h: (h.hour, h.approval))
    assert all(h.hour.endswith(":00:00Z") for h in d.hours)
    with pytest.raises(dataclasses.FrozenInstanceError):
        d.plays = 0
    assert dataclasses.asdict(clean)["details"]["hours"][0].keys() == {"hour", "approval", "plays"}

    # A partial batch counts its declared plays, which the recount total leaves out.
    partial = vv.verify_evidence(roots, "evidence-partial.zip", at=AT).details
    assert partial.partial and sum(h.plays for h in partial.hours) > partial.plays

    anchor = vv.verify_anchor(roots, "anchor.p7s", at=AT).details
    assert isinstance(anchor, vv.AnchorDetails) and anchor.last_id >= anchor.first_id and anchor.head_hash

    # The digests of the bytes each check read, as a second read finds them.
    assert anchor.file_sha256 == sha256(Path("anchor.p7s").read_bytes())
    seal = vv.verify_seal(roots, "seal.json", at=AT).details
    assert seal.file_sha256 == sha256(Path("seal.json").read_bytes())
    assert seal.seal_sha256 == sha256(base64.b64decode(json.loads(Path("seal.json").read_bytes())["signature"]))
    with zipfile.ZipFile("evidence-clean.zip") as z:
        listed = json.loads(z.read("manifest.json"))["seals"]
        assert d.seal_digests == tuple(vv.SealDigest(s["day"], sha256(z.read(s["file"]))) for s in listed)
    assert d.seal_digests and dataclasses.asdict(clean)["details"]["seal_digests"][0].keys() == {"day", "sha256"}


def test_bytes_and_paths_give_the_same_outcome(roots):
    pack = Path("evidence-clean.zip")
    by_path = vv.verify_evidence(roots, pack, at=AT)
    by_bytes = vv.verify_evidence(roots, pack.read_bytes(), at=AT)
    assert by_bytes == by_path
    media = bytearray(Path("approval-media.bin").read_bytes())
    assert vv.verify_approval(roots, media, "approval.p7s", at=AT).code == "OK"
    # Bytes are named "input" where a path would be named.
    broken = vv.verify_evidence(roots, b"not a zip", at=AT)
    assert (broken.code, broken.stderr.startswith("input is not a zip file")) == ("BAD_MANIFEST", True)


def test_at_as_aware_datetime(roots):
    # The approval runs to 2025-12-31T23:59:59 in Almaty (18:59:59 UTC): the
    # offset and the fraction of a second decide, as with --at.
    almaty = dt.timezone(dt.timedelta(hours=5))
    for at, code in [
        (dt.datetime(2025, 12, 31, 23, 30, tzinfo=almaty), "OK"),
        (dt.datetime(2025, 12, 31, 23, 30, tzinfo=dt.timezone.utc), "EXPIRED_APPROVAL"),
        (dt.datetime(2025, 12, 31, 18, 59, 59, tzinfo=dt.timezone.utc), "OK"),
        (dt.datetime(2025, 12, 31, 18, 59, 59, 500000, tzinfo=dt.timezone.utc), "EXPIRED_APPROVAL"),
    ]:
        o = vv.verify_approval(roots, "approval-media.bin", "approval.p7s", at=at)
        assert o.code == code, at
        assert o == vv.verify_approval(roots, "approval-media.bin", "approval.p7s", at=at.isoformat())


@pytest.mark.parametrize("call,error", [
    (lambda r: vv.verify_anchor(r, 42), TypeError),
    (lambda r: vv.verify_anchor("demo-root.pem", "anchor.p7s"), TypeError),
    (lambda r: vv.verify_inclusion("inclusion-proof.json", b"VA-2024-000123"), TypeError),
    (lambda r: vv.verify_anchor(r, "anchor.p7s", at=1741608000), TypeError),
    (lambda r: vv.verify_anchor(r, "anchor.p7s", at="2025-03-10 12:00"), ValueError),
    (lambda r: vv.verify_anchor(r, "anchor.p7s", at="2025-02-30T12:00:00Z"), ValueError),
    (lambda r: vv.verify_anchor(r, "anchor.p7s", at=dt.datetime(2025, 3, 10)), ValueError),
    (lambda r: vv.verify_anchor(r, "anchor.p7s", at="2025-03-10T12:00:00\udcffZ"), ValueError),
    (lambda r: vv.Roots.from_pem(42), TypeError),
    # A NUL would cut the name short and open another file.
    (lambda r: vv.verify_anchor(r, "anchor.p7s\0.bak"), ValueError),
], ids=["input", "roots", "number", "at-int", "at-text", "at-date", "at-naive", "at-surrogate", "pem", "nul"])
def test_misuse_raises(roots, call, error):
    with pytest.raises(error):
        call(roots)


def test_roots_travel_as_pem_text(roots):
    assert roots.ok and len(roots) >= 1 and roots.error == ""
    assert roots.pem == (SAMPLES / "demo-root.pem").read_text()
    again = pickle.loads(pickle.dumps(roots))
    assert len(again) == len(roots)
    assert vv.verify_anchor(again, "anchor.p7s", at=AT) == vv.verify_anchor(roots, "anchor.p7s", at=AT)
    none = vv.Roots.from_pem("no certificate here", name="inline")
    assert (none.ok, none.error) == (False, "no root certificate in inline")
    assert vv.verify_anchor(none, "anchor.p7s").stderr == "velmo-verify: no root certificate in inline\n"


def test_checks_run_on_two_threads(roots):
    jobs = [
        lambda: vv.verify_evidence(roots, "evidence-clean.zip", at=AT),
        lambda: vv.verify_evidence(roots, "evidence-partial.zip", at=AT),
        lambda: vv.verify_seal(roots, "seal.json", at=AT, batch_proof="seal-batch-proof.json"),
        lambda: vv.verify_ledger("2024-01-05", "ledger-day.ots", "ledger-inputs.json"),
        lambda: vv.verify_approval(roots, "approval-media.bin", "approval.p7s", at=AT),
    ] * 8
    alone = [job() for job in jobs]
    with ThreadPoolExecutor(max_workers=2) as pool:
        together = list(pool.map(lambda job: job(), jobs))
    assert together == alone
