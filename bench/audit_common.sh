# Shared by the audit benchmarks (sourced): the build's forge and Python
# package, and the generated year they audit.
#   audit_bench_tools NAME BUILD_DIR   sets build, forge, python; exits 64 when one is missing
#   make_faulty_year DIR               writes the year into DIR; sets made (the forge's line) and at
# MEDIA_BYTES in the environment sets the size of every media file (the
# forge's default is a random size from 64 to 4096 bytes).

audit_bench_tools() {
  build=$(realpath "$2")
  forge="$build/tests/support/velmo_forge_period"
  python=/usr/bin/python3
  [ -x "$forge" ] || { echo "$1: no forge at $forge (build velmo_forge_period)" >&2; exit 64; }
  [ -d "$build/python/velmo_verify" ] || { echo "$1: no Python package in $build/python" >&2; exit 64; }
}

# 365 days, 200 packs, 500 envelopes, with a broken anchor link on day 100, a
# dropped day 200 and a substituted pack seal on day 300.
make_faulty_year() {
  made=$("$forge" "$1" --days 365 --packs 200 --envelopes 500 ${MEDIA_BYTES:+--media-bytes "$MEDIA_BYTES"} \
    --break-link 100 --drop-day 200 --substitute-seal 300)
  at=$(echo "$made" | "$python" -c 'import json,sys; print(json.load(sys.stdin)["at"])')
}
