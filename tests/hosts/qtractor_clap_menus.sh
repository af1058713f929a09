#!/usr/bin/env bash
# Real CLAP host with its window, menus and typing: qtractor on a virtual display with a window
# manager and JACK's dummy driver, TORVEL on its master output bus with its editor open, driven with
# xdotool as a user does.
# - The main menu, a knob's menu and the preset browser's row menu each open, are dismissed with
#   Escape and open again, five times each, one after the other.
# - With qtractor's main window active, a Ctrl-click on Gain opens the value field and the typed
#   value reaches Gain (the field takes the keyboard whatever window was active).
# - On the Save Preset plate, a name typed at opening, a tag typed after a click on "+ ADD TAG" and a
#   description typed after a click into its field each land in their own field: the saved preset
#   file holds them.
# Usage: qtractor_clap_menus.sh <build folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/support.bash"

build="${1:?usage: $0 <build folder>}"
module=$(find_artefact "$build" "CLAP/TORVEL.clap")
for tool in qtractor Xvfb openbox xdotool xwininfo jackd jack_lsp cc python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done

make_private_home
missed=()
miss() {
  echo "FAIL: $*" >&2
  missed+=("$*")
}
processes=()
stop_all() {
  stop_processes
  rm -rf "$PRIVATE_HOME"
}
trap stop_all EXIT
sequencer=$(build_empty_alsa_sequencer) || fail "the empty ALSA sequencer did not build"

mkdir -p "$HOME/.clap"
cp "$module" "$HOME/.clap/TORVEL.clap"

start_display_with_window_manager
start_jack_server torvel-qtractor-menus

start_qtractor_with_torvel_on_master "$sequencer"

origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}'; }
main_window=$(wait_for_window "torvel\\.qtr" "$qtractor_pid") || fail "qtractor's main window did not appear"
for _ in $(seq 120); do jack_lsp 2>/dev/null | grep -q '^Qtractor:Master/out_1$' && break; sleep 0.5; done
sleep 1

# TORVEL's editor: the mixer (F9), a double click on TORVEL in the master output strip.
xdotool windowactivate --sync "$main_window" >/dev/null 2>&1 || true
xdotool key F9
mixer=$(wait_for_window "^Mixer" "$qtractor_pid") || fail "qtractor's mixer did not open"
sleep 1
read -r mx my < <(origin "$mixer")
xdotool mousemove --sync $((mx + 515)) $((my + 45)) click --repeat 2 --delay 80 1
editor_window=$(wait_for_window "TORVEL - Master Out" "$qtractor_pid") || fail "a double click on TORVEL did not open its editor"
sleep 2
plugin_window_origin "$editor_window" || fail "no 1000 x 640 plug-in window inside qtractor's editor window"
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
  local before
  before=$(stat -c %Y.%s "$session")
  kill -USR1 "$qtractor_pid"
  for _ in $(seq 100); do
    [ "$(stat -c %Y.%s "$session")" != "$before" ] && grep -q '</session>' "$session" && break
    sleep 0.2
  done
  sleep 0.5
  grep -E '<param .*name="Gain"' "$session" | sed -nE 's/.*>([-0-9.eE+]+)<\/param>.*/\1/p' | head -n1
}

# A Ctrl-click on Gain while qtractor's main window is the active one (TORVEL's window raised above
# it without being activated).
xdotool windowactivate --sync "$main_window" >/dev/null 2>&1 || true
sleep 0.5
xdotool windowraise "$editor_window"
sleep 0.5
at 248 380
eval "$(xdotool getmouselocation --shell)"
echo "under the pointer: window $WINDOW; active: $(xdotool getactivewindow 2>/dev/null || echo none) (main $main_window, editor $editor_window)"
 xdotool keydown ctrl click 1 keyup ctrl; sleep 1
xdotool type --delay 80 "4"; sleep 0.3; xdotool key Return; sleep 1
gain=$(saved_gain)
echo "Gain after a Ctrl-click from qtractor's main window and typing 4: $gain"
if python3 -c "import sys; v=float(sys.argv[1]); sys.exit(0 if abs(v - 4.0) < 0.01 or abs(v - 4.0 / 24.0) < 0.001 else 1)" "${gain:-nan}"; then
  echo "ok: the value field takes the keyboard from qtractor's active window"
else
  miss "typing 4 after a Ctrl-click from qtractor's main window did not set Gain (the session holds $gain)"
  xdotool key Escape
fi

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
preset=$(find "$HOME" -name 'Field Turns Two.torvel' -print -quit)
if [ -z "$preset" ]; then
  miss "no preset \"Field Turns Two\" was saved (presets: $(find "$HOME" -name '*.torvel' | tr '\n' ' '))"
  xdotool key Escape
else
  echo "ok: the name typed at opening and after a click back into it names the preset"
  grep -q 'presetTags="warm"' "$preset" && echo "ok: the tag reached the tag field" || miss "the saved preset holds no tag \"warm\""
  grep -q 'presetDescription="Typed in turn"' "$preset" && echo "ok: the description reached its field" || miss "the saved preset holds no description \"Typed in turn\""
fi

kill -0 "$qtractor_pid" 2>/dev/null || fail "qtractor has exited: $(tail -n 20 "$PRIVATE_HOME/qtractor.log")"
echo "ok: qtractor is still running"
[ ${#missed[@]} -eq 0 ] || fail "${#missed[@]} of the menu and typing checks failed"
