#!/usr/bin/env bash
# Installs the Debian packages Movenna builds and runs with. Safe to run again:
# packages already present are skipped, and nothing asks questions.
set -euo pipefail
# .ci/run installs once at its start and then sets this for the scripts it runs.
[ "${MOVENNA_DEPS_READY:-}" = 1 ] && exit 0

packages=(
  g++ cmake ninja-build pkg-config clang-format ccache lld
  qt6-base-dev qt6-svg-dev qt6-multimedia-dev qt6-l10n-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-alsa
  libcurl4-openssl-dev
  ffmpeg libavformat-dev libavcodec-extra
  libgtest-dev
  xvfb xauth x11-utils imagemagick
  parallel
  dbus
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo -E); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
