#!/usr/bin/env bash
# The Debian package on this machine, as a user meets it:
#   dpkg -i; the programs, the service's unit, desktop entry, icons and manual page in place;
#   no capability on any program, CAP_NET_RAW on the raw Ethernet helper for the group
#   vantlow-desk (getcap, its mode); `vantlow --version`, `--help` and `--interfaces` run from
#   /usr/bin by a normal user (vantlowtest, made when missing); that user opens raw Ethernet only
#   as a member of the group vantlow-desk (listen mode refuses before and as a member of the
#   status's group vantlow alone, works after), its process holding no capability either way;
#   dpkg -r and dpkg -P remove every file of the package and leave the user's data folder
#   exactly as it was. Users and groups that the test or the package made are removed at the end.
# usage: tests/package/package_test.sh <package.deb>
# Needs root (dpkg, setcap, runuser); exits 77 with the reason when it cannot run here.
set -uo pipefail
deb=${1:?usage: package_test.sh <package.deb>}
deb=$(readlink -f "$deb")
skip() { echo "package test skipped: $*"; exit 77; }

[[ $(id -u) -eq 0 ]] || skip "installing a package needs root"
[[ -f $deb ]] || { echo "package test: no file $deb" >&2; exit 1; }
if [[ $(dpkg-query -W -f='${Status}' vantlow 2>/dev/null) == *installed* ]]; then
  skip "vantlow is installed on this machine already; this test would remove it"
fi
[[ -e /usr/bin/vantlow ]] && skip "/usr/bin/vantlow exists and belongs to no package; this test would replace it"

# shellcheck source=tests/package/checks.sh
source "$(dirname "$0")/checks.sh"

# What was here before: the users and groups made below are removed again at the end.
made_here=()
for name in vantlowtest vantlow vantlow-desk; do
  getent group "$name" >/dev/null || made_here+=("group:$name")
  getent passwd "$name" >/dev/null || made_here+=("user:$name")
done
user=vantlowtest
id -u "$user" >/dev/null 2>&1 || useradd -m -s /bin/sh "$user" || { echo "cannot make user $user" >&2; exit 1; }
home=$(getent passwd "$user" | cut -d: -f6)
# The user's own environment, nothing of ours: the data and config folders are found from HOME.
as_user() { runuser -u "$user" -- env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u DISPLAY -u WAYLAND_DISPLAY "$@"; }

