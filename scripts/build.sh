#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the plug-ins in Release and installs them where hosts
# look for them (~/.vst3 and ~/.clap).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVEL_BUILD_TESTS=OFF -DTORVEL_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target TORVEL_VST3 $(cmake --build build --target help | grep -q '^TORVEL_CLAP:' && echo TORVEL_CLAP)

artefacts="build/TORVEL_artefacts/Release"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/TORVEL.vst3"
cp -r "$artefacts/VST3/TORVEL.vst3" "$HOME/.vst3/"
echo "installed $HOME/.vst3/TORVEL.vst3"
if [ -f "$artefacts/CLAP/TORVEL.clap" ]; then
  mkdir -p "$HOME/.clap"
  cp "$artefacts/CLAP/TORVEL.clap" "$HOME/.clap/"
  echo "installed $HOME/.clap/TORVEL.clap"
fi
