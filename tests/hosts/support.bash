# Shared by the real-host checks (sourced, not a test of its own).

# The newest built artefact matching a pattern below the build folder, e.g. "VST3/TORVEL.vst3".
find_artefact() {
  local build="$1" pattern="$2" found="" newest=0 candidate stamp
  for candidate in "$build"/TORVEL_artefacts/*/"$pattern"; do
    [ -e "$candidate" ] || continue
    stamp=$(stat -c %Y "$candidate")
    if [ "$stamp" -gt "$newest" ]; then newest=$stamp; found=$candidate; fi
  done
  [ -n "$found" ] || { echo "FAIL: no $pattern below $build/TORVEL_artefacts" >&2; return 1; }
  echo "$found"
}

# A private home for the host (its caches and settings, and the plug-in's own settings file), so a
# check never reads or writes the user's. Removed on exit.
make_private_home() {
  PRIVATE_HOME=$(mktemp -d "${TMPDIR:-/tmp}/torvel-host.XXXXXX")
  trap 'rm -rf "$PRIVATE_HOME"' EXIT
  export HOME="$PRIVATE_HOME/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
}

fail() { echo "FAIL: $*" >&2; exit 1; }

# The start of every host check: the tools it needs (installed by scripts/setup.sh), a private
# home, an empty list of started processes and of missed checks, and the clean-up at exit
# (stop_all; a script that starts more than the processes list redefines it; a JACK server of the
# check that ended before the check ended it fails the check after the clean-up).
begin_host_check() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
  done
  make_private_home
  processes=()
  jack_server_pids=()
  lost_servers=""
  missed=()
  trap 'stop_all; [ -z "$lost_servers" ] || exit 1' EXIT
}
stop_all() {
  stop_processes
  rm -rf "$PRIVATE_HOME"
}
# A check that failed; the script goes on and fails at its end (see missed).
miss() {
  echo "FAIL: $*" >&2
  missed+=("$*")
}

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

# Sets ardour_lib (Ardour's library folder) and scanner (its VST3 scanner there), or fails.
find_ardour_vst3_scanner() {
  ardour_lib=$(dirname "$(dpkg -L ardour 2>/dev/null | grep -E '/ardour-vst3-scanner$' | head -n1 || true)")
  scanner="$ardour_lib/ardour-vst3-scanner"
  [ -x "$scanner" ] || fail "Ardour's VST3 scanner is not installed (scripts/setup.sh installs ardour)"
}

# Sets plugin_window (a number): TORVEL's 1000 x 640 window inside the host's editor window
# $editor_window; $1 names the host for the failure.
find_plugin_window() {
  plugin_window=$(xwininfo -tree -id "$editor_window" | sed -nE 's/^ +(0x[0-9a-f]+) .* 1000x640\+.*/\1/p' | head -n1)
  [ -n "$plugin_window" ] || fail "no 1000 x 640 plug-in window inside $1's editor window"
  plugin_window=$((plugin_window))
}

# The window holding the input focus ("none" when none).
input_focus() { xdotool getwindowfocus -f 2>/dev/null || echo none; }
# True when the input focus lies on the window $1 or inside it.
input_focus_within() {
  local focus
  focus=$(input_focus)
  [ "$focus" != none ] || return 1
  [ "$focus" -eq "$1" ] && return 0
  xwininfo -tree -id "$1" | grep -Eqi "^ +0x0*$(printf '%x' "$focus") "
}

# Fails unless the text holds the line pattern (an extended regular expression).
expect_line() {
  local text="$1" pattern="$2" what="$3"
  grep -Eq -- "$pattern" <<<"$text" || fail "$what (no line matching: $pattern)"
  echo "ok: $what"
}

# Builds the empty ALSA sequencer (empty_alsa_sequencer.c) into the private home and prints the
# library's path, for LD_PRELOAD of a host that refuses to start without a sequencer device
# (qtractor, in containers and on CI machines without /dev/snd/seq).
build_empty_alsa_sequencer() {
  local out="$PRIVATE_HOME/libempty_alsa_sequencer.so"
  cc -shared -fPIC -O2 -Wall -o "$out" "$(dirname "${BASH_SOURCE[0]}")/empty_alsa_sequencer.c" || return 1
  echo "$out"
}

