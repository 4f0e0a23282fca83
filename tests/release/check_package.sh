#!/usr/bin/env bash
# The Debian package made by CPack from the build tree: its name and version,
# exactly the files of installed-files.txt under /usr owned by root, a
# stripped program that runs, and a Depends line that names the package of
# every shared library the program needs (dpkg-shlibdeps) and libcurl.
#   check_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; exit 1; }
deb=$tmp/out/velmo-verify_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$tmp/out" >&2; echo "FAIL: no $deb" >&2; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = velmo-verify ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"

# The files, owned by root, the program executable.
listing=$(dpkg-deb -c "$deb")
files=$(echo "$listing" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort)
if ! diff -u "$here/installed-files.txt" <(echo "$files") >&2; then fail "package files differ from installed-files.txt"; fi
echo "$listing" | awk '$2 != "root/root" {bad = 1} END {exit bad}' || fail "files not owned by root"
echo "$listing" | grep -q '^-rwxr-xr-x .* \./usr/bin/velmo-verify$' || fail "usr/bin/velmo-verify is not mode 0755"

dpkg-deb -x "$deb" "$tmp/root"
bin=$tmp/root/usr/bin/velmo-verify
if readelf -S "$bin" | grep -q '\.symtab\|\.debug_'; then fail "the program is not stripped"; fi
status=0
"$bin" 2>/dev/null || status=$?
[ "$status" = 64 ] || fail "the packaged program without arguments exits with $status, not 64"

# Depends: the package of each library the program links, and libcurl4,
# libzip4 and libdeflate0, which it loads when needed.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  package=$(dpkg -S "*/$lib" 2>/dev/null | sed 's/:.*//' | head -n 1) || true
  if [ -z "$package" ]; then fail "no installed package holds $lib"; continue; fi
  grep -qx "$package" <<<"$names" || fail "Depends lacks $package (for $lib): $depends"
done
grep -qx libcurl4 <<<"$names" || fail "Depends lacks libcurl4: $depends"
grep -qx libzip4 <<<"$names" || fail "Depends lacks libzip4: $depends"
grep -qx libdeflate0 <<<"$names" || fail "Depends lacks libdeflate0: $depends"

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes; Depends: $depends"
