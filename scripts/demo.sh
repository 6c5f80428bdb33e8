#!/usr/bin/env bash
# Makes a demo folder and starts the panel in it: the program, a stand-in
# game server and live bot that behave towards the panel as the real ones
# do, and a year of past lives in the bot's database.
#
#   scripts/demo.sh [FOLDER]
#
# FOLDER defaults to ${XDG_DATA_HOME:-$HOME/.local/share}/launcher-demo and
# must lie outside the repository. Like scripts/start.sh, it installs what is
# missing and builds first; with LAUNCHER_BIN set it does neither and takes
# that program instead.
#
# Run again, it refreshes the program and the stand-ins and keeps the rest:
# the database with every live recorded so far, the worlds, the settings.
# Delete tiktok_events.db there to get a new year of past lives.
#
# The folder:
#   launcher                the program (a copy)
#   server.jar              a placeholder: bin/java plays the server
#   bin/java                the game server stand-in (python3)
#   bin/python              python3, the name the panel runs the bot with
#   quorvel.py              the live bot stand-in, with live_events.py and
#                           dashboard/ (its pages on port 8080)
#   tiktok_events.db        the year of past lives, then the demo's own
#   vip_donors.json, tiktok_actions.json, server.properties, eula.txt
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
stand_ins="$repo/scripts/demo"
folder=${1:-${XDG_DATA_HOME:-$HOME/.local/share}/launcher-demo}

# The panel keeps its window's profile and the worlds in its folder.
folder=$(realpath -m "$folder")
case "$folder/" in
  "$(realpath "$repo")/"*)
    echo "demo.sh: $folder lies inside the repository; give a folder outside it" >&2
    exit 2
    ;;
esac

if [ -n "${LAUNCHER_BIN:-}" ]; then
  program=$LAUNCHER_BIN
else
  "$repo/scripts/install.sh"
  "$repo/scripts/build.sh" release
  program="$repo/build/launcher"
fi

# Copied beside and moved in place: a panel still running from the folder
# keeps its own file.
put() {
  install -m "$3" "$1" "$2.new"
  mv -f "$2.new" "$2"
}
# Written only where the file is missing: the streamer's own settings stay.
keep_or_write() {
  [ -e "$1" ] || printf '%s\n' "$2" >"$1"
}

mkdir -p "$folder/bin" "$folder/dashboard"
put "$program" "$folder/launcher" 755
put "$stand_ins/java" "$folder/bin/java" 755
put "$stand_ins/quorvel.py" "$folder/quorvel.py" 644
put "$stand_ins/live_events.py" "$folder/live_events.py" 644
for page in "$stand_ins"/dashboard/*.html; do
  put "$page" "$folder/dashboard/$(basename "$page")" 644
done
# The panel starts the bot with "python", which Debian names python3.
ln -sfn "$(python3 -c 'import sys; print(sys.executable)')" "$folder/bin/python"

keep_or_write "$folder/server.jar" "Placeholder of the demo: bin/java plays the game server."
keep_or_write "$folder/eula.txt" "# The demo's server is a stand-in with no licence of its own.
eula=true"
keep_or_write "$folder/server.properties" "#Minecraft server properties
level-name=world
gamemode=survival
difficulty=normal
max-players=20
motd=TALVIK - TIKTOK vers MINECRAFT
server-ip=
server-port=25565"
keep_or_write "$folder/tiktok_actions.json" '{"tiktok_username": "Talvik"}'
if [ ! -e "$folder/tiktok_events.db" ]; then
  echo "Writing a year of past lives into $folder ..."
  python3 "$stand_ins/past_lives.py" "$folder"
fi

echo "Demo folder: $folder"
cd "$folder"
PATH="$folder/bin:$PATH" exec "$folder/launcher"
