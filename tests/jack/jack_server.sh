#!/usr/bin/env bash
# A private JACK server with the dummy driver, for tests that need a MIDI system on a machine
# without an ALSA sequencer, and for scripts/run on a headless one.
#
#   jack_server.sh start <server name> <state folder> [period]
#                                                        starts it (stopping one left over
#                                                        from an earlier run) and returns
#                                                        once it accepts clients; period in
#                                                        frames at 48 kHz, default 256
#   jack_server.sh stop  <server name> <state folder>   stops the one started there
#
# The folder keeps jackd.pid and jackd.log. Clients reach the server with
# JACK_DEFAULT_SERVER=<server name>.
set -uo pipefail

action=${1:?start or stop}
name=${2:?server name}
dir=${3:?state folder}
period=${4:-256}
[[ $period =~ ^[0-9]+$ ]] || { echo "period must be a number of frames" >&2; exit 2; }
pidfile=$dir/jackd.pid
log=$dir/jackd.log

# Stops server process $1: a paused one (a test stops its server with SIGSTOP) is let go on
# first, as it would not act on SIGTERM before.
stop_pid() {
  local pid=$1
  if [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
    kill -CONT "$pid"
    kill "$pid"
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -9 "$pid"
      # A server that is still dying keeps its name: the next start would find it active.
      for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
    fi
  fi
}

stop_server() {
  [[ -f $pidfile ]] && stop_pid "$(cat "$pidfile")"
  rm -f "$pidfile"
}

# A server of this name that a test left behind, with its state folder gone (it crashed before
# it could stop it), would hold the name: the new one could not start.
stop_leftover() {
  local pid
  for pid in $(pgrep -x -f "jackd .*--name $name .*" 2>/dev/null); do stop_pid "$pid"; done
}

case $action in
  start)
    mkdir -p "$dir"
    # One start at a time on this machine: the clean-up below must not take the registry from
    # a server that another start has just launched.
    exec 9>"${TMPDIR:-/tmp}/vantlow-jack-server.lock"
    flock 9
    stop_server
    stop_leftover
    # JACK's shared registry holds few server names and keeps those of servers that died
    # without cleaning up; once full, no new server starts. With no server running at all,
    # what is left there is stale and can go.
    if ! pgrep -x jackd >/dev/null 2>&1 && ! pgrep -x jackdbus >/dev/null 2>&1; then
      rm -rf /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]* /dev/shm/jack_sem.* /dev/shm/jack_db-* 2>/dev/null
    fi
    # Period 256 at 48 kHz by default: MIDI moves every 5.3 ms, light enough for a loaded machine. A
    # client gets 5 s to answer before JACK drops it, as a busy machine can be slow to wake one.
    # All descriptors are redirected so whoever started us (CTest) is not held open.
    # Real-time where the system allows it, as a studio's JACK runs (and above Vantlow's own
    # real-time threads): a JACK that runs late on a loaded machine (an xrun) skips a client's
    # cycle, and the MIDI of that cycle never reaches it. Without the right, as before.
    modes=("--no-realtime")
    if [[ $(id -u) -eq 0 || $(ulimit -r) != 0 ]]; then
      modes=("--realtime --realtime-priority 70" "--no-realtime")
    fi
    for mode in "${modes[@]}"; do
      # shellcheck disable=SC2086 # the mode is two or three words
      JACK_NO_AUDIO_RESERVATION=1 setsid jackd $mode --name "$name" \
        --timeout 5000 -d dummy -r 48000 -p "$period" >"$log" 2>&1 </dev/null 9>&- &
      echo $! >"$pidfile"
      if jack_wait --server "$name" --wait --timeout 20 2>/dev/null | grep -q "available"; then
        echo "JACK server \"$name\" is up (pid $(cat "$pidfile"), ${mode%% *})."
        exit 0
      fi
      stop_server
    done
    echo "JACK server \"$name\" did not come up; its log:" >&2
    cat "$log" >&2
    stop_server
    exit 1
    ;;
  stop)
    stop_server
    echo "JACK server \"$name\" stopped."
    ;;
  *)
    echo "usage: $0 start|stop <server name> <state folder>" >&2
    exit 2
    ;;
esac
