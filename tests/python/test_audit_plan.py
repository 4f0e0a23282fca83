"""Classification by content and pairing, on a folder of look-alike artefacts
with names that say nothing."""

import json
import os

import pytest

from audit_fixtures import cms, ots, sha256, write, zip_bytes
from velmo_verify.audit.classify import classify
from velmo_verify.audit.model import Job
from velmo_verify.audit.plan import PlanError, plan

DIGEST = "ab" * 32
OTHER_DIGEST = "cd" * 32
ROOT = "ef" * 32
MEDIA = os.urandom(300)
OTHER_MEDIA = os.urandom(200)


def _folder(tmp_path):
    """Writes the folder; returns {label: path}."""
    leaves = [{"kind": "issued", "approval_number": f"VA-{i}", "signed_at": "2024-05-01T00:00:00Z"}
              for i in range(4000)]
    files = {
        "pack": zip_bytes({"manifest.json": b"{}", "manifest.p7s": b"x"}),
        "zip": zip_bytes({"readme.txt": b"not a pack"}),
        "anchor": cms({"v": 1, "day": "2024-05-01", "first_id": 1, "last_id": 9, "head_hash": "", "prev_anchor_hash": ""}),
        "list": cms({"v": 1, "Not_After": "2024-06-01T00:00:00Z", "revoked": []}, indefinite=True),
        "envelope": cms({"approval_number": "VA-1", "media": {"sha256": sha256(MEDIA), "size": len(MEDIA)}}),
        "lonely envelope": cms({"approval_number": "VA-2", "media": {"sha256": DIGEST, "size": 300}}),
        # The check compares only the digest: a misstated size still pairs.
        "misstated envelope": cms({"approval_number": "VA-3", "media": {"sha256": sha256(OTHER_MEDIA), "size": 3}}),
        "media": MEDIA,
        "other media": OTHER_MEDIA,
        "same size": os.urandom(300),
        "sealed stats": cms({"v": 1, "root": ROOT, "prev_seal_sha256": DIGEST}),
        "stamp": ots(DIGEST),
        "lonely stamp": ots(OTHER_DIGEST),
        # Leaves first and longer than a read chunk: the day and digest come after them.
        "inputs": json.dumps({"v": 1, "leaves": leaves, "anchor_body": "{}", "day": "2024-05-01",
                              "digest": DIGEST}),
        "seal": {"body": {"day": "2024-05-01", "root": ROOT}, "day": "2024-05-01", "signature": "AA=="},
        "batch proof": {"day": "2024-05-01", "batch_id": 7, "received_at": "x", "root": ROOT, "path": []},
        "stray batch proof": {"day": "2024-05-09", "batch_id": 8, "received_at": "x", "root": ROOT},
        "inclusion": {"leaf": {"kind": "issued", "approval_number": "VA-1"}, "leaf_sha256": DIGEST},
        "seal inclusion": {"leaf": {"kind": "stats_seal", "subject": "stats:2024-05-01"}, "leaf_sha256": DIGEST},
        "json": {"hello": "world"},
        "text": "plain text\n",
    }
    # Names that say nothing; folders nested.
    return {label: write(tmp_path, f"d{i % 3}/f{i:02d}", data) for i, (label, data) in enumerate(files.items())}


def test_classifies_by_content_and_pairs(tmp_path):
    p = _folder(tmp_path)
    work = plan([tmp_path])
    assert work.jobs == [
        Job("approval", (p["media"], p["envelope"])),
        Job("approval", (p["other media"], p["misstated envelope"])),
        Job("revocations", (p["list"],)),
        Job("anchor", (p["anchor"],)),
        Job("ledger", (p["stamp"], p["inputs"]), (("day", "2024-05-01"),)),
        Job("inclusion", (p["inclusion"],), (("approval_number", "VA-1"),)),
        Job("seal", (p["seal"], p["batch proof"])),
        Job("evidence", (p["pack"],)),
    ]
    got = {(r.kind, r.files[0]) for r in work.rows}
    unpaired = {"lonely envelope", "lonely stamp", "stray batch proof"}
    unclassified = {"zip", "same size", "sealed stats", "seal inclusion", "json", "text"}
    assert got == {("unpaired", p[k]) for k in unpaired} | {("unclassified", p[k]) for k in unclassified}
    assert [r.files for r in work.rows] == sorted(r.files for r in work.rows)
    assert all(r.status == 1 and len(r.messages) == 1 for r in work.rows)


