#!/usr/bin/env bash
# Developer tool (not a test): closes TORVEL's editor window in Ardour's GUI many times and counts
# how often Ardour ends with an X error or a crash.
#
# A session with one stereo track holding TORVEL is made and saved with the editor window open, so
# Ardour opens the editor again on every load. Each run then starts Ardour on a fresh copy of that
# session, waits for the editor window to be mapped, waits a while (under the run's conditions) and
# closes the editor window the way a user does; it records whether Ardour then left with an X error
# ("X Window System error", BadWindow, ...), crashed, or kept running.
#
# Conditions (cycled over the runs): d20 (close 20 s after the window appeared), d1, d5, play (the
# transport runs during the close), busy (three busy loops run beside Ardour), move (the editor
# window is moved and raised just before the close), storm (Ardour's main window moves to and fro
# without a pause through the close, 20 s after the editor appeared), first (the plug-in's settings
# are removed before the run, so the editor opens as on its first opening ever, its quick start in
# front asking for the keyboard; closed after 20 s). Ways to close (cycled too): altf4 (the window
# manager's key binding on the focused editor window), wmctrl (a close request through the window
# manager, as a task bar sends it), button (a click on the close button of the window's frame).
#
# Each run prints "run <n> <condition> <way> <result> ...": result xerror (with the request code),
# crash (with the signal), exited, kept (Ardour still runs; editor_closed or editor_open), then where
# the X input focus was just before the close (focus_host: a window of Ardour's; focus_plugin: the
# plug-in's window; focus_elsewhere). A summary of results per condition ends the output.
#
# Usage: tests/hosts/tools/ardour_close_editor_repro.sh <build folder> [runs]
# Environment: DISPLAY_NUMBER (default 91), JACK_NAME (default torvel-close), CONDITIONS and WAYS
# (space-separated subsets of the above), RESULTS (a file for one line per run), KEEP_LOGS (a folder
# that keeps Ardour's output and the window tree before the close of every run),
# XERROR_GDB=1 (Ardour runs under gdb, which prints the resource and the stack of every X error),
# XERROR_GDB_TRACE=1 with it (gdb also prints every walk of the plug-in framework up the window
# tree, with the window it starts from and the time), XERROR_GDB_SLOW=<seconds> with both (each
# step of such a walk takes that long: the race of a walk with a window manager is then lost).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../support.bash"

build="${1:?usage: $0 <build folder> [runs]}"
runs="${2:-12}"
display_number="${DISPLAY_NUMBER:-91}"
jack_name="${JACK_NAME:-torvel-close}"
read -r -a conditions <<<"${CONDITIONS:-d20 d1 d5 play busy move storm}"
read -r -a ways <<<"${WAYS:-altf4 wmctrl button}"
results="${RESULTS:-/dev/null}"

bundle=$(find_artefact "$build" "VST3/TORVEL.vst3") || exit 1
begin_host_check ardour ardour7-lua Xvfb openbox xdotool xwininfo xprop jackd python3
loads=()
stop_loads() {
  local pid
  for pid in "${loads[@]}"; do signal_own TERM "$pid"; done
  for pid in "${loads[@]}"; do wait "$pid" 2>/dev/null || true; done
  loads=()
}
stop_all() {
  stop_loads
  stop_ardour
  stop_processes
  rm -rf "$PRIVATE_HOME"
}

export DISPLAY=":$display_number"
Xvfb "$DISPLAY" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
end_at_exit $!
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start on $DISPLAY"
openbox >/dev/null 2>&1 &
end_at_exit $!
start_jack_server "$jack_name"

# The session: one stereo track with TORVEL, its editor window marked open.
pristine="$PRIVATE_HOME/pristine"
prepare_ardour_with_torvel "$bundle" "$pristine"

session="$PRIVATE_HOME/session"
log="$PRIVATE_HOME/ardour.log"
ardour_pid=""

