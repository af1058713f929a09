#!/usr/bin/env bash
# Real VST3 host, the quality switch as a user meets it: JACK's dummy driver at a period of 256
# frames, Ardour's GUI with TORVEL on a track and its editor open, the transport rolling, another
# JACK client (jack_rec) recording both master outputs, and seven clicks on LIVE and HQ 1.5 s apart.
# With a plug-in whose latency changes, these steps damaged Ardour 7.3's heap now and then, and it
# aborted; that came with its AVX-512 buffer routines (the checks run Ardour with them masked, see
# support/ardour.bash; the README has the figures), but users' Ardour may run with them, so TORVEL
# keeps HQ's latency in Ardour. In each run Ardour must keep running, the latency it publishes for
# the track must stay the same through every click, and the saved session must hold the quality
# last clicked (LIVE).
#
# Usage: ardour_vst3_latency_switch.sh <build folder>
# Environment: RUNS (Ardour started this many times, default 2). tools/ardour_vst3_latency_switch.sh
# has the variants (other periods, automation, the master bus, heap checks, gdb).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/support.bash"

build="${1:?usage: $0 <build folder>}"
runs="${RUNS:-2}"
bundle=$(find_artefact "$build" "VST3/TORVEL.vst3")
begin_host_check ardour ardour7-lua Xvfb openbox xdotool xwininfo jackd jack_lsp jack_rec python3
ardour_pid=""
recorder_pid=""
stop_all() {
  stop_master_recorder
  stop_ardour
  stop_processes
  rm -rf "$PRIVATE_HOME"
}
# An abort writes no core file of Ardour's heap here.
ulimit -c 0

start_display_with_window_manager
start_jack_server torvel-latency 256
pristine="$PRIVATE_HOME/pristine"
prepare_ardour_with_torvel "$bundle" "$pristine"
set_ardour_buffer_size 256
session="$PRIVATE_HOME/session"
log="$PRIVATE_HOME/ardour.log"

# Whether the saved quality $1 is LIVE (0).
is_live() { [ -n "$1" ] && awk -v q="$1" 'BEGIN { exit !(q + 0 == 0) }'; }

# Reads the latency of the port $1 once (JACK answers slowly on a busy machine: up to six tries),
# appends it to the file $2 and sets latest (empty when JACK never answered).
read_latency() {
  latest=""
  for _ in 1 2 3 4 5 6; do
    latest=$(port_capture_latency "$1" | head -n1)
    [ -z "$latest" ] || break
  done
  [ -z "$latest" ] || echo "$latest" >>"$2"
}

# One run; its findings go to miss.
one_run() {
  local run="$1" editor main x quality changes samples latest=""
  rm -rf "$session"
  cp -r "$pristine" "$session"
  start_ardour_in_group "$session/sess.ardour" "$log"
  editor=$(wait_for_visible_window "TORVEL \(by Vesk DSP\)" "$ardour_pid" 180) ||
    fail "run $run: Ardour did not open TORVEL's editor: $(tail -n 5 "$log")"
  main=$(wait_for_visible_window "sess - Ardour" "$ardour_pid" 120) || fail "run $run: Ardour's main window did not appear"
  sleep 3
  plugin_window_origin "$editor" || fail "run $run: no 1000 x 640 plug-in window inside Ardour's editor window"

  start_master_recorder
  [ "${recorder_links:-0}" -ge 2 ] ||
    fail "run $run: the recorder got $recorder_links of Ardour's master outputs: $(tail -n 2 "$PRIVATE_HOME/jack_rec.log")"
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
  sleep 0.5
  xdotool key space
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1 || true
  # The track's latency before the first click, during the clicks and after the last one.
  local port="ardour:track/audio_out 1" latencies="$PRIVATE_HOME/latencies"
  : >"$latencies"
  read_latency "$port" "$latencies"
  local before=$latest
  start_latency_sampler "$port" "$latencies"
  sleep 1

  # LIVE (109, 475) and HQ (144, 475) in turn, LIVE first and last.
  # The pointer leaves the place of the last run's last click first: a synced move to where the
  # pointer already is waits for a motion that never comes.
  xdotool mousemove 0 0 >/dev/null 2>&1 || true
  for ((i = 0; i < 7; i++)); do
    if ((i % 2 == 0)); then x=109; else x=144; fi
    xdotool mousemove --sync $((ex + x)) $((ey + 475)) click 1 >/dev/null 2>&1 || true
    sleep 1.5
    kill -0 "$ardour_pid" 2>/dev/null || break
  done
  sleep 2
  stop_latency_sampler
  read_latency "$port" "$latencies"
  stop_master_recorder
  changes=$(latency_changes "$latencies")
  samples=$(grep -c . "$latencies" || true)
  echo "run $run: the track's latency was read $samples times: $(sort -un "$latencies" | tr '\n' ' ')"

  if ! kill -0 "$ardour_pid" 2>/dev/null; then
    local rc=0
    wait "$ardour_pid" 2>/dev/null || rc=$?
    ardour_pid=""
    miss "run $run: Ardour ended during the switches (exit status $rc): $(grep -m1 -E 'malloc|free\(\)|corrupt|Segmentation|Abort' "$log" || tail -n 3 "$log")"
    return
  fi
  echo "ok: run $run: Ardour kept running through 7 switches"
  if [ -z "$before" ] || [ -z "$latest" ]; then
    miss "run $run: the track's latency was not read before and after the clicks ($samples readings)"
  elif [ "$changes" -eq 0 ]; then
    echo "ok: run $run: the latency Ardour publishes for the track stayed the same"
  else
    miss "run $run: the latency Ardour publishes for the track changed $changes times ($samples readings)"
  fi

  # Ctrl+S on the main window: the session holds the quality last clicked, so the clicks switched.
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
  sleep 0.5
  xdotool key ctrl+s
  for _ in $(seq 20); do
    quality=$(saved_ardour_quality "$session/sess.ardour" 2>/dev/null || true)
    is_live "$quality" && break
    sleep 0.5
  done
  if is_live "$quality"; then echo "ok: run $run: the saved session holds LIVE"; else miss "run $run: the saved session holds quality ${quality:-none}, not LIVE"; fi
  stop_ardour
}

for ((run = 1; run <= runs; run++)); do
  one_run "$run"
done
[ ${#missed[@]} -eq 0 ] || fail "${#missed[@]} checks failed: ${missed[*]}"
echo "ok: Ardour kept running and its latency steady through the switches in each of $runs runs"