@pytest.mark.parametrize("hashed_when_classified", [True, False])
def test_an_envelope_pairs_by_digest_when_no_file_has_its_stated_size(tmp_path, monkeypatch, hashed_when_classified):
    if not hashed_when_classified:  # a media file larger than those hashed as they are classified
        monkeypatch.setattr("velmo_verify.audit.classify.SMALL_OTHER", len(OTHER_MEDIA) - 1)
    media = write(tmp_path, "a", OTHER_MEDIA)
    envelope = write(tmp_path, "b", cms({"approval_number": "VA-3", "media": {"sha256": sha256(OTHER_MEDIA), "size": 3}}))
    assert plan([tmp_path]).jobs == [Job("approval", (media, envelope))]


def test_inputs_are_classified_without_reading_them_whole(tmp_path):
    big = write(tmp_path, "big", b'{"anchor_body":"{}","day":"2024-05-01","digest":"' + DIGEST.encode()
                + b'","leaves":[' + b'{"kind":"issued"},' * 200_000 + b"{}]}")

    read = []
    real_open = open

    class Counted:
        def __init__(self, f):
            self.f = f

        def read(self, n=-1):
            assert n >= 0, "read to the end"
            data = self.f.read(n)
            read.append(len(data))
            return data

        def __getattr__(self, name):
            return getattr(self.f, name)

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            self.f.close()

    def counting_open(path, *a, **k):
        return Counted(real_open(path, *a, **k))

    import velmo_verify.audit.classify as module

    module.open = counting_open
    try:
        artefact = classify(big)
    finally:
        del module.open
    assert artefact.kind == "inputs" and artefact.facts["digest"] == DIGEST
    assert sum(read) < 200_000 < os.path.getsize(big)


def test_plan_file_adds_jobs_and_takes_its_files_out(tmp_path):
    p = _folder(tmp_path)
    plan_file = write(tmp_path, "plan.json", [
        {"kind": "ledger", "files": [os.path.relpath(p["lonely stamp"], tmp_path), p["text"]],
         "options": {"day": "2024-05-02"}},
    ])
    work = plan([tmp_path], plan_file)
    assert Job("ledger", (p["lonely stamp"], p["text"]), (("day", "2024-05-02"),)) in work.jobs
    assert not {p["lonely stamp"], p["text"], plan_file} & {r.files[0] for r in work.rows}


@pytest.mark.parametrize("entries, message", [
    ({"kind": "anchor"}, "not a JSON list of jobs"),
    ([{"kind": "ots", "files": ["a"]}], "kind 'ots' is not one of"),
    ([{"kind": "approval", "files": ["a"]}], "takes 2 file(s), not 1"),
    ([{"kind": "inclusion", "files": ["a"]}], "needs the option 'approval_number'"),
    ([{"kind": "seal", "files": ["a"], "options": {"x": 1}}], "options must be an object of texts"),
])
def test_bad_plan_files_are_refused(tmp_path, entries, message):
    with pytest.raises(PlanError, match=message.replace("(", r"\(").replace(")", r"\)")):
        plan([tmp_path], write(tmp_path, "plan.json", entries))


def test_missing_path_is_refused(tmp_path):
    with pytest.raises(PlanError, match="no such file or folder"):
        plan([tmp_path / "absent"])


def _zip_with(names, prefix=b"", zip64=False):
    if not zip64:
        return prefix + zip_bytes({n: b"" for n in names})
    # Written as an archive of more entries than the classic records count.
    import zipfile

    limit, zipfile.ZIP_FILECOUNT_LIMIT = zipfile.ZIP_FILECOUNT_LIMIT, 1
    try:
        data = zip_bytes({n: b"" for n in names})
    finally:
        zipfile.ZIP_FILECOUNT_LIMIT = limit
    # The classic end record then holds only the "see zip64" markers.
    end = data[-22:]
    return prefix + data[:-22] + end[:8] + b"\xff" * 4 + end[12:16] + b"\xff" * 4 + end[20:]


@pytest.mark.parametrize("data, is_pack", [
    (_zip_with(["a", "manifest.p7s"]), True),
    (_zip_with(["a", "manifest.p7s.bak", "dir/manifest.p7s"]), False),
    (_zip_with(["manifest.p7s"], prefix=b"PK\x03\x04 a stub before the archive"), True),
    # the zip64 records say where the directory is
    (_zip_with(["a", "b", "manifest.p7s"], zip64=True), True),
    (_zip_with(["a", "manifest.p7s"])[:-30], False),  # cut short
])
def test_packs_are_told_by_their_directory(tmp_path, data, is_pack):
    assert (classify(write(tmp_path, "z", data)).kind == "pack") == is_pack