start_ardour() {
  rm -rf "$session"
  cp -r "$pristine" "$session"
  : >"$log"
  if [ "${XERROR_GDB:-0}" = 1 ]; then
    # Every X error: the connection, the resource, the request and the stack that got it.
    cat >"$PRIVATE_HOME/gdb.cmd" <<'EOF'
set pagination off
set confirm off
handle SIGPIPE SIG32 SIG33 SIG34 SIG35 SIG36 SIGUSR1 SIGUSR2 nostop noprint pass
set breakpoint pending on
python import os, time
break _XError
commands
silent
printf "XERROR display=%p code=%d request=%d minor=%d resource=0x%x serial=%d\n", $rdi, *(unsigned char*)($rsi+1), *(unsigned char*)($rsi+10), *(unsigned short*)($rsi+8), *(unsigned int*)($rsi+4), *(unsigned short*)($rsi+2)
bt 25
continue
end
EOF
    if [ "${XERROR_GDB_TRACE:-0}" = 1 ]; then
      # The plug-in framework's walks up the window tree, with the windows they start from.
      cat >>"$PRIVATE_HOME/gdb.cmd" <<'EOF'
break juce::XWindowSystem::isParentWindowOf
commands
silent
python gdb.write("%.3f " % time.time())
printf "WALK parentof window=0x%lx child=0x%lx\n", $rsi, $rdx
python time.sleep(float(os.environ.get("XERROR_GDB_SLOW", "0")))
continue
end
break juce::XWindowSystem::isFocused
commands
silent
python gdb.write("%.3f " % time.time())
printf "WALK focused window=0x%lx\n", $rsi
continue
end
break juce::XWindowSystem::findTopLevelWindowOf
commands
silent
python gdb.write("%.3f " % time.time())
printf "WALK toplevel window=0x%lx\n", $rsi
continue
end
EOF
    fi
    echo run >>"$PRIVATE_HOME/gdb.cmd"
    # The environment Ardour's launcher sets, for the program itself under gdb.
    (cd "$PRIVATE_HOME" && export GTK_PATH=/etc/ardour7:/usr/lib/ardour7 LD_LIBRARY_PATH=/usr/lib/ardour7 \
      ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH=/usr/lib/ardour7 \
      VAMP_PATH=/usr/lib/ardour7/vamp ARDOUR_SELF=ardour UBUNTU_MENUPROXY="" ARDOUR_TRY_AUTOSTART_ENGINE=1 &&
      exec setsid gdb -batch -x "$PRIVATE_HOME/gdb.cmd" --args "$ardour_lib/ardour-7.3.0~ds0" -n -a "$session/sess.ardour") \
      >"$log" 2>&1 &
  else
    (cd "$PRIVATE_HOME" && ARDOUR_TRY_AUTOSTART_ENGINE=1 exec setsid ardour -n -a "$session/sess.ardour") >"$log" 2>&1 &
  fi
  ardour_pid=$!
  own_process "$ardour_pid"
}

close_editor() {
  local way="$1" window="$2"
  case "$way" in
    altf4)
      xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
      sleep 0.3
      xdotool key alt+F4
      ;;
    wmctrl)
      ask_window_manager_to_close "$window"
      ;;
    button)
      # The frame's close button: the top right corner of the frame, in its title bar.
      local info x y w extents top
      info=$(xwininfo -id "$window")
      x=$(sed -nE 's/.*Absolute upper-left X: *(-?[0-9]+).*/\1/p' <<<"$info")
      y=$(sed -nE 's/.*Absolute upper-left Y: *(-?[0-9]+).*/\1/p' <<<"$info")
      w=$(sed -nE 's/.*Width: *([0-9]+).*/\1/p' <<<"$info")
      extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -nE 's/.*= *([0-9]+), *([0-9]+), *([0-9]+), *([0-9]+).*/\3/p')
      top=${extents:-20}
      xdotool mousemove --sync $((x + w - 10)) $((y - top / 2)) click 1
      ;;
  esac
}

