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

begin_qtractor_editor_check "${1:?usage: $0 <build folder>}" torvel-qtractor-choosers
at() { xdotool mousemove --sync $((ex + $1)) $((ey + $2)); sleep 0.2; }
# The quick start card shows on the first opening in a fresh home: its close key.
at 928 148; xdotool click 1; sleep 0.8
echo "ok: TORVEL's editor is open"
find_plugin_window qtractor

# Target as the session saved now (SIGUSR1) holds it.
saved_target() {
  save_qtractor_session
  grep -E '<param .*name="Target"' "$session" | sed -nE 's/.*>([-0-9.eE+]+)<\/param>.*/\1/p' | head -n1
}

make_reference_track "$PRIVATE_HOME/reference track.wav" 0.1
reference_chooser_checks "$PRIVATE_HOME/reference track.wav" saved_target
preset_file_chooser_checks

kill -0 "$qtractor_pid" 2>/dev/null || fail "qtractor has exited: $(tail -n 20 "$PRIVATE_HOME/qtractor.log")"
echo "ok: qtractor is still running"
[ ${#missed[@]} -eq 0 ] || fail "${#missed[@]} of the chooser checks failed"
