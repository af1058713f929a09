#!/usr/bin/env bash
# Regenerates every skin asset under resources/: the layout, the pictures and the logos.
# Needs the JUCE build tools of scripts/setup.sh and Debian's python3-pil.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-tools}"

python3 "$root/tools/make_ui_layout.py"
cmake -S "$root/tools" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target torvel_skin_art
"$build/torvel_skin_art_artefacts/Release/torvel_skin_art" "$root/resources" --preview "$build/preview"
/usr/bin/python3 "$root/tools/compact_png.py" "$root"/resources/skin/knob_*.png
echo "preview: $build/preview/skin_art_preview_1x.png and _2x.png"
