#!/usr/bin/env bash
# Developer tool (not a test; host_ardour_vst3_latency_switch is the check of the user's steps):
# Ardour's GUI on a virtual display with a window manager and JACK's dummy driver, a session whose
# track holds TORVEL with its editor open, and another JACK client (jack_rec) recording both of
# Ardour's master outputs. Clicks on LIVE and HQ in TORVEL's panel switch the quality while Ardour's
# engine runs. Each run says whether Ardour kept running, how often the latency Ardour publishes
# for the route changed, and whether the saved session holds the quality last clicked. TORVEL keeps
# HQ's latency in Ardour, so a run there sees no change; with a build that reports LIVE's latency to
# Ardour, these steps (TRANSPORT=roll, PERIOD=256) damaged Ardour 7.3's heap in some runs with its
# AVX-512 buffer routines and in none with them masked (support/ardour.bash masks them unless
# ARDOUR_FPU_FLAGS is set: 255 lets Ardour use AVX-512; the README has the figures).
#
# Usage: tests/hosts/tools/ardour_vst3_latency_switch.sh <build folder>
# Environment: RUNS (Ardour started this many times, default 1), SWITCHES (clicks per run, LIVE
# first; default 7, so that the run ends in LIVE), PERIOD (JACK's and Ardour's period in frames,
# default 1024; the abort shows most at 256), ARDOUR_MALLOC_CHECK=1 (Ardour runs with glibc's
# malloc checks, which abort at the first damaged heap block), RESULTS (a file for one line per run),
# and variants of the user's steps: RECORD_EARLY=1 (the recorder connects as soon as Ardour's master
# outputs exist, while the session is still loading), TRANSPORT=roll (the transport rolls through the
# switches), SWITCH_BY=automation (no clicks: the session holds automation of the Latency parameter
# in Play, switching every 1.5 s while the transport rolls), EDITOR=closed (with automation: TORVEL's
# editor is not opened), TORVEL_PLACE=master and TORVEL_INSTANCES=n (see support/ardour.bash); ARDOUR_GDB
# (a gdb command file: Ardour runs under gdb with it, its output in Ardour's log, KEEP_LOG=<folder>
# keeps that log of every run).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../support.bash"

build="${1:?usage: $0 <build folder>}"
runs="${RUNS:-1}"
switches="${SWITCHES:-7}"
results="${RESULTS:-/dev/null}"
bundle=$(find_artefact "$build" "VST3/TORVEL.vst3")
begin_host_check ardour ardour7-lua Xvfb openbox xdotool xwininfo jackd jack_lsp jack_connect jack_rec python3
ardour_pid=""
recorder_pid=""
stop_all() {
  stop_master_recorder
  stop_ardour
  stop_processes
  rm -rf "$PRIVATE_HOME"
}

start_display_with_window_manager
start_jack_server torvel-latency-tool "${PERIOD:-1024}"

pristine="$PRIVATE_HOME/pristine"
prepare_ardour_with_torvel "$bundle" "$pristine"
set_ardour_buffer_size "${PERIOD:-1024}"
session="$PRIVATE_HOME/session"
log="$PRIVATE_HOME/ardour.log"
switch_by="${SWITCH_BY:-click}"
if [ "$switch_by" = automation ]; then
  # The Latency parameter of every TORVEL: HQ and LIVE in turn every three beats (1.5 s at 120 bpm),
  # played back; with EDITOR=closed no editor window is marked open.
  python3 - "$pristine/sess.ardour" "$switches" "${EDITOR:-open}" <<'EOF2'
import sys, xml.etree.ElementTree as ET
path, switches, editor = sys.argv[1], int(sys.argv[2]), sys.argv[3]
tree = ET.parse(path)
root = tree.getroot()
for proc in root.iter("Processor"):
    if proc.get("type") != "vst3":
        continue
    latency = next(c for c in proc.iter("Controllable") if c.get("name") == "Latency")
    wanted = "parameter-" + latency.get("parameter")
    for alist in proc.iter("AutomationList"):
        if alist.get("automation-id") == wanted:
            alist.set("state", "Play")
            alist.set("interpolation-style", "Discrete")
            events = ET.SubElement(alist, "events")
            # Two beats of HQ first, then LIVE, HQ, ... ending in LIVE.
            lines = ["b0 1"] + ["b%d %d" % (1920 * (2 + 3 * i), (i + 1) % 2) for i in range(switches)]
            events.text = "\n".join(lines) + "\n"
