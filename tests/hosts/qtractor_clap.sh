#!/usr/bin/env bash
# Real CLAP host: qtractor's plug-in scanner loads TORVEL.clap and lists it with two audio inputs
# and outputs, one MIDI input and its 32 controls.
# Usage: qtractor_clap.sh <build folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/support.bash"

build="${1:?usage: $0 <build folder>}"
module=$(find_artefact "$build" "CLAP/TORVEL.clap")
scanner=$(dpkg -L qtractor 2>/dev/null | grep -E '/qtractor_plugin_scan$' | head -n1 || true)
[ -x "$scanner" ] || fail "qtractor's plug-in scanner is not installed (scripts/setup.sh installs qtractor)"

make_private_home
mkdir -p "$HOME/.clap"
cp "$module" "$HOME/.clap/TORVEL.clap"
copy="$HOME/.clap/TORVEL.clap"

# The scanner reads "CLAP:" and a module path per line and prints one line per plug-in:
# type|name|audio ins:outs|MIDI ins:outs|control ins:outs|flags|path|index|id
output=$(echo "CLAP:$copy" | timeout 120 "$scanner" 2>&1) || fail "the scanner exited with $?: $output"
echo "$output"
line=$(grep -E '^CLAP\|' <<<"$output" || true)
[ "$(grep -c . <<<"$line")" -eq 1 ] || fail "expected exactly one CLAP plug-in in the scan"

IFS='|' read -r kind name audio midi controls flags path index _ <<<"$line"
[ "$kind" = "CLAP" ] || fail "type $kind"
[ "$name" = "TORVEL" ] || fail "name '$name'"
[ "$audio" = "2:2" ] || fail "audio channels $audio, expected 2:2"
[ "$midi" = "1:0" ] || fail "MIDI ports $midi, expected 1:0"
[ "$controls" = "32:0" ] || fail "controls $controls, expected 32:0"
[ "$path" = "$copy" ] || fail "path $path"
[ "$index" = "0" ] || fail "index $index"
echo "ok: qtractor lists TORVEL (audio $audio, MIDI $midi, controls $controls, flags $flags)"
