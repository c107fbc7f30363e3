#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build, run and test the hub.
# Safe to run repeatedly: it does nothing when every package is present.
set -euo pipefail

PKGS=(
  # core build
  cmake g++ make pkg-config python3 libasio-dev libcli11-dev googletest libgtest-dev libgmock-dev
  unicode-data
  # window (Qt) and its tests / screenshots
  qt6-base-dev xvfb xauth x11-utils imagemagick fonts-noto-cjk
  # browser tests
  chromium nodejs
  # Windows cross build and its tests under Wine
  g++-mingw-w64-x86-64 wine wine64 fonts-wine
  # fuzzing, benchmarks
  clang libclang-rt-14-dev libbenchmark-dev apache2-utils wrk nginx-light
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
