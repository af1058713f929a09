#!/usr/bin/env bash
# Real CLAP host with its window, menus and typing: qtractor on a virtual display with a window
# manager and JACK's dummy driver, TORVEL on its master output bus with its editor open, driven with
# xdotool as a user does.
# - The main menu, a knob's menu and the preset browser's row menu each open, are dismissed with
#   Escape and open again, five times each, one after the other.
# - With qtractor's main window active (clicked beside TORVEL's window), a Ctrl-click on Gain opens
#   the value field, which takes the input focus, and the value typed with the pointer back on
#   qtractor's window reaches Gain; also when qtractor's main window takes the input focus back just
#   after the click (the field takes the keyboard whatever window was active).
# - On the Save Preset plate, a name typed at opening, a tag typed after a click on "+ ADD TAG" and a
#   description typed after a click into its field each land in their own field: the saved preset
#   file holds them.
# Usage: qtractor_clap_menus.sh <build folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/support.bash"

begin_qtractor_editor_check "${1:?usage: $0 <build folder>}" torvel-qtractor-menus
at() { xdotool mousemove $((ex + $1)) $((ey + $2)); sleep 0.2; }
# The quick start card shows on the first opening in a fresh home: its close key.
at 928 148; xdotool click 1; sleep 0.8
echo "ok: TORVEL's editor is open"

menu_rounds "main menu" 'at 974 20; xdotool click 1'
menu_rounds "Gain's menu" 'at 248 380; xdotool click 3'
at 280 20; xdotool click 1; sleep 1.5
menu_rounds "browser's row menu" 'at 325 244; xdotool click 3'
at 970 162; xdotool click 1; sleep 1

# Gain as the session saved now (SIGUSR1) holds it.
saved_gain() {
  save_qtractor_session
  grep -E '<param .*name="Gain"' "$session" | sed -nE 's/.*>([-0-9.eE+]+)<\/param>.*/\1/p' | head -n1
}

# The window the window manager names active.
active_now() { xdotool getactivewindow 2>/dev/null || echo none; }
gain_is() {
  python3 -c "import sys; v=float(sys.argv[1]); w=float(sys.argv[2]); sys.exit(0 if abs(v - w) < 0.01 or abs(v - w / 24.0) < 0.001 else 1)" "${1:-nan}" "$2"
}
# Waits up to $3 seconds until the input focus lies within the window $1, then at once gives it to
# the window $2 (as a host that keeps the keyboard on its own window does); false when the focus
# never came. Creates the file $4 once it watches.
take_focus_once_within() {
  python3 - "$1" "$2" "$3" "$4" <<'PYTHON'
import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p),
                         ctypes.POINTER(ctypes.c_uint)]
x.XFree.argtypes = [ctypes.c_void_p]
x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
inside, other, seconds = int(sys.argv[1], 0), int(sys.argv[2], 0), float(sys.argv[3])

def within(window):
    while window > 1:
        if window == inside:
            return True
        root, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p(), ctypes.c_uint()
        if not x.XQueryTree(d, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                            ctypes.byref(count)):
            return False
        if children.value:
            x.XFree(children)
        window = parent.value
    return False

give_up = time.monotonic() + seconds
open(sys.argv[4], "w").close()
while time.monotonic() < give_up:
    focus, revert = ctypes.c_ulong(), ctypes.c_int()
    x.XGetInputFocus(d, ctypes.byref(focus), ctypes.byref(revert))
    if within(focus.value):
        x.XSetInputFocus(d, other, 2, 0)  # RevertToParent, CurrentTime
        x.XSync(d, 0)
        sys.exit(0)
    time.sleep(0.005)
sys.exit(1)
PYTHON
}

