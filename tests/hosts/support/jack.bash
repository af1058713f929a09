# JACK in the checks (sourced through support.bash): a /dev/shm of the check's own, the check's JACK
# server started, watched and ended, and the latencies JACK holds for a port.

# JACK (jackd2 1.9.21) keeps its registry of servers, its semaphores and shared memory, and a socket
# per client in /dev/shm, and names a client's socket by the client's name and the user alone, not
# by its server (a client unlinks any socket of that path before it binds its own). Two checks whose
# clients share a name ("ardour", jack_lsp's "lsp", jack_rec's "jackrec") and open at the same moment
# would take each other's socket ("Cannot open client"); and the registry has eight places for the
# whole machine. So each check runs in a mount namespace of its own with an empty /dev/shm: its JACK
# server, the host and every other client it starts see only the check's own sockets, semaphores
# and shared memory, and the check's registry holds only the check's own server. (JACK's lock on its
# registry is a System V semaphore, and X clients share images with the X server through System V
# segments: those stay the machine's, so that a display started outside the check still works.)
# Called at the top of every check (support.bash does), with the check's arguments: it runs the
# check's script again inside such a namespace, in the same process (unshare and mount exec it in
# turn), and exports TORVEL_SHM ("private" there). Where no namespace can be made (it takes root),
# the check runs on the machine's /dev/shm with TORVEL_SHM=shared; then checks running at the same
# time must give their servers names of their own (TORVEL_JACK_PREFIX) and at most two may run at
# once.
# TORVEL_SHM=shared, set before the check starts, keeps it on the machine's /dev/shm.
enter_private_shm() {
  [ -z "${TORVEL_SHM:-}" ] || return 0
  if unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private bash -c '
      if mount -t tmpfs -o mode=1777,nosuid,nodev torvel-shm /dev/shm; then export TORVEL_SHM=private; else export TORVEL_SHM=shared; fi
      exec bash "$@"' torvel-shm "$0" "$@"
  fi
  export TORVEL_SHM=shared
  echo "note: no mount namespace can be made here (it takes root): this check's JACK server and clients share the machine's /dev/shm"
}

# Starts JACK's dummy driver at 48 kHz and a period of $2 frames (1024 unless given; a period is
# set at the server's start, since a server shortened later by jack_bufsize behaves otherwise) as
# the server named $1 (exported as JACK_DEFAULT_SERVER for
# the host), and waits until a client can connect to it (up to JACK_START_SECONDS, 120 unless set:
# far above a start on a busy machine). The name is fixed per check: JACK keeps a few server slots,
# and only a slot of the same name is taken back from a server that did not end cleanly.
# TORVEL_JACK_PREFIX, when set, goes before the name, so that several copies of the checks can run
# at once on one machine where they share /dev/shm (see enter_private_shm). JACK locks its registry of servers itself while a server takes or gives
# back a place, so servers start at once. Appends the server to the processes array and to
# jack_server_pids (stop_processes fails the check, naming the signal, when it has ended before).
# Every start writes a log of its own that is kept after the check (server_logs). Fails when the
# server ends before it is ready, saying why where JACK said it: a server of that name already
# running, or JACK's registry of servers full (once it has stayed full).
start_jack_server() {
  export JACK_DEFAULT_SERVER="${TORVEL_JACK_PREFIX:-}$1"
  local log jackd_pid started=$SECONDS tried attempt=0
  command -v jack_wait >/dev/null || fail "jack_wait is not installed (scripts/setup.sh installs JACK's tools)"
  # A server of this name that already runs would take this check's clients.
  [ "$(jack_server_state "$JACK_DEFAULT_SERVER")" != running ] ||
    fail "a JACK server named \"$JACK_DEFAULT_SERVER\" already runs (another run of the checks? TORVEL_JACK_PREFIX gives this run names of its own)"
  keep_server_logs
  # JACK's registry of servers may be full for a while (other checks of this suite run their own
  # servers at the same time): the start is tried again, every two seconds, until a place frees
  # (up to JACK_PLACE_SECONDS, 240 unless set).
  while :; do
    attempt=$((attempt + 1))
    log="$server_logs/jackd-$JACK_DEFAULT_SERVER-$(date +%H%M%S)-$attempt.log"
    jackd -d dummy -r 48000 -p "${2:-1024}" >"$log" 2>&1 &
    jackd_pid=$!
    end_at_exit "$jackd_pid"
    tried=$SECONDS
    while own_running "$jackd_pid"; do
      if [ "$(jack_server_state "$JACK_DEFAULT_SERVER")" = running ]; then
        jack_server_pids+=("$jackd_pid")
        server_name[$jackd_pid]=$JACK_DEFAULT_SERVER
        server_log[$jackd_pid]=$log
        echo "JACK server \"$JACK_DEFAULT_SERVER\" (process $jackd_pid) runs; its log: $log"
        return 0
      fi
      [ $((SECONDS - tried)) -lt "${JACK_START_SECONDS:-120}" ] ||
        fail "the JACK server \"$JACK_DEFAULT_SERVER\" took no client within ${JACK_START_SECONDS:-120} s: $(tail -n 5 "$log")"
      sleep 0.2
    done
    wait "$jackd_pid" 2>/dev/null || true
    grep -q "Too many servers already active" "$log" ||
      fail "the JACK server \"$JACK_DEFAULT_SERVER\" ended at its start: $(grep -v -e '^Copyright' -e '^jackdmp' -e 'WARRANTY' -e 'free software' -e 'see the file COPYING' "$log" | tail -n 5)"
    [ $((SECONDS - started)) -lt "${JACK_PLACE_SECONDS:-240}" ] ||
      fail "JACK refused to start the server \"$JACK_DEFAULT_SERVER\" for want of a place: its registry of servers (eight places, in this check's /dev/shm: $TORVEL_SHM; a server killed keeps its place) stayed full for ${JACK_PLACE_SECONDS:-240} s. Places taken: $(jack_registry_places)"
    sleep 2
  done
}
declare -gA server_name=() server_log=()

