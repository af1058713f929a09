#!/usr/bin/env bash
# Real CLAP host with its window: qtractor on a virtual display with a window manager and JACK's
# dummy driver, TORVEL on its master output bus, driven with xdotool as a user does. While the
# transport rolls, a click on LIVE and then on HQ in TORVEL's panel switches the quality: TORVEL's
# editor stays open, TORVEL stays active, and the audio is processed all along. qtractor cannot
# take a latency change while TORVEL runs, so TORVEL keeps HQ's latency there in both qualities
# (LIVE pads its output): the delay of a JACK loop through the bus stays HQ's, so what qtractor
# compensates is always the true latency, and the session saved after each click holds the quality
# chosen, so the switch did happen.
# Usage: qtractor_clap_quality.sh <build folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/support.bash"

build="${1:?usage: $0 <build folder>}"
module=$(find_artefact "$build" "CLAP/TORVEL.clap")
begin_host_check qtractor Xvfb openbox xdotool xwininfo jackd jack_lsp jack_connect jack_iodelay jack_showtime cc
sequencer=$(build_empty_alsa_sequencer) || fail "the empty ALSA sequencer did not build"

mkdir -p "$HOME/.clap"
cp "$module" "$HOME/.clap/TORVEL.clap"

# A display of its own (the server picks a free number), a window manager and a JACK server.
start_display_with_window_manager
start_jack_server torvel-qtractor

# qtractor's own settings (no auto-save, no backups) and a session with TORVEL on the master
# output bus, the bus monitoring its input so that audio runs through TORVEL with or without tracks.
start_qtractor_with_torvel_on_master "$sequencer"

alive() { kill -0 "$qtractor_pid" 2>/dev/null || fail "qtractor has exited: $(tail -n 20 "$PRIVATE_HOME/qtractor.log")"; }
# The absolute place of a window's content (inside the window manager's frame).

windows() { xwininfo -root -tree | grep -oE '"[^"]+"' | sort -u | tr '\n' ' '; }
main_window=$(wait_for_window "torvel\\.qtr" "$qtractor_pid") || fail "qtractor's main window did not appear (windows: $(windows))"
for _ in $(seq 120); do jack_lsp 2>/dev/null | grep -q '^Qtractor:Master/out_1$' && break; alive; sleep 0.5; done
jack_lsp 2>/dev/null | grep -q '^Qtractor:Master/out_1$' || fail "qtractor's master bus did not come up in JACK"
echo "ok: qtractor runs the session with TORVEL on its master bus"

# A JACK loop through the bus: jack_iodelay's signal goes in and its delay is measured coming out.
jack_iodelay >"$PRIVATE_HOME/iodelay.log" 2>&1 &
end_at_exit $!
for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q '^jack_delay:in$' && break; sleep 0.1; done
jack_connect jack_delay:out Qtractor:Master/in_1
jack_connect Qtractor:Master/out_1 jack_delay:in

# The loop's delay in frames, once it reads the same three times in a row after the log's mark.
measure() {
  local mark last="" same=0 value
  mark=$(wc -c <"$PRIVATE_HOME/iodelay.log")
  for _ in $(seq 300); do
    sleep 0.2
    value=$(tail -c +"$((mark + 1))" "$PRIVATE_HOME/iodelay.log" | tr '\r' '\n' |
      sed -nE 's/^ *([0-9]+)\.[0-9]+ frames .*/\1/p' | tail -n1)
    [ -n "$value" ] || continue
    if [ "$value" = "$last" ]; then same=$((same + 1)); else same=0; last=$value; fi
    if [ "$same" -ge 2 ]; then
      echo "$value"
      return 0
    fi
  done
  return 1
}
hq_delay=$(measure) || fail "no signal came back through the bus: $(tail -c 300 "$PRIVATE_HOME/iodelay.log")"
echo "loop delay with TORVEL in HQ: $hq_delay frames"

# Start the transport: a click on the Play key of qtractor's transport bar.
read -r qx qy < <(origin "$main_window")
xdotool mousemove --sync $((qx + 239)) $((qy + 77)) click 1
rolling=no
for _ in $(seq 50); do
  # jack_showtime prints the transport's state until it is killed.
  if grep -q -m1 'state: Rolling' < <(timeout -s KILL 2 jack_showtime 2>/dev/null); then
    rolling=yes
    break
  fi
  sleep 0.2
done
[ "$rolling" = yes ] || fail "qtractor's transport did not start"
echo "ok: the transport rolls"

open_torvel_in_qtractor
at() { xdotool mousemove --sync $((ex + $1)) $((ey + $2)) click 1; sleep 0.5; }
# The quick start card shows on the first opening in a fresh home: its close key.
at 928 148
echo "ok: TORVEL's editor is open"

# qtractor saves its session on SIGUSR1; the value of TORVEL's quality parameter ("Latency",
# 1 = HQ) in the file saved.
saved_quality() {
  grep -E '<param .*name="Latency"' "$session" | sed -nE 's/.*>([0-9.]+)<\/param>.*/\1/p' | head -n1
}

# LIVE, then HQ: each click keeps the editor, switches the quality, and leaves the loop's delay at
# HQ's latency.
switch_to() {
  local name="$1" x="$2" quality="$3" delay
  at "$x" 475
  delay=$(measure) || fail "after $name no signal came back through the bus"
  alive
  xdotool search --name "TORVEL - Master Out" >/dev/null 2>&1 || fail "after $name TORVEL's editor has closed"
  echo "loop delay with TORVEL in $name: $delay frames"
  [ "$delay" -eq "$hq_delay" ] ||
    fail "after $name the delay ($delay) is not HQ's ($hq_delay): the latency qtractor knows is no longer the true one"
  save_qtractor_session
  grep -q '<activated>1</activated>' "$session" || fail "after $name the saved session holds TORVEL deactivated"
  [ "$(saved_quality)" = "$quality" ] ||
    fail "after $name the saved session holds quality '$(saved_quality)', not $quality: TORVEL did not switch"
  echo "ok: $name switches TORVEL while the transport rolls, the loop keeps HQ's latency, its editor stays open"
}
switch_to LIVE 109 0
switch_to HQ 144 1

alive
echo "ok: the saved session holds TORVEL active, in HQ"
