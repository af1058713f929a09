#!/usr/bin/env bash
# Real VST3 host that hides its plug-in window rather than deleting the editor: Ardour's GUI on a
# virtual display with a window manager and JACK's dummy driver, TORVEL's editor open. A right click
# on the Gain knob opens its menu; then the window manager is asked to close the editor's window, as
# a click on its close key does (Ardour unmaps the window and keeps the editor). No menu of TORVEL's
# stays on screen, the window Ardour embedded stays while hidden with no window inside (TORVEL's own
# window is given up), and Ardour reports no X error. Three rounds: the plug-in is opened
# again as a user does (a double click on TORVEL in the mixer strip), TORVEL's editor is back in the
# window, a Ctrl-click on Gain opens its value field with the keyboard and Escape closes it, its menu
# opens, and the close request hides it again.
# Usage: ardour_vst3_hidden_editor.sh <build folder>
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/support.bash"
source "$here/keyboard.bash"
begin_ardour_editor_check "${1:?usage: $0 <build folder>}" torvel-hidden

# The number of windows inside the window $1 (empty when it is gone).
windows_inside() { xwininfo -tree -id "$1" 2>/dev/null | sed -nE 's/^ +([0-9]+) child(ren)?.*/\1/p' | head -n1; }
# The window TORVEL's editor was embedded in: the innermost 1000 x 640 window inside Ardour's plug-in
# window (inside Ardour's socket, which has the same size) while the editor is first shown.
embedded=$(xwininfo -tree -id "$editor_window" | sed -nE 's/^ +(0x[0-9a-f]+) .* 1000x640\+.*/\1/p' | tail -n1)
[ -n "$embedded" ] || fail "no embedded window of 1000 x 640 in Ardour's plug-in window"

for round in 1 2 3; do
  xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
  sleep 1
  xdotool mousemove --sync $((ex + 248)) $((ey + 380)) click 3
  sleep 1.5
  [ "$(menus_shown)" -ge 1 ] || fail "round $round: the Gain knob's menu did not open"
  echo "ok: round $round: the Gain knob's menu is open"

  # The window manager's close request (what its close key and wmctrl -c send), without a click.
  ask_window_manager_to_close "$editor_window"
  sleep 3
  [ "$(visible_windows "TORVEL \(by Vesk DSP\)")" -eq 0 ] || fail "Ardour did not hide TORVEL's editor window"
  left=$(menus_shown)
  [ "$left" -eq 0 ] || fail "round $round: $left menu window(s) of TORVEL stayed on screen after the editor's window was hidden"
  echo "ok: round $round: no menu stays on screen after the editor's window was hidden"
  inside=$(windows_inside "$embedded")
  [ "${inside:-gone}" = 0 ] || fail "round $round: while hidden, the embedded window holds ${inside:-no longer exists: it} window(s)"
  echo "ok: round $round: the embedded window stays, empty, while hidden"

  # Mix shows the mixer in Ardour's main window; a double click on TORVEL in the track's strip opens
  # its window again (places measured from the main window's corner).
  eval "$(xdotool getwindowgeometry --shell "$main_window")"
  if [ "$round" -eq 1 ]; then
    xdotool mousemove --sync $((X + 1325)) $((Y + 52)) click 1
    sleep 2
  fi
  xdotool mousemove --sync $((X + 329)) $((Y + 195)) click --repeat 2 --delay 80 1
  shown=""
  for _ in $(seq 50); do
    [ "$(visible_windows "TORVEL \(by Vesk DSP\)")" -ge 1 ] && plugin_window_origin "$editor_window" &&
      [ "$(windows_inside "$embedded")" = 1 ] && { shown=yes; break; }
    sleep 0.2
  done
  [ -n "$shown" ] || fail "round $round: TORVEL's editor is not back inside the embedded window once the plug-in was opened again ($(windows_inside "$embedded") window(s) inside)"
  echo "ok: round $round: TORVEL's editor is back in a new window inside the embedded one"
  sleep 1
  xdotool mousemove --sync $((ex + 248)) $((ey + 380)) keydown ctrl click 1 keyup ctrl
  sleep 1
  input_focus_within $((embedded)) || fail "round $round: the value field did not take the keyboard (focus $(input_focus))"
  xdotool key Escape
  sleep 1
  ! input_focus_within $((embedded)) || fail "round $round: Escape left the value field with the keyboard"
  echo "ok: round $round: the value field takes the keyboard and Escape gives it back"
done

kill -0 "$ardour_pid" 2>/dev/null || fail "Ardour has exited: $(tail -n 20 "$PRIVATE_HOME/ardour.log")"
! grep -q "X Window System error" "$PRIVATE_HOME/ardour.log" || fail "Ardour reported an X error"
echo "ok: Ardour is still running"
