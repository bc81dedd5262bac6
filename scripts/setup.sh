#!/usr/bin/env bash
# Installs everything Kelvarotha needs to build and test on Debian, then builds every preset
# that the caller names (default: linux and windows); `setup.sh packages` installs and builds
# nothing. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ gcc clang libclang-rt-14-dev libgtest-dev googletest clang-format
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    g++-mingw-w64-i686-posix wine wine64 xvfb xdotool imagemagick x11-utils
    osslsigncode openssl python3 zip unzip binutils file time zlib1g-dev libz-mingw-w64-dev
    mono-mcs mono-utils lld llvm chromium python3-jsonschema golang-go nsis)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(linux windows)
[ "${presets[*]}" != packages ] || exit 0
for preset in "${presets[@]}"; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
