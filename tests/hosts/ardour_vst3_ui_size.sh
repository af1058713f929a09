#!/usr/bin/env bash
# Real VST3 host and the UI size: Ardour's GUI on a virtual display with a window manager and JACK's
# dummy driver, TORVEL's editor open. The main menu's UI size is picked with the mouse as a user does:
# 150 %, then 75 %, 125 %, 75 %, 100 %, 75 % and 100 % again. After each pick the plug-in's window
# inside Ardour's editor window has the size of that UI size (75 %: 750 x 480), and no window of the
# size before is left around it.
# Usage: ardour_vst3_ui_size.sh <build folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/support.bash"

build="${1:?usage: $0 <build folder>}"
bundle=$(find_artefact "$build" "VST3/TORVEL.vst3")
begin_host_check ardour ardour7-lua Xvfb openbox xdotool xwininfo jackd jack_lsp python3

open_torvel_in_ardour "$bundle" torvel-ui-size

# The windows inside Ardour's editor window, as "width height x y" (x y: the absolute place).
inner_windows() {
  xwininfo -tree -id "$editor_window" |
    sed -nE 's/.* ([0-9]+)x([0-9]+)\+[-0-9]+\+[-0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+)$/\1 \2 \3 \4/p'
}
# Sets ex ey to the place of the inner window of that width and height; returns 1 when there is none.
find_inner_window() {
  read -r ex ey < <(inner_windows | awk -v w="$1" -v h="$2" '$1 == w && $2 == h {print $3, $4; exit}')
  [ -n "${ex:-}" ]
}
# The menu windows shown, as "id x y width height" lines.
menu_windows() {
  local id
  for id in $({ xdotool search --onlyvisible --name '^menu$' 2>/dev/null || true; }); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    echo "$id $X $Y $WIDTH $HEIGHT"
  done
}

# The size shown now (per cent) and the plug-in window's place at it.
size=100
# Picks the UI size $1 (per cent) from the main menu: a click on the menu key at the top right of the
# editor, the pointer onto the row "UI size" (the seventh row, after a separator; rows are 21 units
# tall below the menu's border of 10, at the editor's scale), which opens its sub-menu beside it, then
# along the row into the sub-menu and a click on the size's row there.
pick_size() {
  local want="$1" row mx my ry sub sx sy
  case "$want" in 75) row=0 ;; 100) row=1 ;; 125) row=2 ;; 150) row=3 ;; 200) row=4 ;; esac
  xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
  sleep 0.5
  xdotool mousemove $((ex + 974 * size / 100)) $((ey + 20 * size / 100)) click 1
  mx=""
  for _ in $(seq 10); do
    sleep 0.3
    read -r _ mx my _ < <(menu_windows | head -n1) || true
    [ -n "${mx:-}" ] && break
  done
  [ -n "${mx:-}" ] || { miss "picking $want %: the main menu did not open at $size %"; return 1; }
  ry=$((my + (10 + 6 * 21 + 9 + 10) * size / 100))
  xdotool mousemove $((mx + 60 * size / 100)) $((ry - 4))
  sleep 0.2
  # The sub-menu opens after the pointer has rested on the row; on a busy machine the pointer
  # nudges along the row until it has.
  sub=""
  for nudge in $(seq 12); do
    xdotool mousemove $((mx + (60 + nudge) * size / 100)) "$ry"
    sleep 0.4
    read -r sub sx sy < <(menu_windows | awk -v x="$mx" -v y="$my" '!($2 == x && $3 == y) {print $1, $2, $3; exit}') || true
    [ -n "${sub:-}" ] && break
  done
  if [ -z "${sub:-}" ]; then
    miss "picking $want %: the UI size row opened no sub-menu at $size %"
    xdotool key Escape
    return 1
  fi
  xdotool mousemove $((sx + 40 * size / 100)) "$ry"
  sleep 0.3
  xdotool mousemove $((sx + 40 * size / 100)) $((sy + (10 + 21 * row + 10) * size / 100)) click 1
  sleep 2
}
# Checks that the plug-in's window has the size of $1 per cent and that no window of the size before
# ($2 per cent) is left inside Ardour's editor window.
expect_size() {
  local want="$1" before="$2" w h bw bh
  w=$((1000 * want / 100)) h=$((640 * want / 100)) bw=$((1000 * before / 100)) bh=$((640 * before / 100))
  # A window of the size before, other than the one wanted.
  left_before() { [ "$bw" -ne "$w" ] && inner_windows | awk -v w="$bw" -v h="$bh" '$1 == w && $2 == h {f = 1} END {exit !f}'; }
  for _ in $(seq 20); do
    find_inner_window "$w" "$h" && ! left_before && break
    sleep 0.25
  done
  if find_inner_window "$w" "$h" && ! left_before; then
    echo "ok: $before % -> $want %: the plug-in's window is $w x $h"
    size=$want
    picked=$((picked + 1))
  else
    miss "$before % -> $want %: the plug-in's window is not $w x $h (windows in Ardour's editor window: $(inner_windows | awk '{print $1 "x" $2}' | sort -u | tr '\n' ' '))"
    # Go on from the size the window has.
    for s in 75 100 125 150 200; do
      find_inner_window $((1000 * s / 100)) $((640 * s / 100)) && { size=$s; break; }
    done
  fi
}

picked=0
steps=0
for step in 150 75 125 75 100 75 100; do
  from=$size
  steps=$((steps + 1))
  pick_size "$step" && expect_size "$step" "$from"
done
echo "UI size picks that took: $picked of $steps"

kill -0 "$ardour_pid" 2>/dev/null || fail "Ardour has exited: $(tail -n 20 "$PRIVATE_HOME/ardour.log")"
echo "ok: Ardour is still running"
[ ${#missed[@]} -eq 0 ] || fail "${#missed[@]} of the UI size checks failed"
[ "$picked" -eq "$steps" ] || fail "only $picked of $steps UI size picks were checked"
