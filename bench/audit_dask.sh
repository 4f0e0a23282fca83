#!/usr/bin/env bash
# The audit of a generated year on a Dask scheduler with two worker processes
# on this machine, against the local run on the same two cores: the forge
# makes the year (365 days, 200 packs, 500 envelopes, a broken link, a
# dropped day and a substituted seal); the audit runs locally with --jobs 2,
# then with --dask, then with --dask --ship, in turn, RUNS times each. Prints
# the median wall time of each and the median of the pairwise ratios to the
# local run (goal: at most 1.5x), and checks that all three give the same
# rows. Then one more local run writes the HTML report (timed on its own);
# with chromium installed, a screenshot of its first screen is left at SHOT
# (default report-first-screen.png in the current folder).
#   bench/audit_dask.sh [BUILD_DIR] [RUNS] [SHOT]        (default: build 3)
# KEEP_REPORT=FILE in the environment keeps a copy of the report.
# Needs a build with the Python package and the tests (the forge).
set -euo pipefail
shot=$(realpath "${3:-report-first-screen.png}")
cd "$(dirname "$0")/.."
. bench/audit_common.sh
audit_bench_tools audit_dask "${1:-build}"
runs=${2:-3}
export PYTHONPATH="$build/python"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
year="$work/year"
make_faulty_year "$year"

# A scheduler and two single-threaded worker processes, as on real machines.
port=$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
address="tcp://127.0.0.1:$port"
"$python" -m distributed.cli.dask_scheduler --host 127.0.0.1 --port "$port" --dashboard-address :0 \
  >"$work/scheduler.log" 2>&1 &
pids+=($!)
"$python" -m distributed.cli.dask_worker "$address" --nworkers 2 --nthreads 1 --no-dashboard \
  >"$work/workers.log" 2>&1 &
pids+=($!)
"$python" - "$address" 2>"$work/wait.log" <<'EOF' || { cat "$work/wait.log" >&2; exit 1; }
import sys
from distributed import Client
with Client(sys.argv[1], timeout=60) as c:
    c.wait_for_workers(2, timeout=60)
EOF

audit() {  # audit NAME RUN OPTIONS...: one timed run, rows in $work/rows-NAME.jsonl
  local name=$1 run=$2
  shift 2
  /usr/bin/time -f '%e %M' -o "$work/time-$name-$run" \
    "$python" -m velmo_verify audit "$year" --roots "$year/roots.pem" --at "$at" \
    --jsonl "$work/rows-$name.jsonl" "$@" >"$work/summary-$name" || [ $? -eq 1 ]
}
for run in $(seq "$runs"); do
  audit local "$run" --jobs 2
  audit dask "$run" --dask "$address"
  audit ship "$run" --dask "$address" --ship
done
audit report 1 --jobs 2 --html "$work/report.html"
for name in dask ship report; do
  cmp -s "$work/rows-local.jsonl" "$work/rows-$name.jsonl" ||
    { echo "audit_dask: the $name run gives other rows than the local run" >&2; exit 1; }
done

"$python" - "$work" "$runs" <<'EOF'
import statistics, sys

work, runs = sys.argv[1], int(sys.argv[2])
def times(name, n=runs):
    out = [open(f"{work}/time-{name}-{r}").read().split("\n")[-2].split() for r in range(1, n + 1)]
    return [float(w) for w, _ in out], [int(m) for _, m in out]
local, local_mem = times("local")
rows = sum(1 for _ in open(f"{work}/rows-local.jsonl"))
print(f"{rows} rows, the same in all three runs")
print(f"local --jobs 2: {statistics.median(local):.1f} s (runs {', '.join(f'{w:.1f}' for w in local)}), "
      f"peak {max(local_mem) / 1024:.0f} MiB")
for name, what in (("dask", "--dask"), ("ship", "--dask --ship")):
    wall, mem = times(name)
    ratio = statistics.median([w / l for w, l in zip(wall, local)])
    print(f"{what}: {statistics.median(wall):.1f} s (runs {', '.join(f'{w:.1f}' for w in wall)}), "
          f"client peak {max(mem) / 1024:.0f} MiB, {ratio:.2f}x the local time (goal at most 1.5x)")
report, report_mem = times("report", 1)
print(f"local --jobs 2 --html: {report[0]:.1f} s, peak {report_mem[0] / 1024:.0f} MiB")
EOF
echo "report: $(stat -c %s "$work/report.html") bytes"
[ -n "${KEEP_REPORT:-}" ] && cp "$work/report.html" "$KEEP_REPORT"
if command -v chromium >/dev/null; then
  chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/chromium" --enable-logging=stderr --v=0 \
    --screenshot="$shot" --window-size=1280,900 "file://$work/report.html" 2>"$work/chromium.log" >/dev/null
  if grep ':CONSOLE' "$work/chromium.log"; then echo "audit_dask: the report logged to the console" >&2; exit 1; fi
  echo "report: first screen at $shot, no console message"
fi
