#!/usr/bin/env bash
# Developer tool (not a test): the idle cost of TORVEL's VST3 module in Ardour. Ardour's GUI runs on
# a virtual display with JACK's dummy driver (48 kHz, 1024 frames), a session with two stereo tracks
# each holding TORVEL, the transport stopped. For each state (closed: editors never opened; open:
# both editors open, as Ardour opens them on load) it waits for Ardour to settle, then counts over
# the measuring time every thread's wake-ups (voluntary and forced context switches from
# /proc/<pid>/task/*/status) and the CPU time of the whole process. A third state, hidden, opens
# both editors and then closes their windows as a user would (Ardour hides them, keeping the
# editors alive).
#
# Prints "state <closed|open|hidden> cpu <percent of one core>" and one line per thread that woke at least
# once a second: "  <wake-ups per second> <thread name>".
#
# Usage: tools/ardour_idle_wakeups.sh <build folder> [states]   (states: "closed open" by default; also "hidden")
# Environment: TRACKS (instances, default 2), SETTLE (seconds before measuring, default 20),
# MEASURE (seconds measured, default 10), TORVEL_JACK_PREFIX (before the JACK server's name).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../support.bash"

build="${1:?usage: $0 <build folder> [states]}"
read -r -a states <<<"${2:-closed open}"
tracks="${TRACKS:-2}"
settle="${SETTLE:-20}"
measure="${MEASURE:-10}"

bundle=$(find_artefact "$build" "VST3/TORVEL.vst3") || exit 1
begin_host_check ardour ardour7-lua Xvfb openbox xdotool jackd python3
ardour_pid=""
stop_all() {
  stop_ardour
  stop_processes
  rm -rf "$PRIVATE_HOME"
}

start_display_with_window_manager
start_jack_server torvel-idle

# Ardour's settings and the scanned bundle (the one-track session it makes is not used).
prepare_ardour_with_torvel "$bundle" "$PRIVATE_HOME/unused" >/dev/null
pristine="$PRIVATE_HOME/pristine"
made=$(cd "$PRIVATE_HOME" && SESS_DIR="$pristine" TRACKS="$tracks" timeout 300 ardour7-lua "$here/ardour_idle_session.lua" 2>&1) ||
  fail "the Lua session failed: $made"
[ "$(grep -c '^ADDED' <<<"$made")" -eq "$tracks" ] || fail "not every track holds TORVEL: $made"

# Marks every TORVEL editor window of the session open (1) or closed (0).
mark_editors() {
  python3 - "$1/sess.ardour" "$2" <<'SCRIPT'
import sys, xml.etree.ElementTree as ET
path, visible = sys.argv[1], sys.argv[2]
tree = ET.parse(path)
root = tree.getroot()
extra = root.find("Extra")
if extra is None:
    extra = ET.SubElement(root, "Extra")
ui = extra.find("UI")
if ui is None:
    ui = ET.SubElement(extra, "UI")
for route in root.iter("Route"):
    for plugin in route.iter("Processor"):
        if plugin.get("name") == "TORVEL":
            ET.SubElement(ui, "Window", {"name": "P-%s-%s" % (route.get("id"), plugin.get("id")),
                                         "visible": visible, "x-off": "100", "y-off": "100",
                                         "x-size": "1000", "y-size": "674", "custom-ui": "1"})
tree.write(path, encoding="UTF-8", xml_declaration=True)
SCRIPT
}

# "<name> <switches>" for every thread of the process.
thread_switches() {
  local task name vol inv
  for task in /proc/"$1"/task/*; do
    name=$(cat "$task/comm" 2>/dev/null) || continue
    vol=$(sed -nE 's/^voluntary_ctxt_switches:[[:space:]]+([0-9]+)/\1/p' "$task/status" 2>/dev/null)
    inv=$(sed -nE 's/^nonvoluntary_ctxt_switches:[[:space:]]+([0-9]+)/\1/p' "$task/status" 2>/dev/null)
    [ -n "$vol" ] && echo "${task##*/} $((vol + inv)) ${name// /_}"
  done
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

for state in "${states[@]}"; do
  session="$PRIVATE_HOME/session-$state"
  rm -rf "$session"
  cp -r "$pristine" "$session"
  [ "$state" != closed ] && mark_editors "$session" 1
  (cd "$PRIVATE_HOME" && ARDOUR_TRY_AUTOSTART_ENGINE=1 exec setsid ardour -n -a "$session/sess.ardour") \
    >"$PRIVATE_HOME/ardour-$state.log" 2>&1 &
  ardour_pid=$!
  wait_for_window "sess - Ardour" "$ardour_pid" 180 >/dev/null || fail "Ardour's main window did not appear"
  if [ "$state" != closed ]; then
    for _ in $(seq 60); do
      [ "$(xdotool search --onlyvisible --name 'TORVEL \(by Vesk DSP\)' 2>/dev/null | wc -l)" -ge "$tracks" ] && break
      sleep 1
    done
  fi
  if [ "$state" = hidden ]; then
    sleep 5
    for window in $(xdotool search --onlyvisible --name 'TORVEL \(by Vesk DSP\)' 2>/dev/null); do
      ask_window_manager_to_close "$window"
      sleep 1
    done
    shown=$(xdotool search --onlyvisible --name 'TORVEL \(by Vesk DSP\)' 2>/dev/null | wc -l)
    [ "$shown" -eq 0 ] || echo "note: $shown editor windows still shown"
  fi
  sleep "$settle"
  # The process that runs Ardour's program (the launcher script execs it).
  pid=$ardour_pid
  before=$(thread_switches "$pid")
  ticks_before=$(cpu_ticks "$pid")
  sleep "$measure"
  after=$(thread_switches "$pid")
  ticks_after=$(cpu_ticks "$pid")
  hz=$(getconf CLK_TCK)
  echo "state $state cpu $(awk -v a="$ticks_after" -v b="$ticks_before" -v hz="$hz" -v s="$measure" 'BEGIN { printf "%.1f", (a - b) * 100 / hz / s }')"
  join <(sort <<<"$before") <(sort <<<"$after") | awk -v s="$measure" '
    { rate = ($4 - $2) / s; name = $3; if (rate >= 1) printf "  %7.1f %s (%s)\n", rate, name, $1 }' | sort -rn
  kill -0 "$ardour_pid" 2>/dev/null || echo "note: Ardour has exited"
  stop_ardour
done
