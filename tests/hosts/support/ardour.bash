# Ardour (VST3) in the checks (sourced through support.bash): its settings and a session holding
# TORVEL, its GUI and Lua tool started and ended, its outputs recorded, its saved session read.

# Ardour 7.3 picks its buffer routines by what the processor can do. On a processor with AVX-512 it
# takes x86_avx512f_mix_buffers_no_gain, x86_avx512f_mix_buffers_with_gain and
# x86_avx512f_copy_vector, which write up to seven floats past the end of the buffer for some
# alignments. An export mixes 1024 samples into a 4096-byte block each cycle
# (PortExportChannel::read); when malloc has placed the two blocks at offsets 16 and 48 (or 48 and
# 16) of their lines, every cycle overwrites the size field of the next heap chunk and the export's
# teardown aborts ("double free or corruption", "munmap_chunk(): invalid pointer"). Whether that
# placement occurs depends on what was allocated before, so any loaded module changes the rate (about
# one export in five with TORVEL loaded, active or not). Every Ardour the checks start, the GUI and
# the Lua tool, runs with AVX-512 masked out of those routines: ARDOUR_FPU_FLAGS is ANDed with the
# flags Ardour found, and 127 clears AVX-512F (0x80) while keeping SSE, AVX and FMA. A value set
# in the environment is kept (255 lets Ardour use AVX-512 again, to see the fault).
export ARDOUR_FPU_FLAGS="${ARDOUR_FPU_FLAGS:-127}"

# Ardour with its GUI: the bundle in a VST3 folder of the private home (exported as VST3_PATH),
# scanned by Ardour's scanner; Ardour's settings (JACK as the engine, started at once, at 48 kHz
# and 1024 frames; that folder; no first-run notes); and a session in the folder $2 with one stereo
# track holding TORVEL, its editor window marked open so that Ardour opens it on load (the first
# instance's; TORVEL_PLACE=master: on the master bus; TORVEL_INSTANCES: how many instances).
prepare_ardour_with_torvel() {
  local bundle="$1" session="$2" made config
  find_ardour_vst3_scanner
  export VST3_PATH="$PRIVATE_HOME/vst3"
  mkdir -p "$VST3_PATH"
  cp -r "$bundle" "$VST3_PATH/"
  find "$VST3_PATH/TORVEL.vst3" -exec touch -d '-2 minutes' {} +
  LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" timeout 120 "$scanner" -f "$VST3_PATH/TORVEL.vst3" \
    >/dev/null 2>&1 || fail "the VST3 scanner failed"

  config="$HOME/.config/ardour7"
  mkdir -p "$config"
  touch "$config/.a7"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<instant>\n  <no-memory-warning/>\n</instant>\n' >"$config/instant.xml"
  cat >"$config/config" <<CONFIG
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="discover-plugins-on-start" value="1"/>
    <Option name="plugin-path-vst3" value="$VST3_PATH"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="JACK" driver="" device="" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="2" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
CONFIG

  # Ardour's Lua tool may fail on its way out after the session was saved and closed (seen with
  # several instances): DONE is what counts.
  made=$(cd "$PRIVATE_HOME" && SESS_DIR="$session" timeout 300 ardour7-lua \
    "$host_checks_dir/ardour_vst3_track.lua" 2>&1) || grep -q '^DONE' <<<"$made" ||
    fail "the Lua session failed: $made"
  grep -Eq '^ADDED[[:space:]]+TORVEL' <<<"$made" || fail "no TORVEL on the track: $made"
  python3 - "$session/sess.ardour" <<'SCRIPT'
import sys, xml.etree.ElementTree as ET
path = sys.argv[1]
tree = ET.parse(path)
root = tree.getroot()
import os
place = "Master" if os.environ.get("TORVEL_PLACE") == "master" else "track"
route = next(r for r in root.iter("Route") if r.get("name") == place)
plugin = next(p for p in route.iter("Processor") if p.get("name") == "TORVEL")
extra = root.find("Extra")
if extra is None:
    extra = ET.SubElement(root, "Extra")
ui = extra.find("UI")
if ui is None:
    ui = ET.SubElement(extra, "UI")
ET.SubElement(ui, "Window", {"name": "P-%s-%s" % (route.get("id"), plugin.get("id")), "visible": "1",
                             "x-off": "100", "y-off": "100", "x-size": "1000", "y-size": "674", "custom-ui": "1"})
tree.write(path, encoding="UTF-8", xml_declaration=True)
SCRIPT
  echo "ok: a session with TORVEL on a track, its editor marked open"
}

# Sets ardour_lib (Ardour's library folder) and scanner (its VST3 scanner there), or fails.
find_ardour_vst3_scanner() {
  ardour_lib=$(dirname "$(dpkg -L ardour 2>/dev/null | grep -E '/ardour-vst3-scanner$' | head -n1 || true)")
  scanner="$ardour_lib/ardour-vst3-scanner"
  [ -x "$scanner" ] || fail "Ardour's VST3 scanner is not installed (scripts/setup.sh installs ardour)"
}

