#!/usr/bin/env bash
# Lets the kernel run arm64 programs through qemu's user mode (binfmt_misc), as a Pi would run
# them itself: a test that re-executes its own program (a death test, /proc/self/exe) needs
# it, since qemu's -L option and CMake's emulator cover only the first start.
# Registers qemu-user-static's entry (/usr/lib/binfmt.d/qemu-aarch64.conf) when it is not
# there yet; that needs root and a kernel that lets this machine mount binfmt_misc.
# Exits 0 when arm64 programs run directly, 1 with the reason on standard error when not.
set -uo pipefail
entry=/proc/sys/fs/binfmt_misc/qemu-aarch64
conf=/usr/lib/binfmt.d/qemu-aarch64.conf

if [[ ! -f $entry ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "binfmt_misc has no entry for arm64, and registering one needs root" >&2
    exit 1
  fi
  [[ -f $conf ]] || { echo "no $conf: qemu-user-static is not installed" >&2; exit 1; }
  if [[ ! -f /proc/sys/fs/binfmt_misc/register ]] &&
    ! mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
    echo "this machine does not let binfmt_misc be mounted" >&2
    exit 1
  fi
  if command -v systemd-binfmt >/dev/null 2>&1 && [[ -d /run/systemd/system ]]; then
    systemd-binfmt "$conf" 2>/dev/null
  else
    grep -v '^#' "$conf" >/proc/sys/fs/binfmt_misc/register 2>/dev/null
  fi
  [[ -f $entry ]] || { echo "the kernel refused the binfmt_misc entry for arm64" >&2; exit 1; }
fi
if [[ $(head -n 1 "$entry") != enabled ]]; then
  echo "binfmt_misc's entry for arm64 is disabled ($entry)" >&2
  exit 1
fi
exit 0