# Starts JACK's dummy driver at 48 kHz and a period of $2 frames (1024 unless given; a period is
# set at the server's start, since a server shortened later by jack_bufsize behaves otherwise) as
# the server named $1 (exported as JACK_DEFAULT_SERVER for
# the host), and waits until a client can connect to it (up to JACK_START_SECONDS, 120 unless set:
# far above a start on a busy machine). The name is fixed per check: JACK keeps a few server slots,
# and only a slot of the same name is taken back from a server that did not end cleanly.
# TORVEL_JACK_PREFIX, when set, goes before the name, so that several copies of the checks can run
# at once on one machine. JACK locks its registry of servers itself while a server takes or gives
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
      fail "JACK refused to start the server \"$JACK_DEFAULT_SERVER\" for want of a place: its registry of servers (eight places, shared by every user of this machine, and a server killed keeps its place) stayed full for ${JACK_PLACE_SECONDS:-240} s. Places taken: $(jack_registry_places)"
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
    "$(dirname "${BASH_SOURCE[0]}")/ardour_vst3_track.lua" 2>&1) || grep -q '^DONE' <<<"$made" ||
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

# Sets ex ey: the absolute place of the plug-in's own window, the 1000 x 640 child of the host's
# editor window $1; returns 1 when there is none.
# A window's upper-left corner on the screen: "x y".
origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}'; }

# The start of the qtractor checks with TORVEL's editor: the tools, a private home, the CLAP module
# of the build folder $1 in the home's CLAP folder, a display of its own with a window manager, the
# JACK server named $2, qtractor with TORVEL on its master bus (up in JACK) and TORVEL's editor open
# (sets main_window and what open_torvel_in_qtractor sets).
begin_qtractor_editor_check() {
  local build="$1" jack_name="$2" module sequencer
  module=$(find_artefact "$build" "CLAP/TORVEL.clap") || exit 1
  begin_host_check qtractor Xvfb openbox xdotool xwininfo jackd jack_lsp cc python3
  sequencer=$(build_empty_alsa_sequencer) || fail "the empty ALSA sequencer did not build"
  mkdir -p "$HOME/.clap"
  cp "$module" "$HOME/.clap/TORVEL.clap"
  start_display_with_window_manager
  start_jack_server "$jack_name"
  start_qtractor_with_torvel_on_master "$sequencer"
  main_window=$(wait_for_window "torvel\\.qtr" "$qtractor_pid") || fail "qtractor's main window did not appear"
  for _ in $(seq 120); do jack_lsp 2>/dev/null | grep -q '^Qtractor:Master/out_1$' && break; sleep 0.5; done
  sleep 1
  open_torvel_in_qtractor
}

# Has qtractor save its session (it saves on SIGUSR1) and waits until the file is written whole
# (up to 30 s); fails when it is not.
save_qtractor_session() {
  local before
  before=$(stat -c %Y.%s "$session")
  sleep 1.1 # a save now changes the file's time
  signal_own USR1 "$qtractor_pid"
  for _ in $(seq 150); do
    [ "$(stat -c %Y.%s "$session")" != "$before" ] && grep -q '</session>' "$session" && break
    sleep 0.2
  done
  sleep 0.5
  grep -q '</session>' "$session" || fail "qtractor did not save its session"
}

# Opens TORVEL's editor in qtractor as a user does: the mixer (F9), a double click on TORVEL in the
# master output strip; sets mixer, editor_window, and ex, ey (plugin_window_origin).
open_torvel_in_qtractor() {
  local mx my
  xdotool windowactivate --sync "$main_window" >/dev/null 2>&1 || true
  xdotool key F9
  mixer=$(wait_for_window "^Mixer" "$qtractor_pid") || fail "qtractor's mixer did not open"
  sleep 1
  read -r mx my < <(origin "$mixer")
  xdotool mousemove --sync $((mx + 515)) $((my + 45)) click --repeat 2 --delay 80 1
  editor_window=$(wait_for_window "TORVEL - Master Out" "$qtractor_pid") || fail "a double click on TORVEL did not open its editor"
  sleep 2
  plugin_window_origin "$editor_window" || fail "no 1000 x 640 plug-in window inside qtractor's editor window"
}

# Checks the preset the Save Preset plate saved under that name: the tag "warm" and the
# description "Typed in turn" typed into their fields (miss when not; Escape closes a plate left open).
expect_plate_preset() {
  local name="$1" preset
  preset=$(find "$HOME" -name "$name.torvel" -print -quit)
  if [ -z "$preset" ]; then
    miss "no preset \"$name\" was saved (presets: $(find "$HOME" -name '*.torvel' | tr '\n' ' '))"
    xdotool key Escape
    return
  fi
  echo "ok: the name typed names the preset \"$name\""
  grep -q 'presetTags="warm"' "$preset" && echo "ok: the tag reached the tag field" || miss "the saved preset holds no tag \"warm\""
  grep -q 'presetDescription="Typed in turn"' "$preset" && echo "ok: the description reached its field" ||
    miss "the saved preset holds no description \"Typed in turn\""
}

