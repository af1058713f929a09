#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again: packages that are
# already installed are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  juce-modules-source juce-tools
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev
  libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev libgl-dev libglu1-mesa-dev
  libcurl4-openssl-dev libpng-dev libjpeg-dev zlib1g-dev
  libopus-dev libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libmp3lame-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libebur128-dev
  libglib2.0-dev
  dpf-source
  xvfb xauth
  openssl
  fonts-dejavu-core
  ardour qtractor
  openbox xdotool x11-utils jackd2 python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
