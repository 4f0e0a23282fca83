#!/usr/bin/env bash
# The install layout: a DESTDIR install of the build tree under /usr holds
# exactly the files of installed-files.txt (under /usr/local the same, with
# the zsh completion in site-functions), the installed program runs on its
# own, the man page renders without warnings and matches the program's usage
# text and version, and the completions parse and offer each command's
# options and files.
#   check_install.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 src=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$tmp/install.log" || { cat "$tmp/install.log" >&2; exit 1; }

# Exactly the listed files, nothing else (the library folder and the build
# type in a file name written as LIBDIR and CONFIG; the Python package's
# files as generic-names.sed writes them, and only when it was built).
installed() { find . -type f -o -type l | sed 's|^\./||' | sed -f "$here/generic-names.sed" | LC_ALL=C sort -u; }
expected_files=$tmp/installed-files.txt
if [ -d "$build/python/velmo_verify" ]; then python=yes; else python=no; fi
if [ $python = yes ]; then cp "$here/installed-files.txt" "$expected_files"; else grep -v '^PYTHONDIR/' "$here/installed-files.txt" >"$expected_files"; fi
actual=$(cd "$root/usr" && installed)
if ! diff -u "$expected_files" <(echo "$actual") >&2; then fail "installed files differ from installed-files.txt"; fi

# Under another prefix only the zsh completion moves: to site-functions,
# which zsh reads for local installs (vendor-completions is for packages).
local_root=$tmp/local
DESTDIR=$local_root cmake --install "$build" --prefix /usr/local >"$tmp/install-local.log" ||
  { cat "$tmp/install-local.log" >&2; exit 1; }
expected_local=$(sed 's|^share/zsh/vendor-completions/|share/zsh/site-functions/|' "$expected_files" | LC_ALL=C sort)
actual_local=$(cd "$local_root/usr/local" && installed)
if ! diff -u <(echo "$expected_local") <(echo "$actual_local") >&2; then
  fail "files installed under /usr/local differ from installed-files.txt with the zsh completion in site-functions"
fi