plugin_window_origin() {
  read -r ex ey < <(xwininfo -tree -id "$1" | sed -nE 's/.* 1000x640\+[-0-9]+\+[-0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+)$/\1 \2/p' | head -n1)
  [ -n "${ex:-}" ]
}

# Runs the command (the words after $1) every 0.2 s until it succeeds, up to $1 seconds; false when
# it never does.
wait_until() {
  local seconds="$1" started=$SECONDS
  shift
  until "$@"; do
    [ $((SECONDS - started)) -lt "$seconds" ] || return 1
    sleep 0.2
  done
}

# Reads the screen's rectangle X Y W H (every second pixel of every second row; the display's 24-bit
# colours, four bytes a pixel) and prints four numbers: how many distinct colours it shows, and how
# many of a thousand of its pixels are light (red, green and blue adding up to more than 600), dark
# (adding up to less than 150) and warm (red above blue by more than 80).
screen_area() {
  "$screen_python" - "$@" <<'PYTHON'
import ctypes, sys
class XImage(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in ("width", "height", "xoffset", "format")] + [("data", ctypes.c_void_p)] + \
               [(name, ctypes.c_int) for name in ("byte_order", "bitmap_unit", "bitmap_bit_order", "bitmap_pad", "depth",
                                                  "bytes_per_line", "bits_per_pixel")]
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.POINTER(XImage)
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        ctypes.c_ulong, ctypes.c_int]
d = x.XOpenDisplay(None)
left, top, width, height = map(int, sys.argv[1:5])
image = x.XGetImage(d, x.XDefaultRootWindow(d), left, top, width, height, 0xFFFFFFFF, 2).contents
if image.bits_per_pixel != 32:
    sys.exit("the display does not keep four bytes a pixel")
