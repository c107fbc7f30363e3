#!/usr/bin/env bash
# Runs a command with everything the Windows leg's tests need under Wine:
#   scripts/wine-env.sh BUILD_DIR COMMAND [ARGS...]
# - a private Wine prefix in BUILD_DIR/wineprefix, made once (wineboot -i),
#   with Japanese UI font names pointed at Noto Sans CJK JP and windows that
#   need no window manager (scripts/wine-prefix.reg);
# - one virtual X display (Xvfb) for the windows of the run;
# - one persistent wineserver for the whole run, so that each program under
#   test starts in a fraction of a second, stopped again afterwards.
set -euo pipefail

build=$(realpath "$1")
shift

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

here=$(dirname "$(realpath "$0")")
settings="$here/wine-prefix.reg"
stamp="$WINEPREFIX/.ostrel-ready"

if [ ! -f "$stamp" ]; then
  rm -rf "$WINEPREFIX"
  echo "wine-env: preparing $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  # Wine's own fonts (Tahoma, Marlett for the caption buttons) from Debian's
  # fonts-wine; this Wine does not find them by itself.
  ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
fi
# The stamp holds the checksum of the registry settings last imported.
sum=$(sha1sum <"$settings")
if [ "$(cat "$stamp" 2>/dev/null)" != "$sum" ]; then
  wine regedit /S "$(winepath -w "$settings")" >/dev/null 2>&1
  wineserver -w
  echo "$sum" >"$stamp"
fi

xvfb_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# -displayfd picks a free display number and writes it once the server
# listens, so there is no race with other X servers on the machine.
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
read -r display <"$fifo"
rm -f "$fifo"
export DISPLAY=":$display"

wineserver -p
# Start Wine's own services now, detached from the caller's output: a service
# started by the first test would inherit that test's stdout and CTest would
# wait for the pipe to close until the wineserver ends.
wineboot </dev/null >/dev/null 2>&1
"$@"
