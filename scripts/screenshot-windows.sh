#!/usr/bin/env bash
# Takes docs/window-windows.png: OstrelHub.exe's settings window under Wine,
# in a Wine virtual desktop so that the window has its title bar.
#   scripts/screenshot-windows.sh BUILD_DIR [OUTPUT]
# Run it through scripts/wine-env.sh, which provides the prefix and display.
set -euo pipefail

build=$(realpath "$1")
out=$(realpath -m "${2:-docs/window-windows.png}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$build/OstrelHub.exe" "$work/"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '{\r\n  "port": %s\r\n}' "$port" >"$work/hub_settings.json"

# The desktop is a little larger than the window, which Wine centres in it.
(cd "$work" && exec wine explorer /desktop=OstrelHubShot,480x370 OstrelHub.exe) &
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/health" && break
  sleep 0.2
done
# One event, so that the count shows; then let the 500 ms refresh draw it.
curl -s -o /dev/null -H 'Content-Type: application/json' \
  -d '{"channel":"demo","event":"open","ticket":"1001","symbol":"USDJPY"}' "http://127.0.0.1:$port/v1/publish"
sleep 1.5

shot="$work/desktop.png"
desktop=$(xwininfo -root -tree | awk '/OstrelHubShot/ {print $1; exit}')
if [ -n "$desktop" ]; then
  import -window "$desktop" "$shot"
else
  import -window root -crop 480x370+0+0 "$shot"
fi
# Cut the window out of the desktop: a frame of the desktop's own colour
# makes every corner background, which -trim then takes away.
background=$(convert "$shot" -format '%[pixel:p{479,369}]' info:)
convert "$shot" -bordercolor "$background" -border 1 -trim +repage "$out"
curl -s -o /dev/null -X POST "http://127.0.0.1:$port/v1/shutdown"
wait
echo "wrote $out"