if editor == "closed":
    ui = root.find("Extra/UI")
    for w in list(ui.findall("Window")) if ui is not None else []:
        if w.get("name", "").startswith("P-"):
            ui.remove(w)
tree.write(path, encoding="UTF-8", xml_declaration=True)
EOF2
fi

start_ardour() {
  rm -rf "$session"
  cp -r "$pristine" "$session"
  : >"$log"
  local -a checks=()
  if [ "${ARDOUR_MALLOC_CHECK:-0}" = 1 ]; then
    checks=(env MALLOC_CHECK_=3 GLIBC_TUNABLES=glibc.malloc.check=3
      LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libc_malloc_debug.so.0)
  fi
  local -a command=("${checks[@]}" ardour)
  if [ -n "${ARDOUR_GDB:-}" ]; then
    # Ardour's own program under gdb with the given command file, set up as its launcher does.
    command=("${checks[@]}" env GTK_PATH=/etc/ardour7:/usr/lib/ardour7 LD_LIBRARY_PATH=/usr/lib/ardour7
      ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH=/usr/lib/ardour7
      ARDOUR_SELF=ardour UBUNTU_MENUPROXY= VAMP_PATH=/usr/lib/ardour7/vamp gdb -q -batch -x "$ARDOUR_GDB" --args
      "$(sed -nE 's/^exec \$DEBUGGER ([^ ]+) .*/\1/p' "$(command -v ardour)")")
  fi
  start_ardour_in_group "$session/sess.ardour" "$log" "${command[@]}"
}

# A line on standard error with the seconds since the run started.
note() { echo "  [$((SECONDS - run_start)) s] $*" >&2; }

