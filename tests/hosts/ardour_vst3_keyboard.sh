#!/usr/bin/env bash
# Real VST3 host with its window: Ardour's GUI on a virtual display with a window manager and JACK's
# dummy driver, a session whose track holds TORVEL with its editor open, driven with xdotool as a
# user does. Typed text reaches the value field (Ctrl-click on Gain, a click into the field, 3 and
# Return set +3 dB), the preset name field of Save As (a click into it, a name and Return write the
# user preset file), Space reaches Ardour's transport after a click on the panel, and the file
# choosers take typed names and Escape (choosers.bash): a path typed into the reference chooser
# loads the track, a name typed into "Save preset file" writes that file, Escape closes either, each
# three times, after the main menu. Then the keys of the preset browser, the message boxes and the
# value field (keyboard.bash): Escape and typing right after the browser opens; Return, Escape and
# Tab in the reference error box, the "File already exists" question and the browser's question
# before a user preset is deleted, which hold the keyboard while open (Space and Tab start no
# transport and add no marker in Ardour); a switch to another
# program from the value field with the pointer on the editor leaves that program the keyboard;
# Return on blank and unparsable values closes the field; Alt+Tab from a value field to Ardour's
# main window gives it the keyboard and closes the field unapplied. The key with the keyboard focus
# in the question before a preset is replaced is ringed, and the ring moves with Tab
# (alert_focus.bash).
# Usage: ardour_vst3_keyboard.sh <build folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/support.bash"
source "$here/choosers.bash"
source "$here/keyboard.bash"

# A display of its own (the server picks a free number), a window manager, a JACK server and Ardour
# with a session of one track holding TORVEL, its editor open. The three checks all run (miss); the
# script fails at the end when one of them failed.
begin_ardour_editor_check "${1:?usage: $0 <build folder>}" torvel-keys
at() { xdotool mousemove --sync $((ex + $1)) $((ey + $2)); }
host_click() { xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true; xdotool mousemove --sync $((ex + 500)) $((ey - 20)) click 1; sleep 0.7; }

save_session() {
  xdotool windowactivate --sync "$main_window" >/dev/null 2>&1 || true
  sleep 0.5
  xdotool key ctrl+s
  sleep 2
}

# 1. The value field: Ctrl-click on Gain, a click into the field, "3" and Return.
host_click
at 248 380; xdotool keydown ctrl click 1 keyup ctrl; sleep 1
at 250 380; xdotool click 1; sleep 1
xdotool key ctrl+a; xdotool type --delay 80 "3"; sleep 0.3; xdotool key Return; sleep 1.5
save_session
gain=$(saved_ardour_parameter "$session/sess.ardour" Gain)
echo "Gain after typing: $gain"
python3 -c "import sys; v=float(sys.argv[1]); sys.exit(0 if abs(v - 3.0) < 0.01 or abs(v - 0.125) < 0.001 else 1)" "${gain:-nan}" \
  && echo "ok: typed text and Return reach the value field" \
  || miss "typed 3 and Return did not set Gain to +3 dB (Ardour reads $gain)"

# 2. Save As: a click into the name field, a name and Return write the user preset.
xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
host_click
at 554 20; xdotool click 1; sleep 1.5
at 410 261; xdotool click 1; sleep 0.7
xdotool key ctrl+a; xdotool type --delay 80 "Typed Keys"; sleep 0.3; xdotool key Return; sleep 1.5
preset=$(find "$HOME" -name 'Typed Keys*' -print -quit)
if [ -n "$preset" ]; then
  echo "ok: typed text and Return reach the preset name ($preset)"
else
  miss "no user preset named \"Typed Keys\" was written (presets: $(find "$HOME" -path '*Presets*' -type f | tr '\n' ' '))"
  xdotool key Escape
fi

# 3. Space after a click on the panel starts Ardour's transport: the session saved three seconds
#    later (Ctrl+S on the main window, which leaves the transport as it is) holds a playhead that
#    has moved; Space on the main window then stops it.
xdotool windowactivate --sync "$main_window" >/dev/null 2>&1 || true
xdotool key Home; sleep 0.5
xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
host_click
at 500 628; xdotool click 1; sleep 1
xdotool key space; sleep 3
save_session
playhead=$(grep -oE ' playhead="[0-9]+"' "$session/instant.xml" | head -n1 | grep -oE '[0-9]+' || echo 0)
xdotool key space
echo "playhead three seconds after Space on the panel: $playhead samples"
if [ "$playhead" -ge 48000 ]; then
  echo "ok: Space reaches Ardour's transport after a click on the panel"
else
  miss "Space after a click on TORVEL's panel did not start Ardour's transport"
fi
sleep 1

# 4. and 5. The file choosers.
find_plugin_window Ardour
saved_target() {
  save_session
  saved_ardour_parameter "$session/sess.ardour" Target
  xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
  sleep 0.5
}
make_reference_track "$PRIVATE_HOME/reference track.wav" 0.1
xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
host_click
reference_chooser_checks "$PRIVATE_HOME/reference track.wav" saved_target
preset_file_chooser_checks

# 6. The keys of the preset browser, the message boxes and the value field.
saved_gain() {
  save_session
  saved_ardour_parameter "$session/sess.ardour" Gain
}
read_gain=saved_gain
markers() { grep -c 'IsMark' "$session/sess.ardour" || true; }
xdotool windowactivate --sync "$main_window" >/dev/null 2>&1 || true
xdotool key Home; sleep 0.5
save_session
markers_before=$(markers)
xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
host_click
preset_browser_key_checks
reference_error_key_checks
file_exists_key_checks
delete_question_key_checks
alert_focus_checks
save_session
playhead=$(grep -oE ' playhead="[0-9]+"' "$session/instant.xml" | head -n1 | grep -oE '[0-9]+' || echo 0)
echo "while TORVEL's boxes were open: playhead at $playhead samples, markers $(markers) (before $markers_before)"
[ "$playhead" -lt 4800 ] || miss "Space reached Ardour's transport while one of TORVEL's boxes was open"
[ "$(markers)" = "$markers_before" ] || miss "Tab added a marker in Ardour while one of TORVEL's boxes was open"
value_field_switch_checks

# 7. Alt+Tab from a value field to Ardour's main window. Ctrl+S saves the session in Ardour's own
#    windows only (TORVEL takes no Ctrl+S): the session file written shows that Ardour has the keys.
session_written_since() { [ "$(stat -c %y "$session/sess.ardour")" != "$1" ]; }
ardour_saves_on_ctrl_s() {
  local written
  written=$(stat -c %y "$session/sess.ardour")
  xdotool key ctrl+s
  wait_until 30 session_written_since "$written"
}
host_key_answered=ardour_saves_on_ctrl_s
value_field_alt_tab_checks

kill -0 "$ardour_pid" 2>/dev/null || fail "Ardour has exited: $(tail -n 20 "$PRIVATE_HOME/ardour.log")"
! grep -q "X Window System error" "$PRIVATE_HOME/ardour.log" || fail "Ardour reported an X error"
echo "ok: Ardour is still running"
[ ${#missed[@]} -eq 0 ] || fail "${#missed[@]} of the keyboard and chooser checks failed"