# A Ctrl-click on Gain while qtractor's main window is the active one, then a typed value. qtractor's
# main window stands beside TORVEL's (nothing of TORVEL's window covered) and is made the active one
# by a click on its track area, as a user does; openbox focuses a window on a plain press only, so
# the Ctrl-click itself leaves the focus where it is. The pointer then goes onto qtractor's main
# window before the typing, so that the keys reach the field through the input focus alone (the
# server hands keys to the window under the pointer when that window lies inside the focused one).
# In the second round qtractor's main window takes the input focus back as soon as the field has
# taken it, as a window manager or host that keeps the keyboard on the window that was active does:
# the field that has just opened takes it back. Each step waits for its event (up to 30 s), then
# checks that the focus stays.
xdotool windowmove "$editor_window" 900 100
xdotool windowsize "$main_window" 860 700
xdotool windowmove "$main_window" 0 100
xdotool windowmove "$mixer" 0 860
sleep 1
plugin_window_origin "$editor_window" || fail "no 1000 x 640 plug-in window inside qtractor's editor window after the move"
find_plugin_window qtractor
read -r qx qy < <(origin "$main_window")
ctrl_click_rounds() {
  local round value takes_back
  for round in "1 4 no" "2 5 yes"; do
    read -r round value takes_back <<<"$round"
    xdotool mousemove --sync $((qx + 430)) $((qy + 350)) click 1
    wait_until 30 input_focus_within "$main_window" || true
    sleep 0.8
    echo "round $round before the Ctrl-click: focus $(input_focus), active $(active_now), _NET_ACTIVE_WINDOW $(xprop -root _NET_ACTIVE_WINDOW | awk '{print $NF}') (main $main_window, editor $editor_window, plug-in $plugin_window)"
    if ! input_focus_within "$main_window" || [ "$(active_now)" != "$main_window" ]; then
      miss "round $round: a click on qtractor's main window did not make it the active, focused one"
      continue
    fi
    at 248 380
    if [ "$takes_back" = yes ]; then
      local watching="$PRIVATE_HOME/watching-focus-$round" stealer
      take_focus_once_within "$plugin_window" "$main_window" 30 "$watching" &
      stealer=$!
      for _ in $(seq 300); do [ -e "$watching" ] && break; sleep 0.1; done
      xdotool keydown ctrl click 1 keyup ctrl
      wait "$stealer" && echo "round $round: qtractor's main window took the input focus as soon as the field had it" ||
        echo "round $round: the input focus never reached TORVEL's window, so qtractor's main window did not take it back"
    else
      xdotool keydown ctrl click 1 keyup ctrl
    fi
    wait_until 30 input_focus_within "$plugin_window" && sleep 1
    echo "round $round after the Ctrl-click: focus $(input_focus), active $(active_now)"
    input_focus_within "$plugin_window" && echo "ok: round $round: TORVEL's window holds the input focus" ||
      miss "round $round: the input focus is not in TORVEL's window after the Ctrl-click"
    xdotool mousemove $((qx + 430)) $((qy + 350))
    sleep 0.3
    xdotool type --delay 80 "$value"; sleep 0.3; xdotool key Return
    # The session saved until it holds the value (up to 30 s).
    local started=$SECONDS
    gain=$(saved_gain)
    until gain_is "$gain" "$value" || [ $((SECONDS - started)) -ge 30 ]; do gain=$(saved_gain); done
    echo "Gain after round $round (a Ctrl-click from qtractor's main window and typing $value): $gain"
    if gain_is "$gain" "$value"; then
      echo "ok: round $round: the value field takes the keyboard from qtractor's active window"
    else
      miss "round $round: typing $value after a Ctrl-click from qtractor's main window did not set Gain (the session holds $gain)"
      at 248 380; xdotool key Escape; sleep 0.5
    fi
  done
}
ctrl_click_rounds

# The plate's fields in turn.
xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
sleep 0.5
at 554 20; xdotool click 1; sleep 1.5
xdotool type --delay 80 "Field Turns"; sleep 0.3
at 500 327; xdotool click 1; sleep 0.8
xdotool type --delay 80 "warm"; xdotool key Return; sleep 0.8
at 500 391; xdotool click 1; sleep 0.8
xdotool type --delay 80 "Typed in turn"; sleep 0.3
at 410 262; xdotool click 1; sleep 0.8
xdotool key End; xdotool type --delay 80 " Two"; sleep 0.3
xdotool key Return; sleep 1.5
expect_plate_preset "Field Turns Two"

kill -0 "$qtractor_pid" 2>/dev/null || fail "qtractor has exited: $(tail -n 20 "$PRIVATE_HOME/qtractor.log")"
echo "ok: qtractor is still running"
[ ${#missed[@]} -eq 0 ] || fail "${#missed[@]} of the menu and typing checks failed"
