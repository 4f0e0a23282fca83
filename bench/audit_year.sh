#!/usr/bin/env bash
# The audit of a generated year: the forge makes 365 days (ledger days with
# their timestamp files, anchors, seals), 200 packs and 500 envelopes, with a
# broken anchor link, a dropped day and a substituted pack seal on three days;
# the audit runs with --jobs 1 and --jobs 2, in turn, RUNS times each. Prints
# the median wall time of each, the median of the pairwise speed-ups and the
# peak memory, the controls (what this machine gives two processes now), and
# checks that both give the same rows, that each fault is
# named and that every other row is OK.
#   bench/audit_year.sh [BUILD_DIR] [RUNS]        (default: build 3)
# MEDIA_BYTES=N in the environment makes every media file N bytes.
# Needs a build with the Python package and the tests (the forge).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/audit_common.sh
audit_bench_tools audit_year "${1:-build}"
runs=${2:-3}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
year="$work/year"
start=$(date +%s.%N)
make_faulty_year "$year"
echo "forge: $(echo "$(date +%s.%N) - $start" | bc) s, $(echo "$made" | "$python" -c 'import json,sys; print(json.load(sys.stdin)["files"])') files"

audit() {  # audit JOBS RUN: one timed run, rows in $work/rows-JOBS.jsonl
  /usr/bin/time -f '%e %M %U %S' -o "$work/time-$1-$2" env PYTHONPATH="$build/python" \
    "$python" -m velmo_verify audit "$year" --roots "$year/roots.pem" --at "$at" --jobs "$1" \
    --jsonl "$work/rows-$1.jsonl" >"$work/summary-$1" || [ $? -eq 1 ]
}
# The controls: work that is parallel through and through, as one process
# doing all of it and as two doing half each, timed in the same turns. On a
# machine shared with other sessions the kernel may give this session less
# than two cores whatever it runs; the controls show how much. "compute"
# hashes one 1 MiB buffer 2048 times (no memory is touched for the first
# time); "fresh" hashes 32 new 64 MiB buffers, so that half its time is the
# kernel handing out pages, as in the audit's many small reads and buffers.
control() {  # control NAME PROCESSES RUN
  local hash
  case $1 in
    compute) hash='import hashlib, sys
data = bytes(1 << 20)
for _ in range(2048 // int(sys.argv[1])):
    hashlib.sha256(data).digest()' ;;
    fresh) hash='import hashlib, sys
for _ in range(32 // int(sys.argv[1])):
    hashlib.sha256(bytes(64 << 20)).digest()' ;;
  esac
  if [ "$2" = 1 ]; then
    /usr/bin/time -f '%e' -o "$work/control-$1-$2-$3" "$python" -c "$hash" 1
  else
    /usr/bin/time -f '%e' -o "$work/control-$1-$2-$3" bash -c \
      '"$0" -c "$1" 2 & "$0" -c "$1" 2 & wait' "$python" "$hash"
  fi
}
# The third control is the audit itself: the --jobs 1 audit run twice at once,
# as two processes that share nothing. Two such processes do the work of two
# audits in the time `twin` takes, so 2 x (--jobs 1) / twin is the most that
# two processes of this very work get from this machine in this turn, with no
# cost of sharing it out. The SHA-256 controls run small loops that keep to
# a core's own caches; the audit's code and data do not, and two of them on
# two cores may each run slower than one alone.
twin() {  # twin RUN
  /usr/bin/time -f '%e' -o "$work/twin-$1" bash -c \
    'for k in a b; do PYTHONPATH="$0/python" "$1" -m velmo_verify audit "$2" --roots "$2/roots.pem" --at "$3" \
       --jobs 1 --jsonl "$4/twin-$k.jsonl" >/dev/null & done; wait' "$build" "$python" "$year" "$at" "$work"
}
for run in $(seq "$runs"); do
  audit 1 "$run"
  audit 2 "$run"
  twin "$run"
  for name in compute fresh; do
    control "$name" 1 "$run"
    control "$name" 2 "$run"
  done
done

# The same audit of 7 days: peak memory should not grow with the folder.
"$forge" "$work/week" --days 7 --packs 4 --envelopes 10 >/dev/null
/usr/bin/time -f '%M' -o "$work/time-week" env PYTHONPATH="$build/python" \
  "$python" -m velmo_verify audit "$work/week" --roots "$work/week/roots.pem" --at "$at" --jobs 2 >/dev/null || true
