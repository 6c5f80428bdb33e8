#!/usr/bin/env bash
# Builds the Windows program (windows preset) and packs what a streamer takes:
# dist/launcher-windows-x64.zip with launcher.exe and LISEZMOI.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/build.sh windows

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cp build-windows/launcher.exe "$stage/"
# Windows line ends, so that every text editor shows the lines.
sed 's/$/\r/' packaging/windows/LISEZMOI.txt > "$stage/LISEZMOI.txt"
mkdir -p dist
rm -f dist/launcher-windows-x64.zip
(cd "$stage" && cmake -E tar cf "$OLDPWD/dist/launcher-windows-x64.zip" --format=zip \
  launcher.exe LISEZMOI.txt)
echo "dist/launcher-windows-x64.zip"
