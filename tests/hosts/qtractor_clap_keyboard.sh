#!/usr/bin/env bash
# Real CLAP host with its window, the keys of TORVEL's dialogs: qtractor on a virtual display with a
# window manager and JACK's dummy driver, TORVEL on its master output bus with its editor open,
# driven with xdotool as a user does (keyboard.bash). Escape and typing work right after the preset
# browser opens; Return, Escape and Tab work in the reference error box, the "File already exists"
# question and the browser's question before a user preset is deleted, which hold the keyboard while
# open (Space and Tab leave it in TORVEL's window); a switch
# to another program from the value field with the pointer on the editor leaves that program the
# keyboard and closes the field unapplied; Return on blank and unparsable values closes the field;
# Alt+Tab from a value field to qtractor's main window gives it the keyboard and closes the field
# unapplied. The key with the keyboard focus in the question before a preset is replaced is ringed,
# and the ring moves with Tab (alert_focus.bash).
# Usage: qtractor_clap_keyboard.sh <build folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/support.bash"
source "$here/choosers.bash"
source "$here/keyboard.bash"

begin_qtractor_editor_check "${1:?usage: $0 <build folder>}" torvel-qtractor-keys
at() { xdotool mousemove --sync $((ex + $1)) $((ey + $2)); sleep 0.2; }
# The quick start card shows on the first opening in a fresh home: its close key.
at 928 148; xdotool click 1; sleep 0.8
echo "ok: TORVEL's editor is open"
find_plugin_window qtractor

# Gain as the session saved now (SIGUSR1) holds it.
saved_gain() {
  save_qtractor_session
  grep -E '<param .*name="Gain"' "$session" | sed -nE 's/.*>([-0-9.eE+]+)<\/param>.*/\1/p' | head -n1
}
read_gain=saved_gain

preset_browser_key_checks
reference_error_key_checks
file_exists_key_checks
delete_question_key_checks
alert_focus_checks
value_field_switch_checks

# Alt+Tab from a value field to qtractor's main window. F9 shows and hides the mixer from the main
# window only (TORVEL takes no F9): the mixer going shows that the main window has the keys, and F9
# brings it back once the focus is read.
mixer_shown() { [ "$(visible_windows '^Mixer')" -ge 1 ]; }
mixer_hidden() { ! mixer_shown; }
mixer_hidden_by_f9() { mixer_shown && xdotool key F9 && wait_until 30 mixer_hidden; }
mixer_back() { xdotool key F9; wait_until 30 mixer_shown || miss "F9 did not bring qtractor's mixer back"; }
host_key_answered=mixer_hidden_by_f9
host_key_undone=mixer_back
value_field_alt_tab_checks

kill -0 "$qtractor_pid" 2>/dev/null || fail "qtractor has exited: $(tail -n 20 "$PRIVATE_HOME/qtractor.log")"
echo "ok: qtractor is still running"
[ ${#missed[@]} -eq 0 ] || fail "${#missed[@]} of the keyboard checks failed"
