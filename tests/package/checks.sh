# The package tests' checks, sourced: each check prints "ok" or "FAIL" with what it checked, and
# `finish` ends the test with the count of those that failed.
#   check <what> <command...>    runs the command; a failure is counted, the test goes on
#   same <found> <expected>      equal texts, else both printed
#   same_lines <found> <expected>  the same, with a diff of the lines that differ
#   contains <text> <part>       <part> is in <text>, else both printed
#   finish <test's name>         exits 1 if any check failed, else 0
failures=0
check() {
  if "${@:2}"; then
    echo "ok    $1"
  else
    echo "FAIL  $1"
    failures=$((failures + 1))
  fi
}
same() { [[ $1 == "$2" ]] || { printf '  expected: %s\n  found:    %s\n' "$2" "$1"; return 1; }; }
same_lines() {
  [[ $1 == "$2" ]] || { diff <(echo "$2") <(echo "$1") | sed 's/^/  /'; return 1; }
}
contains() { [[ $1 == *"$2"* ]] || { printf '  expected to find: %s\n  in: %s\n' "$2" "$1"; return 1; }; }
finish() {
  if [[ $failures -ne 0 ]]; then
    echo "$1: $failures check(s) failed"
    exit 1
  fi
  echo "$1: all checks passed"
  exit 0
}
