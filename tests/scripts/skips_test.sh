#!/usr/bin/env bash
# scripts/skips on a JUnit report as CTest writes it: a GoogleTest skip's message over two
# lines, a bare skip, a script's skip code, a case that ran; with --whole-program-must-run, a
# skipped case labelled e2e fails and is named, one of another label does not.
# usage: tests/scripts/skips_test.sh <scripts/skips>
set -uo pipefail
skips=${1:?usage: skips_test.sh <scripts/skips>}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/run.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="5" failures="1" disabled="0" skipped="3">
  <testcase name="Desk.Breaks" classname="Desk.Breaks" status="fail">
    <failure message="Failed"/>
    <system-out>[ RUN      ] Desk.Breaks
/src/tests/desk/y_test.cc:12: Failure
Expected equality of these values:
  a
[  FAILED  ] Desk.Breaks (3 ms)
</system-out>
  </testcase>
  <testcase name="Listen.PrintsEveryFrame" classname="Listen.PrintsEveryFrame" status="notrun">
    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>[ RUN      ] Listen.PrintsEveryFrame
/src/tests/e2e/listen_e2e_test.cc:41: Skipped
needs root to make a veth pair &amp;
a network namespace
[  SKIPPED ] Listen.PrintsEveryFrame (0 ms)
</system-out>
  </testcase>
  <testcase name="Desk.Bare" classname="Desk.Bare" status="notrun">
    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>/src/tests/desk/x_test.cc:9: Skipped

[  SKIPPED ] Desk.Bare (0 ms)
</system-out>
  </testcase>
  <testcase name="service_unit_test" classname="service_unit_test" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>looking for systemd-analyze
skipped: needs systemd-analyze (package systemd)
</system-out>
  </testcase>
  <testcase name="Desk.Runs" classname="Desk.Runs" status="run">
    <system-out>[       OK ] Desk.Runs (0 ms)</system-out>
  </testcase>
</testsuite>
XML
label() { echo "{\"name\": \"$1\", \"properties\": [{\"name\": \"LABELS\", \"value\": [\"$2\"]}]}"; }
echo "{\"tests\": [$(label Listen.PrintsEveryFrame e2e), $(label Desk.Bare unit), \
$(label service_unit_test e2e), $(label Desk.Runs unit), $(label Desk.Breaks unit)]}" >"$dir/tests.json"
sed '/Listen.PrintsEveryFrame/,/<\/testcase>/d; /service_unit_test/,/<\/testcase>/d; /Desk.Breaks/,/<\/testcase>/d' \
  "$dir/run.xml" >"$dir/unit.xml"

failures=0
expect() {  # expect <what> <status wanted> <text wanted> <command...>
  local out status
  out=$("${@:4}" 2>&1)
  status=$?
  if [[ $status -eq $2 && $out == *"$3"* ]]; then
    echo "ok    $1"
  else
    printf 'FAIL  %s\n  status %s (wanted %s), wanted to find: %s\n  in:\n%s\n' "$1" "$status" "$2" "$3" "$out"
    failures=$((failures + 1))
  fi
}
expect "counts the skipped cases, not those that ran" 0 "3 of 5 cases skipped, 2 of them whole-program" \
  "$skips" "$dir/run.xml" "$dir/tests.json"
expect "a message over two lines is one reason, with the case under it" 0 \
  $'needs root to make a veth pair & a network namespace\n      Listen.PrintsEveryFrame' \
  "$skips" "$dir/run.xml" "$dir/tests.json"
expect "a skip with no message says where it was" 0 "no reason given (/src/tests/desk/x_test.cc:9)" \
  "$skips" "$dir/run.xml" "$dir/tests.json"
expect "a script's skip is its last line" 0 "1 x skipped: needs systemd-analyze (package systemd)" \
  "$skips" "$dir/run.xml" "$dir/tests.json"
expect "a whole-program skip fails where they must run, named with its reason" 1 \
  "  service_unit_test: skipped: needs systemd-analyze (package systemd)" \
  "$skips" --whole-program-must-run "$dir/run.xml" "$dir/tests.json"
expect "a unit test's skip does not fail there" 0 "1 of 2 cases skipped, 0 of them whole-program" \
  "$skips" --whole-program-must-run "$dir/unit.xml" "$dir/tests.json"
expect "a failed case is named with its first failure" 0 \
  "CTest: FAILED Desk.Breaks: /src/tests/desk/y_test.cc:12: Expected equality of these values:" \
  "$skips" "$dir/run.xml" "$dir/tests.json"
expect "a report that is not there is an error" 2 "cannot read the run's report" \
  "$skips" "$dir/none.xml" "$dir/tests.json"

if [[ $failures -ne 0 ]]; then
  echo "skips test: $failures check(s) failed"
  exit 1
fi
echo "skips test: all checks passed"