# Sets server_logs: the folder that keeps the logs of the check's JACK servers after the check, one
# per start (TORVEL_HOST_LOGS, else torvel-host-logs in the temporary folder; a folder per run of a
# check in it).
keep_server_logs() {
  [ -z "${server_logs:-}" ] || return 0
  server_logs="${TORVEL_HOST_LOGS:-${TMPDIR:-/tmp}/torvel-host-logs}/$(basename "$0" .sh)-$(date +%Y%m%d-%H%M%S)-$$"
  mkdir -p "$server_logs" || fail "no folder for the JACK server logs at $server_logs"
}

# Why the JACK server $1 ended, from its exit status $2 and its log: JACK2's server ends only on a
# signal, by that signal (status 128 + its number) or after catching it ("Jack main caught signal").
server_end_reason() {
  local pid="$1" status="$2" caught
  if [ "$status" -gt 128 ]; then
    echo "killed by SIG$(kill -l $((status - 128))) (exit status $status)"
  elif caught=$(sed -nE 's/^Jack main caught signal ([0-9]+).*/\1/p' "${server_log[$pid]}" | tail -n1) && [ -n "$caught" ]; then
    echo "ended on SIG$(kill -l "$caught"), which it caught (exit status $status)"
  else
    echo "ended with exit status $status, no signal named in its log"
  fi
}

# "running" when a client can connect to the JACK server named $1, else "not running" (never
# starts one).
jack_server_state() {
  JACK_NO_START_SERVER=1 timeout 30 jack_wait -s "$1" -c 2>/dev/null | tail -n1 || true
}

# The places of JACK's registry of servers (shared memory, eight places): the name and process of
# each server holding one, and whether that process still runs. Read only.
jack_registry_places() {
  python3 - <<'PYTHON' 2>/dev/null || echo "(the registry could not be read)"
import os, re, struct
path = "/dev/shm/jack-shm-registry"
places = []
with open(path, "rb") as f:
    header = f.read(24)
    if header[:4] != b"KCAJ":
        raise SystemExit(1)
    for i in range(8):
        entry = f.read(264)
        pid = struct.unpack("<i", entry[:4])[0]
        if pid <= 0:
            continue
        name = entry[4:261].split(b"\0", 1)[0].decode("utf-8", "replace")
        user = ""
        parts = re.fullmatch(r"jack-(\d+):(.*):", name)
        if parts:
            user, name = "user %s, " % parts.group(1), parts.group(2)
        state = "running" if os.path.exists("/proc/%d" % pid) else "gone"
        places.append('"%s" (%sprocess %d, %s)' % (name, user, pid, state))
print(", ".join(places) if places else "none")
PYTHON
}

# The capture latency JACK holds for the port $1 (Ardour publishes a route's latency there); nothing
# when JACK does not answer within five seconds.
port_capture_latency() {
  timeout 5 jack_lsp -l "$1" 2>/dev/null | sed -nE 's/.*capture latency = \[ ([0-9]+) .*/\1/p' || true
}
# Appends that latency of the port $1 to the file $2 four times a second, from the background; sets
# sampler_pid.
start_latency_sampler() {
  local port="$1" file="$2"
  (while :; do
    port_capture_latency "$port" >>"$file"
    sleep 0.25
  done) &
  sampler_pid=$!
  own_process "$sampler_pid"
}
stop_latency_sampler() {
  signal_own TERM "$sampler_pid"
  wait "$sampler_pid" 2>/dev/null || true
}
# How often the latency written by start_latency_sampler into the file $1 changed.
latency_changes() { awk 'NR > 1 && $1 != previous { n++ } { previous = $1 } END { print n + 0 }' "$1"; }
