#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need,
# and any further packages named as arguments (scripts/fuzz.sh adds clang).
# Used by the README's commands and by CI; safe to run again.
set -euo pipefail

packages=(
  cmake g++ make pkgconf ninja-build ccache
  juce-modules-source
  libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev libfreetype-dev fontconfig-config fonts-dejavu-core
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
  libxrender-dev libxcomposite-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  libssl-dev
  xvfb xauth x11-utils
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update
  $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