# The start of an Ardour check with TORVEL's editor open: the tools it needs, the VST3 bundle built
# in the build folder $1, and a display, a JACK server named $2 and Ardour with TORVEL's editor
# (open_torvel_in_ardour, which sets the names the checks use).
begin_ardour_editor_check() {
  local build="$1" jack_name="$2" bundle
  bundle=$(find_artefact "$build" "VST3/TORVEL.vst3") || exit 1
  begin_host_check ardour ardour7-lua Xvfb openbox xdotool xwininfo jackd jack_lsp python3
  open_torvel_in_ardour "$bundle" "$jack_name"
}

# A display with its window manager, a JACK server of that name, and Ardour with a session of one
# track holding TORVEL (in $session), TORVEL's editor open (start_ardour_with_torvel_editor).
open_torvel_in_ardour() {
  local bundle="$1" jack_name="$2"
  start_display_with_window_manager
  start_jack_server "$jack_name"
  session="$PRIVATE_HOME/session"
  prepare_ardour_with_torvel "$bundle" "$session"
  start_ardour_with_torvel_editor "$session"
}

# Starts Ardour's GUI on the session folder $1 (made by prepare_ardour_with_torvel) and waits for
# its main window and TORVEL's editor window. Sets ardour_pid, editor_window, main_window, and ex ey:
# the absolute place of the plug-in's own window (the 1000 x 640 child of the editor window).
start_ardour_with_torvel_editor() {
  local session="$1"
  ARDOUR_TRY_AUTOSTART_ENGINE=1 ardour -n -a "$session/sess.ardour" >"$PRIVATE_HOME/ardour.log" 2>&1 &
  ardour_pid=$!
  end_at_exit "$ardour_pid"
  editor_window=$(wait_for_window "TORVEL \(by Vesk DSP\)" "$ardour_pid" 180) || fail "Ardour did not open TORVEL's editor: $(tail -n 20 "$PRIVATE_HOME/ardour.log")"
  main_window=$(wait_for_window "sess - Ardour" "$ardour_pid" 180) || fail "Ardour's main window did not appear"
  sleep 3
  echo "ok: Ardour shows TORVEL's editor"
  plugin_window_origin "$editor_window" || fail "no 1000 x 640 plug-in window inside Ardour's editor window"
}

# Starts Ardour's GUI on the session file $1 in a process group of its own (stop_ardour ends it), its
# output in the file $2, with the engine started at once; the words after them are the command that
# runs Ardour (default: ardour). Sets ardour_pid.
start_ardour_in_group() {
  local file="$1" log="$2"
  shift 2
  [ $# -gt 0 ] || set -- ardour
  (cd "$PRIVATE_HOME" && ARDOUR_TRY_AUTOSTART_ENGINE=1 exec setsid "$@" -n -a "$file") >"$log" 2>&1 &
  ardour_pid=$!
  own_process "$ardour_pid"
}

# Ends an Ardour started in a process group of its own (ardour_pid) and waits for it.
stop_ardour() {
  [ -n "${ardour_pid:-}" ] || return 0
  local i
  signal_own_group TERM "$ardour_pid"
  for ((i = 0; i < 50; i++)); do own_running "$ardour_pid" || break; sleep 0.1; done
  signal_own_group KILL "$ardour_pid"
  wait "$ardour_pid" 2>/dev/null || true
  ardour_pid=""
}

# Gives Ardour's settings (prepare_ardour_with_torvel) a buffer size of $1 frames.
set_ardour_buffer_size() {
  sed -i -E "s/buffer-size=\"[0-9]+\"/buffer-size=\"$1\"/" "$HOME/.config/ardour7/config"
}

# Another JACK client (jack_rec) records both of Ardour's master outputs (JACK names Ardour's client
# "ardour") into the private home; sets recorder_pid and, once it is linked or after 20 s,
# recorder_links (how many master outputs it records).
start_master_recorder() {
  jack_rec -f "$PRIVATE_HOME/recorded.wav" -d 600 "ardour:Master/audio_out 1" "ardour:Master/audio_out 2" \
    >"$PRIVATE_HOME/jack_rec.log" 2>&1 &
  recorder_pid=$!
  own_process "$recorder_pid"
  for _ in $(seq 200); do
    recorder_links=$(timeout 5 jack_lsp -c "ardour:Master/audio_out" 2>/dev/null | grep -c 'jackrec:' || true)
    [ "${recorder_links:-0}" -ge 2 ] && return 0
    sleep 0.1
  done
}
stop_master_recorder() {
  [ -n "${recorder_pid:-}" ] || return 0
  signal_own TERM "$recorder_pid"
  wait "$recorder_pid" 2>/dev/null || true
  recorder_pid=""
}

# The value the saved Ardour session $1 holds for TORVEL's parameter named $2.
saved_ardour_parameter() {
  python3 - "$1" "$2" <<'PYTHON'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
for c in root.iter("Controllable"):
    if c.get("name") == sys.argv[2]:
        print(c.get("value")); break
PYTHON
}

# The quality the saved Ardour session $1 holds for TORVEL's Latency parameter (0 LIVE, 1 HQ).
saved_ardour_quality() { saved_ardour_parameter "$1" Latency; }
