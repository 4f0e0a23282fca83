"""The HTML report from rows made by hand: what it shows, what it escapes, that it is stable."""

import hashlib
import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from velmo_verify import audit, report
from velmo_verify.audit import Row

ROOT_PEM = Path(__file__).resolve().parents[2] / "examples" / "samples" / "demo-root.pem"


def row(kind, files, code="OK", messages=("OK",), **details):
    return Row(kind, tuple(files), code, 0 if code == "OK" else 1, tuple(messages), details)


def period_rows():
    """Three days of anchors, seals and ledger days, one pack that passed, and failures of each sort."""
    rows = []
    for day in ("2024-05-01", "2024-05-02", "2024-05-03", "2024-05-05"):
        rows.append(row("anchor", [f"a/{day}.p7s"], day=day))
        rows.append(row("ledger", [f"l/{day}.ots", f"l/{day}.json"], day=day))
    rows.append(row("seal", ["s/1.json"], day="2024-05-01", signed_body=True, ledger_day="2024-05-06"))
    rows.append(row("seal", ["s/2.json"], "BAD_SEAL", ["BAD_SEAL", "seal: <i>forged</i>"], day="2024-05-02"))
    hours = [
        {"hour": "2024-05-01T17:00:00Z", "approval": "A-1", "plays": 5},  # 22:00 in Almaty (UTC+5 since March 2024)
        {"hour": "2024-05-01T19:00:00Z", "approval": "A-1", "plays": 7},  # 00:00 the next day
        {"hour": "2024-05-01T19:00:00Z", "approval": "A-2", "plays": 1},
    ]
    lines = [
        {"accrual_id": 7, "source_ref": "R-1 <b>$x$</b>", "plays": 12, "units_milli": 12500, "amount_tiyn": 1234, "note": ""},
        {"accrual_id": 8, "source_ref": "R-1 <b>$x$</b>", "plays": 1, "units_milli": 500, "amount_tiyn": 66, "note": ""},
        {"accrual_id": 9, "source_ref": "R-2", "plays": 0, "units_milli": -1500, "amount_tiyn": -5, "note": "true-up"},
    ]
    rows.append(row("evidence", ["p/good.zip"], hours=hours, lines=lines))
    rows.append(row("evidence", ["p/bad\udcff.zip"], "RECOUNT_MISMATCH", ["RECOUNT_MISMATCH", "line 3 (\x1b[31m\u202e): no"]))
    rows.append(row("anchor-chain", ["a/2024-05-02.p7s"], "NOT_LINKED", ["not linked"], day="2024-05-02"))
    rows.append(row("seal-chain", ["s/2.json"], "MISSING_DAY", ["no seal of 2024-05-03"], day="2024-05-03"))
    rows.append(row("seal-ledger", ["s/1.json"], "MISSING_DAY", ["no ledger day 2024-05-06"], day="2024-05-01"))
    rows.append(row("pack-seal", ["p/good.zip", "s/1.json"], "SEAL_DIFFERS", ["differs"], day="2024-05-01"))
    rows.append(row("unclassified", ["junk.bin"], "UNCLASSIFIED", ["what is this"]))
    return rows


def write(tmp_path, rows, name="r.html", **kw):
    path = tmp_path / name
    report(rows, path, **kw)
    return path.read_text(encoding="utf-8")


def table(page, table_id):
    """The rows of a table as lists of cell texts (tags removed)."""
    body = re.search(rf"<table id={table_id}>.*?<tbody>(.*?)</tbody>", page, re.S).group(1)
    return [[re.sub(r"<[^>]+>", " ", c).strip() for c in re.findall(r"<t[hd][^>]*>(.*?)</t[hd]>", r, re.S)]
            for r in re.findall(r"<tr[^>]*>(.*?)</tr>", body, re.S)]