echo "a week for comparison: peak $(( $(tail -1 "$work/time-week") / 1024 )) MiB"

cmp -s "$work/rows-1.jsonl" "$work/rows-2.jsonl" || { echo "audit_year: --jobs 1 and --jobs 2 give different rows" >&2; exit 1; }

"$python" - "$work" "$runs" "$made" <<'EOF'
import datetime, json, statistics, sys

work, runs, made = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])
def times(jobs):
    out = [open(f"{work}/time-{jobs}-{r}").read().split("\n")[-2].split() for r in range(1, runs + 1)]
    return [float(o[0]) for o in out], [int(o[1]) for o in out], [float(o[2]) + float(o[3]) for o in out]
w1, m1, c1 = times(1)
w2, m2, c2 = times(2)
ratios = [a / b for a, b in zip(w1, w2)]
print(f"--jobs 1: {statistics.median(w1):.1f} s (runs {', '.join(f'{w:.1f}' for w in w1)}), CPU {statistics.median(c1):.1f} s, peak {max(m1) / 1024:.0f} MiB")
print(f"--jobs 2: {statistics.median(w2):.1f} s (runs {', '.join(f'{w:.1f}' for w in w2)}), CPU {statistics.median(c2):.1f} s, peak {max(m2) / 1024:.0f} MiB")
print(f"speed-up: {statistics.median(ratios):.2f}x (median of {runs} pairs, from {min(ratios):.2f}x to "
      f"{max(ratios):.2f}x; goal 1.8x on 2 cores); load average {open('/proc/loadavg').read().split()[0]}")

for name in ("compute", "fresh"):
    control = [float(open(f"{work}/control-{name}-1-{r}").read()) / float(open(f"{work}/control-{name}-2-{r}").read())
               for r in range(1, runs + 1)]
    print(f"control {name}, SHA-256 in 1 and 2 processes: {statistics.median(control):.2f}x")

ceiling = [2 * a / float(open(f"{work}/twin-{r}").read()) for r, a in enumerate(w1, 1)]
print(f"control audit, the --jobs 1 audit twice at once: {statistics.median(ceiling):.2f}x of one audit's pace "
      f"(from {min(ceiling):.2f}x to {max(ceiling):.2f}x); --jobs 2 reached "
      f"{statistics.median(r / c for r, c in zip(ratios, ceiling)):.2f} of it")

rows = [json.loads(line) for line in open(f"{work}/rows-1.jsonl")]
days = made["days"]
day = lambda n: days[n - 1]
before = lambda d: (datetime.date.fromisoformat(d) - datetime.timedelta(days=1)).isoformat()
after = lambda d: (datetime.date.fromisoformat(d) + datetime.timedelta(days=1)).isoformat()
broken, dropped, substituted = day(100), day(200), day(300)
expected = {
    ("anchor-chain", "NOT_LINKED", broken),
    ("anchor-chain", "MISSING_DAY", dropped), ("anchor-chain", "LINK_NOT_CHECKED", after(dropped)),
    ("seal-chain", "MISSING_DAY", dropped), ("seal-chain", "LINK_NOT_CHECKED", after(dropped)),
    # the seal of the day before is a leaf of the dropped ledger day
    ("seal-ledger", "MISSING_DAY", before(dropped)),
    ("pack-seal", "SEAL_DIFFERS", substituted),
}
bad = {(r["kind"], r["code"], r["details"].get("day")) for r in rows if not r["ok"]}
counts = {}
for r in rows:
    counts.setdefault(r["kind"], [0, 0])[r["ok"]] += 1
print(f"{len(rows)} rows: " + ", ".join(f"{k} {n[1]}/{n[0] + n[1]} OK" for k, n in counts.items()))
missing, unexpected = expected - bad, bad - expected
for kind, code, d in sorted(expected & bad):
    print(f"found: {kind} {code} {d}")
for kind, code, d in sorted(missing):
    print(f"NOT FOUND: {kind} {code} {d}")
for r in rows:
    if not r["ok"] and (r["kind"], r["code"], r["details"].get("day")) in unexpected:
        print(f"UNEXPECTED: {r['kind']} {r['code']} {r['files']} {r['messages'][-1:]}")
sys.exit(1 if missing or unexpected else 0)
EOF
