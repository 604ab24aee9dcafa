#!/usr/bin/env bash
# `vantlow --selftest` of an arm64 build, under qemu's user mode, on a private arm64 JACK
# server: a JACK client and its server must be of one architecture, and installing
# jackd2:arm64 would replace the machine's own jackd2, so the server comes from jackd2's arm64
# package unpacked into the build folder (fetched with apt-get download the first time).
# Prints the self-test's report; exits 0 on ALL PASS.
# usage: tests/arm64/selftest.sh <arm64 build folder>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: selftest.sh <arm64 build folder>}" && pwd)
jack=$build/jackd2-arm64

if [[ ! -x $jack/usr/bin/jackd ]]; then
  # A private folder: root's apt, which cannot hand it to its user _apt, downloads itself.
  fetch=$(mktemp -d)
  if ! (cd "$fetch" && apt-get download -q jackd2:arm64 >/dev/null 2>&1); then
    echo "arm64 self-test: cannot download jackd2:arm64 (is arm64 added, scripts/deps --arch arm64?)" >&2
    rm -rf "$fetch"
    exit 1
  fi
  rm -rf "$jack"
  dpkg-deb -x "$fetch"/jackd2_*_arm64.deb "$jack"
  rm -rf "$fetch"
fi

# JACK keeps its registry and sockets in /dev/shm, where jack_server.sh clears what no running
# jackd holds; a jackd under qemu is not seen by that name, and an amd64 server would misread an
# arm64 one's registry. So where it can, the arm64 server gets a /dev/shm of its own.
if [[ -z ${VANTLOW_OWN_SHM:-} && $(id -u) -eq 0 ]] && unshare --mount true 2>/dev/null; then
  exec env VANTLOW_OWN_SHM=1 unshare --mount sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$0" "$@"' "$0" "$@"
fi

# jack_server.sh runs the jackd and jack_wait it finds first: these start the arm64 ones under
# qemu (binfmt_misc may not be there), and jackd loads its dummy driver from the unpacked folder.
wrappers=$jack/qemu-bin
mkdir -p "$wrappers"
for program in jackd jack_wait; do
  printf '#!/bin/sh\nexec qemu-aarch64-static "%s" "$@"\n' "$jack/usr/bin/$program" >"$wrappers/$program"
  chmod +x "$wrappers/$program"
done
export PATH=$wrappers:$PATH
export JACK_DRIVER_DIR=$jack/usr/lib/aarch64-linux-gnu/jack
name=vantlow-selftest-arm64
state=$(mktemp -d)
trap '"$root/tests/jack/jack_server.sh" stop "$name" "$state" >/dev/null; rm -rf "$state"' EXIT
"$root/tests/jack/jack_server.sh" start "$name" "$state" || exit 1
out=$(JACK_DEFAULT_SERVER=$name XDG_DATA_HOME=$state/data \
  timeout 300 qemu-aarch64-static "$build/vantlow" --selftest 2>&1)
status=$?
echo "$out"
[[ $status -eq 0 ]] && grep -qx "ALL PASS" <<<"$out"
