#!/usr/bin/env bash
# The sample runs that the README ("Trying it on the samples") and the man
# page (EXAMPLES) show are what the program prints: each "$ velmo-verify ..."
# line runs in examples/samples, and the lines under it must be its standard
# output, then its standard error, then the exit status where the line ends
# in "; echo $?".
#   check_examples.sh PROGRAM SOURCE_DIR
set -euo pipefail
bin=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0 runs=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Reads "$ command" lines and the output lines under them from standard input
# (one example block, continuation lines already joined) and checks each.
check_block() {
  local where=$1 command='' expected=''
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line == '$ velmo-verify '* ]]; then
      [ -z "$command" ] || check_run "$where" "$command" "$expected"
      command=${line#'$ '} expected=''
    elif [ -n "$command" ]; then
      expected+=$line$'\n'
    fi
  done
  [ -z "$command" ] || check_run "$where" "$command" "$expected"
}

check_run() {
  local where=$1 command=$2 expected=$3 status_wanted=no status=0
  if [[ $command == *'; echo $?' ]]; then
    command=${command%'; echo $?'}
    status_wanted=yes
  fi
  read -ra words <<<"${command#velmo-verify }"
  (cd "$src/examples/samples" && "$bin" "${words[@]}") >"$tmp/out" 2>"$tmp/err" || status=$?
  local got
  got=$(cat "$tmp/out" "$tmp/err"; [ "$status_wanted" = no ] || echo "$status")
  expected=$(printf '%s' "$expected")  # without the line feeds at the end
  runs=$((runs + 1))
  if [ "$got" != "$expected" ]; then
    fail "$where: $command"
    diff -u <(echo "$expected") <(echo "$got") >&2 || true
  fi
  if [ "$status_wanted" = no ] && [ "$status" != 0 ]; then fail "$where: $command exits with $status"; fi
}

# README: the first fenced block after the heading.
check_block README < <(awk '/^## Trying it on the samples/ {s = 1; next} s && /^```/ {if (b) exit; b = 1; next} b' \
  "$src/README.md")
# Man page: every .EX block of EXAMPLES, roff escapes undone and lines that
# end in a backslash joined with the next.
awk '/^\.SH EXAMPLES/ {s = 1; next} /^\.SH / {s = 0} s && /^\.EX/ {b = 1; n++; next} s && /^\.EE/ {b = 0; print "\x1e"; next} s && b' \
  "$src/docs/velmo-verify.1" | sed 's/\\-/-/g; s/\\e/\\/g' | sed -e ':a' -e '/\\$/N; s/ *\\\n */ /; ta' >"$tmp/man"
while IFS= read -r -d $'\x1e' block; do
  check_block "man page EXAMPLES" <<<"${block#$'\n'}"
done <"$tmp/man"

[ "$runs" -ge 10 ] || fail "only $runs example runs found in README.md and the man page"
[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "README and man page examples: $runs runs, all as shown"
