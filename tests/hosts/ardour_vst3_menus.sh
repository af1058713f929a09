#!/usr/bin/env bash
# Real VST3 host with its window, menus and typing over time: Ardour's GUI on a virtual display with
# a window manager and JACK's dummy driver, a session whose track holds TORVEL with its editor open,
# driven with xdotool as a user does.
# - The main menu, a knob's menu and the preset browser's row menu each open, are dismissed with
#   Escape and open again, five times each, one after the other.
# - A value typed over Gain (Ctrl-click, text, Return) reaches the parameter before and after the
#   Save Preset plate has been shown and cancelled (with Escape, then with its CANCEL key).
# - On the plate, a name typed at opening, a tag typed after a click on "+ ADD TAG" and a description
#   typed after a click into its field each land in their own field: the saved preset file holds them.
# Usage: ardour_vst3_menus.sh <build folder>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/support.bash"
begin_ardour_editor_check "${1:?usage: $0 <build folder>}" torvel-menus
# The pointer goes to a point of the plug-in's window (no --sync: it waits long when the pointer is
# already there).
at() { xdotool mousemove $((ex + $1)) $((ey + $2)); sleep 0.2; }
focus_editor() { xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true; sleep 0.5; }

focus_editor
menu_rounds "main menu" 'at 974 20; xdotool click 1'
menu_rounds "Gain's menu" 'at 248 380; xdotool click 3'
# The preset browser (a click on the preset name) and the menu of its first row.
at 280 20; xdotool click 1; sleep 1.5
menu_rounds "browser's row menu" 'at 325 244; xdotool click 3'
# The browser's close key.
at 970 162; xdotool click 1; sleep 1

# Gain as Ardour stores it (its normalised value, 0 to 1 over -0 .. +24 dB) in the saved session.
save_session() {
  xdotool windowactivate --sync "$main_window" >/dev/null 2>&1 || true
  sleep 0.5
  xdotool key ctrl+s
  sleep 2
}
gain_db() {
  python3 - "$session/sess.ardour" <<'SCRIPT'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
for c in root.iter("Controllable"):
    if c.get("name") == "Gain":
        print(round(float(c.get("value")) * 24.0, 3)); break
SCRIPT
}
value_entry() {
  local text="$1" when="$2" got
  focus_editor
  at 248 380; xdotool keydown ctrl click 1 keyup ctrl; sleep 1
  xdotool type --delay 80 "$text"; sleep 0.3; xdotool key Return; sleep 1
  save_session
  got=$(gain_db)
  echo "Gain after typing $text $when: $got dB"
  if python3 -c "import sys; sys.exit(0 if abs(float(sys.argv[1]) - float(sys.argv[2])) < 0.01 else 1)" "${got:-nan}" "$text"; then
    echo "ok: a value typed $when reaches Gain"
  else
    miss "typing $text $when did not set Gain (it reads $got dB)"
  fi
}

value_entry 1.5 "before the plate"

# The plate shown and cancelled, with Escape and with its CANCEL key.
focus_editor
at 554 20; xdotool click 1; sleep 1.5
xdotool key Escape; sleep 1
value_entry 2.5 "after the plate was cancelled with Escape"
focus_editor
at 554 20; xdotool click 1; sleep 1.5
at 600 446; xdotool click 1; sleep 1
value_entry 3.5 "after the plate was cancelled with its key"

# The plate's fields in turn: the name at opening, a tag after "+ ADD TAG", the description after a
# click into it, then Return saves.
focus_editor
at 554 20; xdotool click 1; sleep 1.5
xdotool type --delay 80 "Field Turns"; sleep 0.3
at 500 327; xdotool click 1; sleep 0.8
xdotool type --delay 80 "warm"; xdotool key Return; sleep 0.8
at 500 391; xdotool click 1; sleep 0.8
xdotool type --delay 80 "Typed in turn"; sleep 0.3
xdotool key Return; sleep 1.5
expect_plate_preset "Field Turns"

kill -0 "$ardour_pid" 2>/dev/null || fail "Ardour has exited: $(tail -n 20 "$PRIVATE_HOME/ardour.log")"
echo "ok: Ardour is still running"
[ ${#missed[@]} -eq 0 ] || fail "${#missed[@]} of the menu and typing checks failed"
