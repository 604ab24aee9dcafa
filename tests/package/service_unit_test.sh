#!/usr/bin/env bash
# The shipped systemd unit, checked by systemd's own reader: systemd-analyze verify prints
# nothing for it. The unit's program path is pointed at the built vantlow-service (verify
# checks that it is there); the manual page is not installed yet, so its check is left out.
# usage: tests/package/service_unit_test.sh <packaging/vantlow.service> <built vantlow-service>
# Exits 77 with the reason when systemd-analyze is missing.
set -uo pipefail
unit=${1:?usage: service_unit_test.sh <unit> <program>}
program=${2:?usage: service_unit_test.sh <unit> <program>}
command -v systemd-analyze >/dev/null || { echo "skipped: needs systemd-analyze (package systemd)"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s#^ExecStart=/usr/bin/vantlow-service#ExecStart=$program#" "$unit" >"$dir/vantlow.service"
grep -q "^ExecStart=$program\$" "$dir/vantlow.service" || { echo "the unit does not start /usr/bin/vantlow-service"; exit 1; }
out=$(systemd-analyze verify --man=no "$dir/vantlow.service" 2>&1)
if [[ -n $out ]]; then
  echo "systemd-analyze verify: $out"
  exit 1
fi
echo "systemd-analyze verify: the unit is clean"
