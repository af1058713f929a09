#!/usr/bin/env bash
# Real CLAP host with its window, file choosers: qtractor on a virtual display with a window manager
# and JACK's dummy driver, TORVEL on its master output bus with its editor open, driven with xdotool
# as a user does (choosers.bash). A path typed into the reference chooser's file name field loads
# the track (Target is matched to it); a name typed into "Save preset file" writes that file; Escape
# in the file name field closes either chooser; each three times, the openings after the main menu.
# Usage: qtractor_clap_choosers.sh <build folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/support.bash"
source "$here/choosers.bash"

build="${1:?usage: $0 <build folder>}"
module=$(find_artefact "$build" "CLAP/TORVEL.clap")
begin_host_check qtractor Xvfb openbox xdotool xwininfo jackd jack_lsp cc python3
sequencer=$(build_empty_alsa_sequencer) || fail "the empty ALSA sequencer did not build"

mkdir -p "$HOME/.clap"
cp "$module" "$HOME/.clap/TORVEL.clap"

start_display_with_window_manager
start_jack_server torvel-qtractor-choosers
start_qtractor_with_torvel_on_master "$sequencer"
main_window=$(wait_for_window "torvel\\.qtr" "$qtractor_pid") || fail "qtractor's main window did not appear"
for _ in $(seq 120); do jack_lsp 2>/dev/null | grep -q '^Qtractor:Master/out_1$' && break; sleep 0.5; done
sleep 1

open_torvel_in_qtractor
at() { xdotool mousemove --sync $((ex + $1)) $((ey + $2)); sleep 0.2; }
# The quick start card shows on the first opening in a fresh home: its close key.
at 928 148; xdotool click 1; sleep 0.8
echo "ok: TORVEL's editor is open"

# Target as the session saved now (SIGUSR1) holds it.
saved_target() {
  local before
  before=$(stat -c %Y.%s "$session")
  kill -USR1 "$qtractor_pid"
  for _ in $(seq 100); do
    [ "$(stat -c %Y.%s "$session")" != "$before" ] && grep -q '</session>' "$session" && break
    sleep 0.2
  done
  sleep 0.5
  grep -E '<param .*name="Target"' "$session" | sed -nE 's/.*>([-0-9.eE+]+)<\/param>.*/\1/p' | head -n1
}

make_reference_track "$PRIVATE_HOME/reference track.wav" 0.1
reference_chooser_checks "$PRIVATE_HOME/reference track.wav" saved_target
preset_file_chooser_checks

kill -0 "$qtractor_pid" 2>/dev/null || fail "qtractor has exited: $(tail -n 20 "$PRIVATE_HOME/qtractor.log")"
echo "ok: qtractor is still running"
[ ${#missed[@]} -eq 0 ] || fail "${#missed[@]} of the chooser checks failed"
