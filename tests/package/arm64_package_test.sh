#!/usr/bin/env bash
# The arm64 package beside the amd64 one, both from this tree:
#   its control says Architecture: arm64 and depends on the same packages as the amd64 one (as
#   dpkg-shlibdeps found them among the arm64 libraries); every ELF file in it is ARM aarch64;
#   it holds the same files, folders and links, with the same modes and owners; its programs,
#   unpacked and run under qemu, say the version the package has.
# usage: tests/package/arm64_package_test.sh <amd64.deb> <arm64.deb>
set -uo pipefail
amd64=${1:?usage: arm64_package_test.sh <amd64.deb> <arm64.deb>}
arm64=${2:?usage: arm64_package_test.sh <amd64.deb> <arm64.deb>}

# shellcheck source=tests/package/checks.sh
source "$(dirname "$0")/checks.sh"

check "the arm64 package says Architecture: arm64" same "$(dpkg-deb -f "$arm64" Architecture)" arm64
check "the amd64 package says Architecture: amd64" same "$(dpkg-deb -f "$amd64" Architecture)" amd64
check "both packages have one version" same "$(dpkg-deb -f "$arm64" Version)" "$(dpkg-deb -f "$amd64" Version)"
# The same packages; their version floors come from each architecture's own symbols (libgcc's
# helpers differ: arm64 code may call one that amd64 code has inline).
depends() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ //; s/ *([^)]*)//g'; }
check "the arm64 package depends on the packages the amd64 one does" same_lines "$(depends "$arm64")" \
  "$(depends "$amd64")"

# Mode, owner and path of every entry (and a link's target); sizes and times differ.
listing() { dpkg-deb --contents "$1" | awk '{ $3 = ""; $4 = ""; $5 = ""; print }'; }
check "both packages hold the same files, folders and links" same_lines "$(listing "$arm64")" "$(listing "$amd64")"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$arm64" "$scratch/root"
elves=0
while IFS= read -r -d '' f; do
  kind=$(file -b "$f")
  [[ $kind == ELF* ]] || continue
  elves=$((elves + 1))
  check "${f#"$scratch/root"} is ARM aarch64" same "$(grep -o 'ARM aarch64' <<<"$kind")" "ARM aarch64"
done < <(find "$scratch/root" -type f -print0)
check "the arm64 package holds its three programs" same "$elves" 3

# The stripped programs as installed, under qemu: the arm64 libraries come from multiarch.
version=$(dpkg-deb -f "$arm64" Version)
check "the arm64 vantlow --version under qemu" \
  same "$(qemu-aarch64-static "$scratch/root/usr/bin/vantlow" --version 2>&1)" "Vantlow $version"
check "the arm64 vantlow-service --help under qemu names its options" \
  same "$(qemu-aarch64-static "$scratch/root/usr/bin/vantlow-service" --help 2>&1 | head -n 1)" \
  "usage: vantlow-service [--data DIR] [--check-config [FILE]]"

finish "arm64 package test"