# The Python package lies where Debian's interpreter looks (dist-packages of
# python3 under /usr, of python3.X under /usr/local) and finds the library
# of its own prefix without help.
if [ $python = yes ]; then
  py_usr=$root/usr/lib/python3/dist-packages
  py_local=$(find "$local_root/usr/local/lib" -maxdepth 2 -path '*/python3.*/dist-packages' -type d)
  local_wanted=$(/usr/bin/python3 -c 'import sys; print("python%d.%d" % sys.version_info[:2])')
  [[ $py_local == */lib/$local_wanted/dist-packages ]] || fail "under /usr/local the package is in '$py_local'"
  for dir in "$py_usr" "$py_local"; do
    result=$(cd "$src/examples/samples" && env -u LD_LIBRARY_PATH PYTHONPATH="$dir" PYTHONDONTWRITEBYTECODE=1 \
      /usr/bin/python3 -c 'import velmo_verify as vv
r = vv.Roots.from_pem_file("demo-root.pem")
print(vv.verify_approval(r, "approval-media.bin", "approval.p7s", at="2025-03-10T12:00:00Z").code)' 2>&1) || true
    [ "$result" = OK ] || fail "the package installed in $dir does not pass the sample approval: $result"
  done
fi

for doc in README.md LICENSE CHANGELOG.md; do
  cmp -s "$src/$doc" "$root/usr/share/doc/velmo-verify/$doc" || fail "$doc is not installed unchanged"
done
grep -q "^## $version " "$src/CHANGELOG.md" || fail "CHANGELOG.md has no section for version $version"

# The installed program runs without the build tree (its library found
# where it was installed, as ld.so finds it under /usr).
export LD_LIBRARY_PATH=$(dirname "$(find "$root/usr/lib" -name 'libvelmo-verify.so.0')")
bin=$root/usr/bin/velmo-verify
[ -x "$bin" ] || fail "the installed program is not executable"
status=0
(cd "$src/examples/samples" && "$bin" approval-media.bin approval.p7s --roots demo-root.pem \
  --at 2025-03-10T12:00:00Z) >"$tmp/out" 2>/dev/null || status=$?
[ "$status" = 0 ] && [ "$(cat "$tmp/out")" = OK ] || fail "the installed program does not pass the sample approval (status $status)"
status=0
"$bin" 2>"$tmp/usage" || status=$?
[ "$status" = 64 ] || fail "without arguments the installed program exits with $status, not 64"

# The man page: no warnings at any usual width; its version and synopsis are
# the program's.
man=$root/usr/share/man/man1/velmo-verify.1.gz
for width in 60 80 90 100 120 160; do
  warnings=$(MANWIDTH=$width man --warnings -l "$man" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man page warnings at width $width: $warnings"
done
th=$(zcat "$man" | grep '^\.TH ')
[[ $th == *"\"velmo-verify $version\""* ]] || fail "man page .TH does not name version $version: $th"
synopsis=$(MANWIDTH=250 man -l "$man" 2>/dev/null | sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' | grep 'velmo-verify' |
  sed 's/^ *//; s/  */ /g')
usage=$(sed 's/^usage: //; s/^ *//' "$tmp/usage")
if ! diff -u <(echo "$usage") <(echo "$synopsis") >&2; then fail "the man page SYNOPSIS is not the usage text"; fi
for section in NAME SYNOPSIS DESCRIPTION COMMANDS 'EXIT STATUS' TRUST NETWORK FILES EXAMPLES 'SEE ALSO'; do
  zcat "$man" | grep -qx "\.SH \"\?$section\"\?" || fail "man page has no $section section"
done

# Completions parse.
bash_completion=$root/usr/share/bash-completion/completions/velmo-verify
bash -n "$bash_completion" || fail "bash completion does not parse"
if command -v zsh >/dev/null; then
  zsh -n "$root/usr/share/zsh/vendor-completions/_velmo-verify" || fail "zsh completion does not parse"
fi

# The bash completion offers, for each command, the options of its usage
# line (plus --pack for evidence and plays), and files of the kind each
# option or position takes.
files=$tmp/files
mkdir -p "$files/dir"
touch "$files"/{a.p7s,a.pem,a.json,a.ots,a.zip,a.bin}
run_completion() {
  (cd "$files" && bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _velmo_verify
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " " | sed "s/ $//"' _ "$bash_completion" velmo-verify "$@")
}
while read -r line; do
  set -- $line
  word=$2 command=$2
  case $word in revocations | anchor | ledger | inclusion | seal | evidence) ;; *) word='' command=approval ;; esac
  options=()
  for t in $line; do
    if [[ $t =~ ^\[?(--[a-z-]+) ]]; then options+=("${BASH_REMATCH[1]}"); fi
  done
  words=("$word")
  if [ "$command" = evidence ]; then options+=(--pack) words+=(plays); fi
  expected=$(printf '%s\n' "${options[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
  for w in "${words[@]}"; do
    [ -n "$w" ] || continue
    got=$(run_completion "$w" --)
    [ "$got" = "$expected" ] || fail "completion of '$w --': '$got', expected '$expected'"
  done
  [ -n "$word" ] || { got=$(run_completion --); [ "$got" = "$expected" ] || fail "completion of '--': '$got', expected '$expected'"; }
done <<<"$usage"

# words typed | expected candidates
while IFS='|' read -r words expected; do
  read -ra w <<<"$words"
  got=$(run_completion "${w[@]}" '')
  [ "$got" = "$expected" ] || fail "completion of '$words ': '$got', expected '$expected'"
done <<'TABLE'
|a.bin a.json a.ots a.p7s a.pem a.zip anchor dir evidence inclusion ledger plays revocations seal
a.bin|a.p7s dir
a.bin a.p7s --roots|a.pem dir
a.bin a.p7s --at|
revocations|a.p7s dir
anchor --ca|a.pem dir
ledger|--btc-header-url --day --inputs --ots
ledger --ots|a.ots dir
ledger --inputs|a.json dir
ledger --day|
inclusion --proof|a.json dir
seal|a.json dir
seal x.json --batch-proof|a.json dir
evidence|a.zip dir
plays --pack|a.zip dir
evidence x.zip --ca|a.pem dir
TABLE

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "install layout, man page and completions: all checks passed"
