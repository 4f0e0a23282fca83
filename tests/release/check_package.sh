#!/usr/bin/env bash
# The Debian packaging in debian/ agrees with the project: the changelog's
# version is the project version, and the library's package depends on the
# packages of the libraries it loads with dlopen (dpkg-shlibdeps sees only
# linked libraries), named by the sonames the loaders open. scripts/package
# builds the packages themselves and runs lintian; this check costs no build.
#   check_package.sh SOURCE_DIR VERSION
set -euo pipefail
src=$1 version=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

changelog_version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
[ "$changelog_version" = "$version" ] || fail "debian/changelog is at $changelog_version, the project at $version"

# The Depends field of the library's package (the loaders are in the
# library), comments and continuation lines joined.
depends=$(sed '/^#/d' "$src/debian/control" | awk '/^Package:/ {p = /^Package: libvelmo-verify0$/}
  p && /^Depends:/ {d = 1} d && /^[A-Z][A-Za-z-]*:/ && !/^Depends:/ {d = 0} p && d' |
  sed 's/^Depends://' | tr -d '\n' | tr -s ' ')
for pair in "libcurl.so.4 libcurl4" "libzip.so.4 libzip4" "libdeflate.so.0 libdeflate0"; do
  read -r soname package <<<"$pair"
  grep -rq "\"$soname\"" "$src/src" || fail "no loader in src/ opens $soname any more: update debian/control"
  grep -Eq "(^|,) *$package \(>= [0-9.]+\)" <<<"$depends" || fail "Depends lacks $package with a version: $depends"
done
grep -q 'debhelper-compat (= 13)' "$src/debian/control" || fail "debian/control does not build with debhelper-compat 13"

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "debian/: version $version; Depends:$depends"
