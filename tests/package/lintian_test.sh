#!/usr/bin/env bash
# Debian's lintian on a package: no error and no warning. (The package needs no override; a
# tag it must carry all the same would get one in /usr/share/lintian/overrides/vantlow, under a
# comment that says why.)
# usage: tests/package/lintian_test.sh <package.deb>
set -uo pipefail
deb=${1:?usage: lintian_test.sh <package.deb>}

# As root lintian warns on standard error that it runs as root; it only reads the package.
if ! out=$(lintian --fail-on error,warning --display-level '>=warning' "$deb" 2>&1); then
  echo "lintian: errors or warnings in $(basename "$deb"):"
  echo "$out" | sed 's/^/  /'
  exit 1
fi
echo "lintian: $(basename "$deb") is clean"
