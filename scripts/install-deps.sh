#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Used by the README's commands and by CI; safe to run again. Extra package
# names given as arguments are installed too (scripts/screenshot.sh asks for
# its capture tools that way, scripts/test.sh and scripts/fuzz.sh for clang and
# its sanitizer and libFuzzer runtimes).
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
  libxxhash-dev        # the digests an export keeps of the media files it writes
  xvfb xauth x11-utils
  xdotool              # works the real program's windows in the program tests
  e2fsprogs mount      # ext4 file systems the clean-up tests make and mount, as root
  ntfs-3g exfat-fuse exfatprogs  # NTFS and exFAT drives the removable-drive tests make and mount, as root
  sox
  timgm6mb-soundfont   # a real General MIDI bank for the SoundFont import tests
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=0

if [ "${#missing[@]}" -gt 0 ]; then
  $sudo_cmd apt-get update
  updated=1
  $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi

# FluidSynth plays an exported SoundFont in one test. It is not needed to
# build or run the program: when it cannot be installed, that test says so
# and is skipped.
if ! command -v fluidsynth >/dev/null 2>&1; then
  { [ "$updated" -eq 1 ] || $sudo_cmd apt-get update; } &&
    $sudo_cmd apt-get install -y --no-install-recommends fluidsynth ||
    echo "fluidsynth could not be installed; the SoundFont playback test will be skipped" >&2
fi
