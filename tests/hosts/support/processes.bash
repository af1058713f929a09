# The processes a host check starts and ends (sourced through support.bash): a process is
# signalled only while it is still the check's own child.

# The processes this check started in the background, by id: the start time the kernel gave each
# (field 22 of /proc/<id>/stat), read just after the start. An id is given to another process once
# its process has ended (within minutes on a busy machine, where it may be another check's JACK
# server), so a process is signalled only while it is still this shell's child with that start
# time, checked right before each signal, and a process group only while its leader is.
declare -gA started_at=()
# Records the process $1, just started in the background by this shell ($!), as the check's own.
own_process() {
  read_process "$1" && [ "$proc_ppid" = "$$" ] && started_at[$1]=$proc_start
  return 0
}
# The same, and the process is ended with the others at the check's end (stop_processes).
end_at_exit() {
  own_process "$1"
  processes+=("$1")
}
# Sets proc_state, proc_ppid, proc_pgrp and proc_start of the process $1; false when there is none.
read_process() {
  local line
  local -a fields
  proc_state="" proc_ppid="" proc_pgrp="" proc_start=""
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
  # The fields after the command's name, which may hold spaces and parentheses.
  read -r -a fields <<<"${line##*) }"
  proc_state=${fields[0]} proc_ppid=${fields[1]} proc_pgrp=${fields[2]} proc_start=${fields[19]}
}
# Whether the process $1 is still one this shell started: its child, with the start time recorded
# when it started (a child recorded without one counts by its parent alone).
own_child() {
  [[ "$1" =~ ^[0-9]+$ ]] && read_process "$1" && [ "$proc_ppid" = "$$" ] &&
    { [ -z "${started_at[$1]:-}" ] || [ "${started_at[$1]}" = "$proc_start" ]; }
}
# Whether that child still runs (has not ended).
own_running() { own_child "$1" && [ "$proc_state" != Z ]; }
# Sends the signal $1 (TERM, KILL, ...) to the process $2 if it is still this shell's child.
signal_own() {
  own_child "$2" || return 0
  kill -s "$1" "$2" 2>/dev/null || true
}
# Sends the signal $1 to the process group led by $2 if that leader is still this shell's child
# (to the leader alone while it has not made its group yet).
signal_own_group() {
  own_child "$2" || return 0
  if [ "$proc_pgrp" = "$2" ]; then kill -s "$1" -- "-$2" 2>/dev/null || true; else kill -s "$1" "$2" 2>/dev/null || true; fi
}

# Ends the processes array: first everything but the JACK servers, then the JACK servers, each
# asked to end and given ten seconds before what is left is killed; only processes that are still
# this shell's children are signalled (own_child). A JACK server gives its place in JACK's registry
# of servers back only when it ends by itself, and one asked to end while its clients still run
# does not end in time: killed, it would keep its place, and the registry has only eight. A server
# of the check that has already ended was lost while the check ran: that is reported, naming the
# signal, with the end of its log, and sets lost_servers (the check then fails).
stop_processes() {
  local pid others=() servers=() status
  for pid in "${jack_server_pids[@]}"; do
    own_running "$pid" && continue
    status=0
    wait "$pid" 2>/dev/null || status=$?
    lost_servers+="\"${server_name[$pid]}\" "
    {
      echo "FAIL: the JACK server \"${server_name[$pid]}\" (process $pid) ended while the check ran: $(server_end_reason "$pid" "$status"); its log (kept): ${server_log[$pid]}"
      tail -n 20 "${server_log[$pid]}"
    } >&2
  done
  for pid in "${processes[@]}"; do
    if [[ " ${jack_server_pids[*]:-} " == *" $pid "* ]]; then servers+=("$pid"); else others+=("$pid"); fi
  done
  end_within_ten_seconds "${others[@]}"
  end_within_ten_seconds "${servers[@]}"
}
end_within_ten_seconds() {
  local pid left i comm
  for pid in "$@"; do
    # An id of the check's that another process holds now is left alone (and said).
    if ! own_child "$pid" && [ -n "$proc_ppid" ]; then
      comm=$(cat "/proc/$pid/comm" 2>/dev/null || true)
      echo "note: process id $pid, started by this check and ended, is now another process's ($comm, child of $proc_ppid): left alone"
    fi
    signal_own TERM "$pid"
  done
  for ((i = 0; i < 50; i++)); do
    left=0
    for pid in "$@"; do own_running "$pid" && left=1; done
    [ "$left" -eq 0 ] && break
    sleep 0.2
  done
  for pid in "$@"; do own_running "$pid" && signal_own KILL "$pid"; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}