words = memoryview(ctypes.string_at(image.data, image.bytes_per_line * height)).cast("I")
pixels = [p for r in range(0, height, 2) for p in words[r * image.bytes_per_line // 4:][:width:2]]
sums = [((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) for p in pixels]
warm = sum(((p >> 16) & 255) > (p & 255) + 80 for p in pixels)
print(len(set(pixels)), *(n * 1000 // max(1, len(pixels)) for n in (sum(v > 600 for v in sums), sum(v < 150 for v in sums), warm)))
PYTHON
}
# The checks read the screen often: the interpreter is looked up once (a version manager's python3
# wrapper costs most of a second each time).
screen_python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null || echo python3)
# How many distinct colours the screen shows in the rectangle X Y W H.
distinct_colours() { screen_area "$@" | cut -d' ' -f1; }
# How many of a thousand pixels of the rectangle X Y W H are light, dark, warm.
light_share() { screen_area "$@" | cut -d' ' -f2; }
dark_share() { screen_area "$@" | cut -d' ' -f3; }
warm_share() { screen_area "$@" | cut -d' ' -f4; }

# How many menu windows are on screen (the framework names its menu windows "menu").
# How many shown windows have a name that matches (xdotool exits with 1 when it finds none).
visible_windows() { { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; } | wc -l; }
menus_shown() { visible_windows '^menu$'; }

# Waits until the count of menu windows on screen satisfies the test $1 (e.g. "-ge 1"), up to $2
# seconds; false when it never does.
wait_for_menus() {
  local test="$1" seconds="$2" started=$SECONDS
  until [ "$(menus_shown)" $test ]; do
    [ $((SECONDS - started)) -lt "$seconds" ] || return 1
    sleep 0.1
  done
}

# Opens a menu five times ($2: the command that opens it, with the pointer where the check put it),
# each time dismissed with Escape. A menu counts when it appears within MENU_OPEN_SECONDS (30 unless
# set: far above a slow opening on a busy machine) and is still on screen a second later (a menu
# taken down again at once goes within 0.3 s). Prints the count; below five it calls the check's
# miss.
menu_rounds() {
  local what="$1" open="$2" opened=0 round
  for round in 1 2 3 4 5; do
    eval "$open"
    if ! wait_for_menus "-ge 1" "${MENU_OPEN_SECONDS:-30}"; then
      echo "$what: round $round: no menu within ${MENU_OPEN_SECONDS:-30} s"
    else
      sleep 1
      if [ "$(menus_shown)" -ge 1 ]; then opened=$((opened + 1)); else echo "$what: round $round: the menu went again at once"; fi
    fi
    xdotool key Escape
    wait_for_menus "-eq 0" 10 || { xdotool key Escape; wait_for_menus "-eq 0" 10 || true; }
    sleep 0.3 # a user's pace between two openings
  done
  echo "$what: opened $opened of 5"
  if [ "$opened" -eq 5 ]; then echo "ok: $what opens every time"; else miss "$what opened $opened of 5 times"; fi
}

# Starts Ardour's GUI on the session folder $1 (made by prepare_ardour_with_torvel) and waits for
# its main window and TORVEL's editor window. Sets ardour_pid, editor_window, main_window, and ex ey:
# the absolute place of the plug-in's own window (the 1000 x 640 child of the editor window).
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

# The start of an Ardour check with TORVEL's editor open: the tools it needs, the VST3 bundle built
# in the build folder $1, and a display, a JACK server named $2 and Ardour with TORVEL's editor
# (open_torvel_in_ardour, which sets the names the checks use).
begin_ardour_editor_check() {
  local build="$1" jack_name="$2" bundle
  bundle=$(find_artefact "$build" "VST3/TORVEL.vst3") || exit 1
  begin_host_check ardour ardour7-lua Xvfb openbox xdotool xwininfo jackd jack_lsp python3
  open_torvel_in_ardour "$bundle" "$jack_name"
}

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

# qtractor with its GUI on a session whose master output bus holds TORVEL (from ~/.clap) and
# monitors its input, so that audio runs through TORVEL with or without tracks; its settings: no
# autosave, no backups, no questions on removal, plug-ins never deactivated. $1 is the empty ALSA
# sequencer to preload. Sets session (the session file) and qtractor_pid.
start_qtractor_with_torvel_on_master() {
  local sequencer="$1"
  mkdir -p "$XDG_CONFIG_HOME/rncbc.org" "$PRIVATE_HOME/session"
  cat >"$XDG_CONFIG_HOME/rncbc.org/Qtractor.conf" <<'CONF'
[AutoSave]
Enabled=false

[Default]
AutoDeactivate=false
SessionBackup=false

[Options]
Display\ConfirmRemove=false
Display\ConfirmArchive=false
CONF
  session="$PRIVATE_HOME/session/torvel.qtr"
  cat >"$session" <<SESSION
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE qtractorSession>
<session version="0.9.31" name="torvel">
 <properties>
  <directory>$PRIVATE_HOME/session</directory>
  <sample-rate>48000</sample-rate>
 </properties>
 <devices>
  <audio-engine>
   <audio-bus name="Master" mode="duplex">
    <monitor>1</monitor>
    <channels>2</channels>
    <auto-connect>0</auto-connect>
    <output-plugins>
     <plugin type="CLAP">
      <filename>$HOME/.clap/TORVEL.clap</filename>
      <index>0</index>
      <label>TORVEL</label>
      <activated>1</activated>
     </plugin>
    </output-plugins>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks/>
</session>
SESSION
  LD_PRELOAD="$sequencer" qtractor "$session" >"$PRIVATE_HOME/qtractor.log" 2>&1 &
  qtractor_pid=$!
  end_at_exit "$qtractor_pid"
}

# Prints the id of the first window whose name matches $1 (xdotool's pattern), waiting up to $3
# seconds (default 120) while the host process $2 runs; fails when none appears.
# Asks the window manager to close the window (what its close key and wmctrl -c send), without a
# click: the application decides what closing means (Ardour hides a plug-in's window).
ask_window_manager_to_close() {
  python3 - "$1" <<'PYTHON'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
class Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
d = x.XOpenDisplay(None)
event = Event(type=33, window=int(sys.argv[1], 0), format=32)
event.message_type = x.XInternAtom(d, b"_NET_CLOSE_WINDOW", 0)
event.l[1] = 2  # a request from a pager or tool
x.XSendEvent(d, x.XDefaultRootWindow(d), 0, (1 << 20) | (1 << 19), ctypes.byref(event))
x.XSync(d, 0)
PYTHON
}

wait_for_window() {
  local name="$1" host_pid="$2" seconds="${3:-120}" id=""
  for _ in $(seq "$seconds"); do
    id=$(xdotool search ${ONLY_VISIBLE:+--onlyvisible} --name "$name" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    own_running "$host_pid" || break
    sleep 1
  done
  return 1
}
# The same for a window that is shown.
wait_for_visible_window() { ONLY_VISIBLE=1 wait_for_window "$@"; }

# A virtual display of the check's own (the server picks a free number; exported as DISPLAY) with
# openbox as its window manager. Appends both to the processes array.
start_display_with_window_manager() {
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$PRIVATE_HOME/display" 2>/dev/null &
  end_at_exit $!
  for _ in $(seq 100); do [ -s "$PRIVATE_HOME/display" ] && break; sleep 0.1; done
  [ -s "$PRIVATE_HOME/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$PRIVATE_HOME/display")"
  openbox >/dev/null 2>&1 &
  end_at_exit $!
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