def test_a_period_with_failures(tmp_path):
    kw = dict(roots=str(ROOT_PEM), at="2024-06-01T00:00:00Z", argv=["audit", "period", "--roots", "r.pem"])
    page = write(tmp_path, period_rows(), **kw)

    # The same bytes every time; nothing to run or fetch.
    assert write(tmp_path, period_rows(), "again.html", **kw) == page
    assert "<script" not in page and not re.search(r'(src|href)="(?!#)', page)

    # The verdict, then the failures in the rows' order, each with its files and message, escaped.
    assert page.index("FAILED") < page.index('id=failures') < page.index("Rows by kind and code")
    assert [r[:4] for r in table(page, "failures")] == [
        ["seal", "BAD_SEAL", "2024-05-02", "s/2.json"],
        ["evidence", "RECOUNT_MISMATCH", "", "p/bad\\xff.zip"],
        ["anchor-chain", "NOT_LINKED", "2024-05-02", "a/2024-05-02.p7s"],
        ["seal-chain", "MISSING_DAY", "2024-05-03", "s/2.json"],
        ["seal-ledger", "MISSING_DAY", "2024-05-01", "s/1.json"],
        ["pack-seal", "SEAL_DIFFERS", "2024-05-01", "p/good.zip s/1.json"],
        ["unclassified", "UNCLASSIFIED", "", "junk.bin"],
    ]
    assert "seal: &lt;i&gt;forged&lt;/i&gt;" in page and "\x1b" not in page and "(\\x1b[31m\\u202e)" in page
    assert "<b>" not in page and "<i>" not in page

    # Plays counted on Almaty days and hours: 5 on 1 May at 22:00, 8 on 2 May at 00:00.
    assert "13 plays on 2 day(s) from 2024-05-01 to 2024-05-02" in page
    assert "the busiest hour is 00:00 with 8 plays" in page

    # Billing summed per reference, in units and tenge, negatives as the summary writes them.
    assert "2 reference(s) over 3 line(s): 11.500 units and 12.95 KZT in all" in page
    assert re.search(r"R-1 &lt;b&gt;\$x\$&lt;/b&gt;</th><td class=num>2</td><td class=num>13</td>"
                     r"<td class=num>13.000</td><td class=num>13.00</td>", page)
    assert "<td class=num>-1.500</td><td class=num>-0.05</td>" in page

    # Each sequence's marked days, from the failed checks and the checks across artefacts; a ledger
    # day that a seal names is marked on that day, and a gap between ledger days is missing too.
    assert [r[:4] for r in table(page, "marked-days")] == [
        ["2024-05-01", "stats seals", "a pack holds a different seal", "pack-seal"],
        ["2024-05-02", "audit anchors", "broken link", "anchor-chain"],
        ["2024-05-02", "stats seals", "check failed", "seal"],
        ["2024-05-03", "stats seals", "missing day", "seal-chain"],
        ["2024-05-04", "ledger days", "missing day", ""],
        ["2024-05-06", "ledger days", "missing day", "seal-ledger"],
    ]

    # One SVG per chart, each a labelled figure.
    figures = re.findall(r"<figure id=\"(chart-[a-z-]+)\" class=chart><svg role=\"img\" aria-label=\"[^\"]+\"", page)
    assert figures == ["chart-plays-day", "chart-plays-hour", "chart-billing", "chart-timelines"]
    assert page.count("<svg") == 4

    # What the run was judged against and how to run it again.
    assert hashlib.sha256(ROOT_PEM.read_bytes()).hexdigest() in page
    assert "CN=Velmo Test Root,O=Velmo Test" in page
    assert "python3 -m velmo_verify audit period --roots r.pem --at 2024-06-01T00:00:00Z" in page


@pytest.mark.parametrize(
    "rows, verdict, absent",
    [
        ([], "NOTHING AUDITED", "<svg"),
        ([row("approval", ["m.bin", "e.p7s"])], "PASSED", "<svg"),
    ],
)
def test_nothing_to_chart(tmp_path, rows, verdict, absent):
    page = write(tmp_path, rows)
    assert f"<strong>{verdict}</strong>" in page and absent not in page
    assert "no recounted plays" in page and "not given to the report" in page.lower()


CHROMIUM = shutil.which("chromium")
FORGE = os.environ.get("VELMO_FORGE")


def chromium(tmp_path, *args):
    """Runs headless Chromium; returns its stdout and the console messages the page logged."""
    profile = tmp_path / "profile"
    done = subprocess.run(
        [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={profile}",
         "--enable-logging=stderr", "--v=0", *args],
        capture_output=True, text=True, errors="replace", timeout=180, check=True,
    )
    return done.stdout, [line for line in done.stderr.splitlines() if ":CONSOLE" in line]


@pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed (scripts/setup installs it)")
@pytest.mark.skipif(FORGE is None, reason="VELMO_FORGE does not name the period forge")
def test_the_report_of_a_forged_period_opens_in_a_browser(tmp_path):
    folder = tmp_path / "period"
    made = subprocess.run([FORGE, str(folder), "--days", "3", "--packs", "2", "--envelopes", "2",
                           "--break-link", "2", "--substitute-seal", "1"], capture_output=True, text=True, check=True)
    info = json.loads(made.stdout)
    roots = str(folder / info["roots"])
    rows = audit([str(folder)], roots, at=info["at"], jobs=1)
    page = tmp_path / "report.html"
    report(rows, page, roots=roots, at=info["at"], argv=["audit", str(folder), "--roots", roots])

    dom, console = chromium(tmp_path, "--dump-dom", page.as_uri())
    assert console == []
    failures = table(dom.replace('<table id="failures">', "<table id=failures>"), "failures")
    assert [r[:4] for r in failures] == [
        ["anchor-chain", "NOT_LINKED", "2025-01-02", "anchors/2025-01-02.p7s anchors/2025-01-01.p7s"],
        ["pack-seal", "SEAL_DIFFERS", "2025-01-01", "packs/evidence-000001.zip seals/2025-01-01.json"],
    ]
    assert len(re.findall(r"<figure id=\"chart-[a-z-]+\"", dom)) == dom.count("<svg") == 4

    shot = tmp_path / "first-screen.png"
    _, console = chromium(tmp_path, f"--screenshot={shot}", "--window-size=1280,900", page.as_uri())
    assert console == [] and shot.read_bytes().startswith(b"\x89PNG")
