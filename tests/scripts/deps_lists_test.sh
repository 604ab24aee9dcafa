#!/usr/bin/env bash
# scripts/deps' package sets hold what they promise: every package they name is one of Debian
# 12's own (apt-cache on this machine: a version from a bookworm suite of Debian's archive, not
# only from elsewhere), no package is named twice, and the run set (what scripts/run installs on
# a fresh machine) holds none of the packages only the tests need.
#   usage: tests/scripts/deps_lists_test.sh <scripts/deps>
set -uo pipefail
deps=${1:?scripts/deps}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! grep -q bookworm <<<"$(apt-cache madison apt 2>/dev/null)"; then
  echo "SKIP: apt-cache has no Debian 12 package lists here (run apt-get update)"
  exit 77
fi

mapfile -t run < <("$deps" --print run)
mapfile -t package < <("$deps" --print package)
mapfile -t test < <("$deps" --print test)
[[ ${#run[@]} -gt 0 && ${#package[@]} -gt 0 && ${#test[@]} -gt 0 ]] || fail "a set is empty: run ${#run[@]}, package ${#package[@]}, test ${#test[@]}"

# madison's lines: name | version | archive suite/component arch
known=$(apt-cache madison "${run[@]}" "${package[@]}" "${test[@]}" 2>/dev/null |
  grep -E "\| [^|]*debian[^|]* bookworm(-updates|-security)?/main " | awk '{print $1}' | sort -u)
for p in "${run[@]}" "${package[@]}" "${test[@]}"; do
  grep -qx -- "$p" <<<"$known" || fail "$p is not a Debian 12 package"
done

dupes=$(printf '%s\n' "${run[@]}" "${package[@]}" "${test[@]}" | sort | uniq -d)
[[ -z $dupes ]] || fail "named in more than one place: $dupes"

# What only the tests need, whichever set it is moved to by mistake.
test_only=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev   # the test and bench programs
  clang-14 libclang-rt-14-dev clang-format-19 clang-tidy-19  # fuzzing, sanitizers, house checks
  chromium nodejs npm                                     # the browser test and the npm peers
  git                                                     # the format check
  xvfb xauth trayer xdotool x11-apps x11-utils netpbm     # the tray tests' desktop
  python3-dbus python3-gi locales avahi-utils             # the tray's and text tests' tools
  tshark nftables openssh-server lintian qemu-user-static # later peers and checks
)
for p in "${test_only[@]}"; do
  for r in "${run[@]}"; do
    [[ $r == "$p" ]] && fail "the run set holds the test-only package $p"
  done
done

if [[ $failures -gt 0 ]]; then
  echo "$failures problems in scripts/deps' sets"
  exit 1
fi
echo "scripts/deps: run ${#run[@]}, package ${#package[@]}, test ${#test[@]} packages, all Debian 12's"