# A data folder the user already has: settings, a snapshot, a log.
data=$home/.local/share/Vantlow
rm -rf "$data"
as_user mkdir -p "$data/snapshots" "$data/logs"
as_user sh -c "echo '{\"mine\": true}' > '$data/config.json'; echo '[]' > '$data/snapshots/Verse.json'; echo line > '$data/logs/old.log'"
fingerprint() { (cd "$data" && find . -printf '%p %s %m %u %T@\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before=$(fingerprint)

installed_by_us=0
cleanup() {
  [[ $installed_by_us -eq 1 ]] && dpkg -P vantlow >/dev/null 2>&1
  gpasswd -d "$user" vantlow >/dev/null 2>&1
  gpasswd -d "$user" vantlow-desk >/dev/null 2>&1
  rm -rf "$data" "${scratch:-}"
  for made in "${made_here[@]}"; do
    [[ $made == user:* ]] && userdel -r "${made#user:}" >/dev/null 2>&1
  done
  for made in "${made_here[@]}"; do
    [[ $made == group:* ]] && getent group "${made#group:}" >/dev/null && groupdel "${made#group:}" >/dev/null 2>&1
  done
}
trap cleanup EXIT
scratch=$(mktemp -d)
chmod 755 "$scratch"

# Install.
out=$(dpkg -i "$deb" 2>&1)
status=$?
installed_by_us=1
echo "$out" | sed 's/^/  dpkg: /'
check "dpkg -i succeeds" same "$status" 0
check "postinst says who may use the desk" \
  contains "$out" "members of the group vantlow-desk may use the desk from the tray program (sudo usermod -aG vantlow-desk <user>"
version=$(dpkg-deb -f "$deb" Version)
files=$(dpkg -L vantlow)
for f in /usr/bin/vantlow /usr/bin/vantlow-service /usr/lib/systemd/system/vantlow.service \
  /usr/lib/vantlow/vantlow-rawsock /usr/share/applications/vantlow.desktop /usr/share/man/man1/vantlow.1.gz \
  /usr/share/man/man1/vantlow-service.1.gz /usr/share/doc/vantlow/copyright /usr/share/doc/vantlow/changelog.gz; do
  check "$f is installed by the package" contains "$files" "$f"
  check "$f exists" test -f "$f"
done

# The service: its own system user, a unit systemd finds clean, a program with no capability
# of its own (the unit grants them) and no GUI library.
check "postinst says how to enable the service" contains "$out" "systemctl enable --now vantlow"
check "postinst made the system user vantlow" test "$(getent passwd vantlow | cut -d: -f7)" != ""
check "postinst made the desk's group vantlow-desk" test "$(getent group vantlow-desk)" != ""
if command -v systemd-analyze >/dev/null; then
  check "systemd-analyze verify finds the unit clean" \
    same "$(systemd-analyze verify /usr/lib/systemd/system/vantlow.service 2>&1)" ""
  # The unit's hardening as systemd scores it (0 is best, 10 worst): no more than 2.0.
  exposure=$(systemd-analyze security --offline=true /usr/lib/systemd/system/vantlow.service 2>&1 |
    sed -n 's/.*Overall exposure level for vantlow.service: \([0-9.]*\).*/\1/p')
  echo "  systemd-analyze security: $exposure"
  check "systemd-analyze security scores the unit 2.0 or below" awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }'
fi
check "vantlow-service has no file capability" same "$(getcap /usr/bin/vantlow-service)" ""
check "vantlow-service links no Qt library" same "$(ldd /usr/bin/vantlow-service | grep -ci qt)" "0"

check "/usr/bin/vantlow holds no capability" same "$(getcap /usr/bin/vantlow)" ""
helper=/usr/lib/vantlow/vantlow-rawsock
check "the helper holds CAP_NET_RAW alone" same "$(getcap $helper)" "$helper cap_net_raw=ep"
check "the helper is root's and the group vantlow-desk's to run" same "$(stat -c '%a %U %G' $helper)" "750 root vantlow-desk"

# As a normal user.
check "vantlow --version as $user" same "$(as_user /usr/bin/vantlow --version)" "Vantlow $version"
help=$(as_user /usr/bin/vantlow --help)
check "vantlow --help names the user's settings file" contains "$help" "Settings: $home/.local/share/Vantlow/config.json"
for mode in "--selftest" "--interfaces" "--listen [interface]" "(no option)"; do
  check "vantlow --help names $mode" contains "$help" "  $mode "
done

# The kernel's own list of Ethernet interfaces is what --interfaces must print.
want_ifaces=""
for dev in /sys/class/net/*; do
  name=$(basename "$dev")
  [[ $name == en* || $name == eth* ]] || continue
  [[ $(cat "$dev/type") == 1 ]] || continue
  want_ifaces+="$name  $(cat "$dev/address")"$'\n'
done
got_ifaces=$(as_user /usr/bin/vantlow --interfaces)
check "vantlow --interfaces as $user exits 0" same "$?" 0
check "vantlow --interfaces lists the kernel's Ethernet interfaces" \
  same "$(sort <<<"$got_ifaces")" "$(sort <<<"${want_ifaces%$'\n'}")"

# Raw Ethernet for a normal user comes from the file's capability: listen mode opens a packet
# socket from /usr/bin, and the same program copied without the capability cannot.
iface=$(head -n 1 <<<"$want_ifaces" | cut -d' ' -f1)
if [[ -n $iface ]]; then
  listen() {  # listen <program>: what it prints in listen mode on $iface until it says it
    # listens or ends, at most 20 s (a cold start of a large program on a busy machine is slow)
    local folder out pid
    folder=$(mktemp -d -p "$scratch")
    chown "$user" "$folder"
    out="$folder/out"
    runuser -u "$user" -- env XDG_DATA_HOME="$folder" "$1" --listen "$iface" >"$out" 2>&1 &
    pid=$!
    for _ in $(seq 200); do
      grep -q "Listening on \|Cannot listen" "$out" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    # The program's effective capabilities, for the caller (this runs in a subshell).
    awk '/^CapEff:/ {print $2}' "/proc/$(pgrep -P "$pid" -n || echo "$pid")/status" >"$scratch/capeff" 2>/dev/null
    pkill -TERM -P "$pid" 2>/dev/null; kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    cat "$out"
  }
  join_how="is for members of the group vantlow-desk (an administrator runs: sudo usermod -aG vantlow-desk <user>"
  gpasswd -d "$user" vantlow >/dev/null 2>&1
  gpasswd -d "$user" vantlow-desk >/dev/null 2>&1
  check "outside the group vantlow-desk listen mode says how to join it" contains "$(listen /usr/bin/vantlow)" "$join_how"
  # The status's group is not the desk's.
  usermod -aG vantlow "$user"
  check "in the group vantlow alone listen mode still refuses" contains "$(listen /usr/bin/vantlow)" "$join_how"
  gpasswd -d "$user" vantlow >/dev/null 2>&1
  usermod -aG vantlow-desk "$user"
  check "in the group vantlow-desk listen mode opens $iface as $user" contains "$(listen /usr/bin/vantlow)" "Listening on $iface"
  check "the program's process holds no capability" same "$(cat "$scratch/capeff")" "0000000000000000"
  gpasswd -d "$user" vantlow-desk >/dev/null 2>&1
else
  echo "note  no Ethernet interface here: the listen check is left out"
fi

# Desktop entry, icons, manual page.
if command -v desktop-file-validate >/dev/null; then
  check "the desktop entry is valid" desktop-file-validate /usr/share/applications/vantlow.desktop
fi
entry=$(cat /usr/share/applications/vantlow.desktop)
check "the desktop entry's categories" contains "$entry" $'\nCategories=AudioVideo;Audio;Midi;\n'
check "the desktop entry's icon" contains "$entry" $'\nIcon=vantlow\n'
for size in 16 22 24 32 48 64 128 256; do
  icon=/usr/share/icons/hicolor/${size}x${size}/apps/vantlow.png
  check "icon ${size}x${size}" contains "$(file -b "$icon" 2>&1)" "PNG image data, $size x $size"
done
man=$(zcat /usr/share/man/man1/vantlow.1.gz)
check "the manual page names the program and its options" contains "$man" '.B \-\-interfaces'
check "the manual page carries the version" contains "$man" "Vantlow $version"
check "the service's manual page carries the version" \
  contains "$(zcat /usr/share/man/man1/vantlow-service.1.gz)" "Vantlow $version"
check "the changelog's first entry is this version" \
  same "$(zcat /usr/share/doc/vantlow/changelog.gz | head -n 1)" "vantlow ($version) stable; urgency=medium"
if command -v man >/dev/null && command -v groff >/dev/null; then
  for page in vantlow vantlow-service; do
    check "the manual page of $page renders without warnings" \
      same "$(MANWIDTH=80 man --warnings -l /usr/share/man/man1/$page.1.gz 2>&1 >/dev/null)" ""
  done
fi

# Where setcap is missing or fails, postinst still succeeds and says what to do.
dpkg-deb -e "$deb" "$scratch/control"
out=$(env PATH=/nonexistent /bin/sh "$scratch/control/postinst" configure 2>&1)
check "postinst without setcap succeeds" same "$?" 0
check "postinst without setcap says what to run" contains "$out" "Run as root: chgrp vantlow-desk $helper; chmod 0750 $helper; setcap cap_net_raw+ep $helper"

# Remove, then purge: nothing of the package is left, the user's data folder is as it was.
out=$(dpkg -r vantlow 2>&1)
check "dpkg -r succeeds" same "$?" 0
echo "$out" | sed 's/^/  dpkg: /'
for f in /usr/bin/vantlow /usr/bin/vantlow-service /usr/lib/systemd/system/vantlow.service \
  /usr/share/applications/vantlow.desktop /usr/share/man/man1/vantlow.1.gz /usr/share/man/man1/vantlow-service.1.gz \
  /usr/share/doc/vantlow/copyright /usr/share/icons/hicolor/48x48/apps/vantlow.png; do
  check "$f is gone" test ! -e "$f"
done
check "the data folder is untouched after dpkg -r" same "$(fingerprint)" "$before"
out=$(dpkg -P vantlow 2>&1)
check "dpkg -P succeeds" same "$?" 0
installed_by_us=0
check "the package is gone" same "$(dpkg-query -W -f='${Status}' vantlow 2>/dev/null)" ""
check "the data folder is untouched after dpkg -P" same "$(fingerprint)" "$before"

finish "package test"
