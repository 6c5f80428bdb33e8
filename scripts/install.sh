#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the
# panel: Debian packages first, then the npm packages of the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libboost-dev nlohmann-json3-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool x11-utils imagemagick fonts-noto-color-emoji
  chromium wrk python3 iproute2 procps
  g++-mingw-w64-x86-64-posix wine wine64
  clang libclang-rt-14-dev
)
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
fi

# node_modules follows the committed lock file; the stamp is the lock it came from.
stamp=node_modules/.installed-from-lock
if ! cmp -s package-lock.json "$stamp" 2>/dev/null; then
  # No install scripts: the packages are test tools and source files, nothing to
  # build (the SQLite package would otherwise compile a Node.js module).
  npm ci --ignore-scripts --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
