#!/usr/bin/env bash
# libvelmo-verify as a program outside this tree uses it: a DESTDIR install
# of the build tree, the example of examples/library built against it once
# through the CMake package and once through pkg-config, both run over the
# sample evidence packs with the same result, and the shared library
# exporting its interface only.
#   check_library.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$tmp/install.log" || { cat "$tmp/install.log" >&2; exit 1; }
libdir=$(dirname "$(find "$root/usr/lib" -name 'libvelmo-verify.so.0' | head -n 1)")
[ -n "$libdir" ] && [ "$libdir" != . ] || { echo "FAIL: no libvelmo-verify.so.0 installed" >&2; exit 1; }
soname=$(readelf -d "$libdir/libvelmo-verify.so.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libvelmo-verify.so.0 ] || fail "SONAME is '$soname'"

# Only names of namespace velmo are exported.
leaked=$(nm -D --defined-only -C "$libdir/libvelmo-verify.so.0" | awk '{ $1 = ""; $2 = ""; print }' |
  sed 's/^ *//' | grep -v '^velmo::' | grep -v '^_init$\|^_fini$' || true)
[ -z "$leaked" ] || fail "exported beyond namespace velmo: $(echo "$leaked" | head -n 5)"

packs=$tmp/packs
mkdir -p "$packs"
cp "$src"/examples/samples/evidence-*.zip "$packs/"
at=2024-06-01T00:00:00Z

# Through the CMake package.
cmake -S "$src/examples/library" -B "$tmp/cmake" -DCMAKE_PREFIX_PATH="$root/usr" >"$tmp/cmake.log" 2>&1 ||
  { cat "$tmp/cmake.log" >&2; exit 1; }
cmake --build "$tmp/cmake" >>"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log" >&2; exit 1; }

# Through pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs velmo-verify) || { echo "FAIL: pkg-config knows no velmo-verify" >&2; exit 1; }
c++ -std=c++17 "$src/examples/library/verify_folder.cpp" $flags -pthread -o "$tmp/pkgconfig-verify_folder"

for program in "$tmp/cmake/verify_folder" "$tmp/pkgconfig-verify_folder"; do
  status=0
  LD_LIBRARY_PATH=$libdir "$program" "$src/examples/samples/demo-root.pem" "$packs" "$at" >"$tmp/out" 2>&1 || status=$?
  expected="$packs/evidence-clean.zip OK
$packs/evidence-partial.zip PARTIAL
$packs/evidence-pending.zip PENDING_LEDGER"
  got=$(sed 's/ [0-9].*//' "$tmp/out")
  [ "$status" = 0 ] && [ "$got" = "$expected" ] || fail "$(basename "$program"): status $status, output: $(cat "$tmp/out")"
done

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "libvelmo-verify: installed, found by CMake and pkg-config, exports namespace velmo only"