# One run: sets outcome to "<result> <detail>", result one of xerror, crash, exited, kept, noeditor.
one_run() {
  local condition="$1" way="$2" editor main delay=20 status
  if [ "$condition" = first ]; then
    # The plug-in's own settings go: its editor opens as on its first opening ever (with the quick
    # start in front, which takes the keyboard).
    find "$XDG_CONFIG_HOME" -mindepth 1 -maxdepth 1 ! -name ardour7 -exec rm -rf {} +
  fi
  start_ardour
  editor=$(wait_for_visible_window "TORVEL \(by Vesk DSP\)" "$ardour_pid" 120) || { stop_ardour; outcome="noeditor -"; return; }
  main=$(wait_for_visible_window "sess - Ardour" "$ardour_pid" 60) || true
  case "$condition" in
    d1) delay=1 ;;
    d5) delay=5 ;;
  esac
  case "$condition" in
    busy)
      for _ in 1 2 3; do
        yes >/dev/null &
        own_process $!
        loads+=($!)
      done
      ;;
  esac
  if [ "$condition" = play ] && [ -n "$main" ]; then
    sleep 3
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    sleep 0.3
    xdotool key space
    delay=17
  fi
  sleep "$delay"
  if [ "$condition" = move ]; then
    xdotool windowmove --sync "$editor" 300 200 >/dev/null 2>&1 || true
    sleep 0.3
    xdotool windowraise "$editor" >/dev/null 2>&1 || true
    xdotool windowmove "$editor" 120 140 >/dev/null 2>&1 || true
    sleep 0.2
  fi
  if [ "$condition" = storm ] && [ -n "$main" ]; then
    # Ardour's main window moves to and fro without a pause through the close: every client that
    # watches the root hears of each move while the editor window is taken down.
    (for _ in $(seq 400); do
      xdotool windowmove "$main" 0 0 >/dev/null 2>&1
      xdotool windowmove "$main" 8 6 >/dev/null 2>&1
    done) &
    own_process $!
    loads+=($!)
    sleep 0.5
  fi
  xwininfo -root -tree >"$PRIVATE_HOME/tree-before-close.txt" 2>&1 || true
  # Where the keyboard is just before the close: on a window of Ardour's editor window (its own,
  # "host"), on one of the plug-in's below it (another client's: the server gives each client its
  # own range of window ids), or elsewhere.
  local focus focused=elsewhere
  focus=$(xdotool getwindowfocus -f 2>/dev/null || echo 0)
  if [ "$focus" = "$editor" ]; then
    focused=host
  elif xwininfo -tree -id "$editor" 2>/dev/null | grep -qiE "^ +$(printf '0x%x' "$focus") "; then
    if [ $((focus & ~0x1fffff)) = $((editor & ~0x1fffff)) ]; then focused=host; else focused=plugin; fi
  fi
  echo "$(date +%s.%N | cut -c1-14) CLOSE $way" >"$PRIVATE_HOME/close-time.txt"
  close_editor "$way" "$editor"
  # Ardour either leaves within a few seconds of the close or keeps running.
  for _ in $(seq 80); do
    kill -0 "$ardour_pid" 2>/dev/null || break
    sleep 0.1
  done
  local gone=0
  kill -0 "$ardour_pid" 2>/dev/null || gone=1
  if [ $gone = 0 ] && xdotool search --onlyvisible --name "TORVEL \(by Vesk DSP\)" >/dev/null 2>&1; then
    status="open"
  else
    status="closed"
  fi
  if [ $gone = 0 ]; then
    # A last check that Ardour still answers: its main window is still there after a moment.
    sleep 2
    kill -0 "$ardour_pid" 2>/dev/null || gone=1
  fi
  stop_loads
  if grep -qE 'X Window System error|BadWindow|BadDrawable|BadMatch' "$log"; then
    outcome="xerror $(grep -m1 -oE 'request_code [0-9]+' "$log" | tr ' ' '_') focus_$focused"
  elif [ $gone = 1 ]; then
    wait "$ardour_pid" 2>/dev/null
    local rc=$?
    if [ $rc -gt 128 ]; then outcome="crash signal_$((rc - 128)) focus_$focused"; else outcome="exited rc_$rc focus_$focused"; fi
    ardour_pid=""
  else
    outcome="kept editor_$status focus_$focused"
  fi
  stop_ardour
}

# Ardour itself saves the session once with the editor open, as a user does with Ctrl+S.
start_ardour
editor=$(wait_for_visible_window "TORVEL \(by Vesk DSP\)" "$ardour_pid" 120) || fail "Ardour did not open TORVEL's editor: $(tail -n 20 "$log")"
main=$(wait_for_visible_window "sess - Ardour" "$ardour_pid" 60) || fail "Ardour's main window did not appear"
sleep 3
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
sleep 0.5
xdotool key ctrl+s
sleep 3
stop_ardour
grep -q 'visible="1"' "$session/sess.ardour" || fail "the saved session does not keep the editor window open"
rm -rf "$pristine"
mv "$session" "$pristine"
rm -f "$pristine"/*.pending "$pristine"/*.bak
echo "session saved by Ardour with TORVEL's editor open"

declare -A count
for ((i = 0; i < runs; i++)); do
  condition=${conditions[$((i % ${#conditions[@]}))]}
  way=${ways[$(((i / ${#conditions[@]}) % ${#ways[@]}))]}
  one_run "$condition" "$way"
  result=${outcome%% *}
  line="run $((i + 1)) $condition $way $outcome"
  echo "$line"
  echo "$line" >>"$results"
  if [ -n "${KEEP_LOGS:-}" ]; then
    mkdir -p "$KEEP_LOGS"
    cp "$log" "$KEEP_LOGS/run$((i + 1))-$condition-$way.log"
    cp "$PRIVATE_HOME/tree-before-close.txt" "$KEEP_LOGS/run$((i + 1))-$condition-$way.tree" 2>/dev/null || true
    cat "$PRIVATE_HOME/close-time.txt" >>"$KEEP_LOGS/run$((i + 1))-$condition-$way.tree" 2>/dev/null || true
  fi
  count["$condition $result"]=$((${count["$condition $result"]:-0} + 1))
done

echo "summary (condition result runs):"
for key in "${!count[@]}"; do echo "  $key ${count[$key]}"; done | sort
