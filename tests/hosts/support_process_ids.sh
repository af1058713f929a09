#!/usr/bin/env bash
# The host checks' support signals only processes that are still the check's own: a check's
# process ends, its id goes to another program's process (in a process id namespace of its own,
# where the next id can be set), and the check's end leaves that process running; a JACK server's
# end by a signal is told by that signal's name.
# Usage: support_process_ids.sh [build folder] (the build folder is not used). Exits 77 (skipped)
# where no process id namespace can be made.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ "${1:-}" != --inside ]; then
  unshare --user --map-root-user --pid --fork --mount-proc true 2>/dev/null ||
    { echo "skipped: no process id namespace can be made here"; exit 77; }
  # The script runs below a shell of the namespace's own (id 1), which takes the orphans.
  exec unshare --user --map-root-user --pid --fork --mount-proc bash -c 'bash "$1" --inside; status=$?; exit $status' _ "$0"
fi

source "$here/support.bash"
begin_host_check

# 1. An id of the check's that another program's process holds now.
sleep 0.2 &
end_at_exit $!
stale=$!
while [ -e "/proc/$stale" ]; do sleep 0.05; done
# The next process made gets stale - 1, its child (left behind by it) the stale id.
echo $((stale - 2)) >/proc/sys/kernel/ns_last_pid
bash -c 'sleep 60 >/dev/null 2>&1 & echo $! >"$1"' _ "$PRIVATE_HOME/other"
other=$(cat "$PRIVATE_HOME/other")
[ "$other" = "$stale" ] || fail "the other process got id $other, not the check's old $stale"
[ "$(awk '{print $4}' "/proc/$other/stat")" != "$$" ] || fail "the other process is this shell's child"
stop_processes
sleep 0.2
if [ -e "/proc/$other" ]; then
  echo "ok: the process that took an ended process's id was left alone"
  kill "$other"
else
  fail "the check's end signalled another program's process that had its old id"
fi

# 2. A child of the check's that has the old id again but another start time is not the one started.
sleep 0.2 &
own_process $!
stale=$!
while [ -e "/proc/$stale" ]; do sleep 0.05; done
echo $((stale - 1)) >/proc/sys/kernel/ns_last_pid
sleep 60 &
[ $! = "$stale" ] || fail "the new child got id $!, not $stale"
signal_own TERM "$stale"
sleep 0.2
[ -e "/proc/$stale" ] || fail "a later child with an ended child's id was signalled in its place"
echo "ok: a later child with an ended child's id is not taken for it"
kill "$stale"
wait "$stale" 2>/dev/null || true

# 3. The end of a JACK server told by its signal: by its exit status, or by JACK's own line.
jack_server_pids=(4242)
server_log[4242]="$PRIVATE_HOME/jackd.log"
echo "Jack main caught signal 15" >"$PRIVATE_HOME/jackd.log"
[ "$(server_end_reason 4242 0)" = "ended on SIGTERM, which it caught (exit status 0)" ] || fail "caught TERM: $(server_end_reason 4242 0)"
[ "$(server_end_reason 4242 137)" = "killed by SIGKILL (exit status 137)" ] || fail "KILL: $(server_end_reason 4242 137)"
: >"$PRIVATE_HOME/jackd.log"
[ "$(server_end_reason 4242 0)" = "ended with exit status 0, no signal named in its log" ] || fail "no signal: $(server_end_reason 4242 0)"
jack_server_pids=()
echo "ok: a JACK server's end names its signal"
