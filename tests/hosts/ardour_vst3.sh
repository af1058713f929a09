#!/usr/bin/env bash
# Real VST3 host: Ardour's VST3 scanner finds TORVEL.vst3, and Ardour's headless Lua session loads
# it on a bus, reads its latency and parameters, follows a latency change, sets "Gain", saves and
# reopens the session, reads "Gain" back and exports limited audio.
# Usage: ardour_vst3.sh <build folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/support.bash"

build="${1:?usage: $0 <build folder>}"
bundle=$(find_artefact "$build" "VST3/TORVEL.vst3")
find_ardour_vst3_scanner
lua=$(command -v ardour7-lua || true)
[ -x "$lua" ] || fail "ardour7-lua is not installed (scripts/setup.sh installs ardour)"

make_private_home
export VST3_PATH="$PRIVATE_HOME/vst3"
mkdir -p "$VST3_PATH"
cp -r "$bundle" "$VST3_PATH/"
copy="$VST3_PATH/TORVEL.vst3"
# Ardour skips a bundle whose module is not older than its scan: date the copy back.
find "$copy" -exec touch -d '-2 minutes' {} +

# 1. The scanner (it exits 0 even when a bundle does not load: its output tells).
scan=$(LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" timeout 120 "$scanner" -f -v "$copy" 2>&1) \
  || fail "the scanner exited with $?: $scan"
echo "$scan"
expect_line "$scan" 'Found Plugin: TORVEL$' "the scanner finds TORVEL"
expect_line "$scan" '<VST3Info .*name="TORVEL" vendor="Vesk DSP" category="Fx\|Dynamics" version="1.0.1"' \
  "name, vendor, category and version"
expect_line "$scan" 'n_inputs="2" n_outputs="2" n_aux_inputs="2" n_aux_outputs="0" n_midi_inputs="1" n_midi_outputs="0"' \
  "stereo main buses, a stereo sidechain and MIDI input"

# 2. A headless session, torn down cleanly.
export SESS_DIR="$PRIVATE_HOME/session"
session=$(cd "$PRIVATE_HOME" && MODE=session timeout 300 "$lua" "$here/ardour_vst3_session.lua" 2>&1) \
  || fail "the Lua session failed with $?: $session"
echo "$session"
expect_line "$session" '^LOADED[[:space:]]+TORVEL[[:space:]]+maker=Vesk DSP[[:space:]]+type=VST3$' "Ardour loads TORVEL on a bus"
expect_line "$session" '^LATENCY[[:space:]]+289$' "latency 289 samples at 48 kHz in HQ"
# In Ardour (its Lua session tool included) the latency stays HQ's: LIVE pads its output to it.
expect_line "$session" '^LIVE_LATENCY[[:space:]]+289$' "latency stays 289 after switching to LIVE"
expect_line "$session" '^HQ_LATENCY[[:space:]]+289$' "latency 289 after switching back to HQ"
expect_line "$session" '^SET Gain[[:space:]]+1(\.0)?$' "Gain set to +24 dB"
expect_line "$session" '^RESTORED[[:space:]]+TORVEL[[:space:]]+Gain[[:space:]]+1(\.0)?$' "Gain read back after reopening the session"
expect_line "$session" '^DONE$' "the session closed"

# The automatable parameters in table order (Preview and Codec are not automatable and Ardour
# leaves them out).
names=$(grep -E "^PARAM " <<<"$session" | sed -E "s/^PARAM [0-9]+ '([^']*)'.*/\1/" | paste -sd '|' -)
expected="Gain|Target|Input|Link|Split Link|Ext Sidechain|Clip Drive|Clip Knee|Colour|Colour Type|Density|Release|Punch|Lift|Style|Bass Lock|Auto Release|Width Guard|Infra 22 Hz|Ceiling|Mix|True Peak|Latency|Render|Dither|Bypass|Stereo|Delta|Unity|Sidechain Listen"
[ "$names" = "$expected" ] || fail "parameters seen by Ardour: $names"
echo "ok: the 30 automatable parameters in order"

# 3. The saved session exported offline. Ardour runs with AVX-512 masked (support/ardour.bash): its
# AVX-512 buffer routines overrun the export's buffers, and the export's teardown then aborts.
status=0
exported=$(cd "$PRIVATE_HOME" && MODE=export timeout 300 "$lua" "$here/ardour_vst3_session.lua" 2>&1) || status=$?
echo "$exported"
expect_line "$exported" '^EXPORT[[:space:]]+true[[:space:]]' "Ardour exports the session through TORVEL"
expect_line "$exported" '^DONE$' "the export finished"
[ "$status" -eq 0 ] || fail "Ardour's Lua tool ended with status $status after the export"

# Noise driven 24 dB into the limiter comes out loud and below the -1 dBTP ceiling.
wav="$SESS_DIR/out/render.wav"
[ -s "$wav" ] || fail "no exported file $wav"
read -r peak nonzero total < <(od -An -v -t d2 -j 44 "$wav" | awk '
  { for (i = 1; i <= NF; i++) { v = $i < 0 ? -$i : $i; if (v > m) m = v; if (v != 0) nz++; n++ } }
  END { print m + 0, nz + 0, n + 0 }')
echo "export: peak $peak of 32768, $nonzero of $total samples not zero"
[ "$total" -gt 100000 ] || fail "the export is too short ($total samples)"
[ "$nonzero" -gt $((total / 2)) ] || fail "the export is mostly silent"
[ "$peak" -le 29208 ] || fail "the export peaks above the -1 dBTP ceiling ($peak > 29208)"
[ "$peak" -ge 16384 ] || fail "the export is quieter than the driven limiter should make it ($peak)"
echo "ok: exported audio is limited below the ceiling"