# One run: sets outcome to "<result> <detail>", result one of crash, exited, kept, noeditor,
# unlinked (the recorder did not get both master outputs), wrongquality (the saved session does not
# hold the quality last clicked).
one_run() {
  local editor="" main ex ey i x last="" _
  run_start=$SECONDS
  start_ardour
  if [ "${RECORD_EARLY:-0}" = 1 ]; then
    for _ in $(seq 600); do
      [ "$(timeout 5 jack_lsp 2>/dev/null | grep -c 'ardour:Master/audio_out')" -ge 2 ] && break
      sleep 0.05
    done
    start_master_recorder
    note "recorder started as the master outputs appeared"
  fi
  if [ "$switch_by" = automation ] && [ "${EDITOR:-open}" = closed ]; then
    main=$(wait_for_visible_window "sess - Ardour" "$ardour_pid" 180) || { outcome="noeditor no_main_window"; stop_master_recorder; stop_ardour; return; }
    note "main window $main, no editor"
    sleep 3
  else
    editor=$(wait_for_visible_window "TORVEL \(by Vesk DSP\)" "$ardour_pid" 180) || { outcome="noeditor $(tail -n 3 "$log" | tr '\n' ' ')"; stop_master_recorder; stop_ardour; return; }
    main=$(wait_for_visible_window "sess - Ardour" "$ardour_pid" 120) || true
    note "editor window $editor, main window ${main:-none}"
    sleep 3
    plugin_window_origin "$editor" || { outcome="noeditor no_plugin_window"; stop_master_recorder; stop_ardour; return; }
  fi

  [ -n "$recorder_pid" ] || start_master_recorder
  local connected
  connected=$(timeout 5 jack_lsp -c "ardour:Master/audio_out" 2>/dev/null | grep -c 'jackrec:' || true)
  note "recorder connected to $connected master outputs ($(timeout 5 jack_lsp 2>/dev/null | grep -c 'Master/audio_out') master ports)"
  if [ "${connected:-0}" -lt 2 ]; then
    outcome="unlinked recorder_links_$connected $(tail -n 2 "$PRIVATE_HOME/jack_rec.log" | tr '\n' ' ')"
    stop_master_recorder
    stop_ardour
    return
  fi
  sleep 1

  # The space key on the main window starts the transport.
  if [ "${TRANSPORT:-stopped}" = roll ] || [ "$switch_by" = automation ]; then
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    sleep 0.5
    xdotool key space
    note "transport started"
    [ -z "$editor" ] || xdotool windowactivate --sync "$editor" >/dev/null 2>&1 || true
  fi

  # What Ardour tells JACK of the route's latency, four times a second: the capture latency of the
  # route's first output holds TORVEL's latency, so each switch Ardour took shows as a change.
  local port="ardour:track/audio_out 1"
  [ "${TORVEL_PLACE:-track}" != master ] || port="ardour:Master/audio_out 1"
: >"$PRIVATE_HOME/latencies"
  start_latency_sampler "$port" "$PRIVATE_HOME/latencies"

  if [ "$switch_by" = automation ]; then
    # The automation switches every 1.5 s from the third second on; the last switch is to LIVE.
    last=$(( switches % 2 == 1 ? 0 : 1 ))
    for ((i = 0; i < switches + 2; i++)); do
      sleep 1.5
      kill -0 "$ardour_pid" 2>/dev/null || break
    done
  else
    # LIVE (109, 475) and HQ (144, 475) in turn, as a user clicks them.
    # The pointer leaves the place of the last run's last click first: a synced move to where the
    # pointer already is waits for a motion that never comes.
    xdotool mousemove 0 0 >/dev/null 2>&1 || true
    for ((i = 0; i < switches; i++)); do
      if ((i % 2 == 0)); then x=109; last=0; else x=144; last=1; fi
      xdotool mousemove --sync $((ex + x)) $((ey + 475)) click 1 >/dev/null 2>&1 || true
      note "clicked $([ $last = 0 ] && echo LIVE || echo HQ)"
      sleep 1.5
      kill -0 "$ardour_pid" 2>/dev/null || break
    done
  fi
  sleep 2
  stop_latency_sampler
  local changes
  changes=$(latency_changes "$PRIVATE_HOME/latencies")
  if ! kill -0 "$ardour_pid" 2>/dev/null; then
    local rc=0
    wait "$ardour_pid" 2>/dev/null || rc=$?
    ardour_pid=""
    local why
    why=$(grep -m1 -oE 'malloc[^)]*|free\(\)[^)]*|corrupt[^ ]*|double free[^ ]*|Segmentation fault|Aborted' "$log" | tr ' ' '_' || true)
    if [ $rc -gt 128 ]; then outcome="crash signal_$((rc - 128)) ${why:--} recorder_links_$connected latency_changes_$changes"; else outcome="exited rc_$rc ${why:--} recorder_links_$connected latency_changes_$changes"; fi
    stop_master_recorder
    return
  fi
  if [ "$switch_by" = automation ]; then
    outcome="kept automation_switches_$switches recorder_links_$connected latency_changes_$changes"
    stop_master_recorder
    stop_ardour
    return
  fi
  # Ctrl+S on the main window: the saved session holds the quality last clicked.
  local quality="-"
  if [ -n "$main" ]; then
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    sleep 0.5
    xdotool key ctrl+s
    sleep 2
    quality=$(saved_ardour_quality "$session/sess.ardour" || echo "-")
  fi
  if awk -v q="${quality:-x}" -v e="$last" 'BEGIN { exit !(q != "x" && q != "-" && q + 0 == e + 0) }'; then
    outcome="kept quality_${quality}_expected_$last recorder_links_$connected latency_changes_$changes"
  else
    outcome="wrongquality quality_${quality:-none}_expected_$last recorder_links_$connected latency_changes_$changes"
  fi
  stop_master_recorder
  stop_ardour
}

keep_log() {
  [ -n "${KEEP_LOG:-}" ] || return 0
  mkdir -p "$KEEP_LOG"
  cp "$log" "$KEEP_LOG/ardour-run$run.log" 2>/dev/null || true
}

declare -A count
for ((run = 1; run <= runs; run++)); do
  one_run
  keep_log
  echo "run $run $outcome"
  echo "run $run $outcome" >>"$results"
  result=${outcome%% *}
  count[$result]=$((${count[$result]:-0} + 1))
  if [ "$result" = crash ] || [ "$result" = exited ]; then
    echo "--- Ardour's last lines:"; tail -n 15 "$log"
  fi
done

echo "summary: $(for k in "${!count[@]}"; do printf '%s %s  ' "$k" "${count[$k]}"; done)"
[ "${count[crash]:-0}" -eq 0 ] && [ "${count[exited]:-0}" -eq 0 ] || fail "Ardour did not survive every latency switch"
[ "${count[noeditor]:-0}" -eq 0 ] || fail "Ardour did not open TORVEL's editor in every run"
[ "${count[wrongquality]:-0}" -eq 0 ] || fail "the saved session does not hold the quality last clicked in every run"
[ "${count[unlinked]:-0}" -eq 0 ] || fail "the recorder was not connected to both master outputs in every run"
echo "ok: Ardour kept running through $switches latency switches in each of $runs runs"
