#!/usr/bin/env bash
# Pictures of the configuration tool: the tool of a build installed into a
# relocated system under a temporary directory, shown on a private X server
# (Xvfb) and driven with xdotool. Saves PNGs of every page, the File menu,
# the About box, a validation failure, a running connection test and the
# logon dialog of a connection test over tqfs (against a tqfsd of its own)
# into the folder it is given.
#
#   scripts/screenshots.sh OUTDIR [BUILDDIR]     (BUILDDIR default: build)
#
# Needs Xvfb, xdotool, xwininfo and ImageMagick's import (scripts/install-deps.sh).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [BUILDDIR]" >&2; exit 2; }
cd "$(dirname "$0")/.."
out=$(mkdir -p "$1" && cd "$1" && pwd)
build=$(cd "${2:-build}" && pwd)

root=$(mktemp -d)
xvfb_pid="" tool_pid="" silent_pid="" fsd_pid=""
cleanup() {
  for pid in $tool_pid $silent_pid $fsd_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$root"
}
trap cleanup EXIT

# The relocated system.
. scripts/relocated-system.sh
install_relocated "$root" "$build"

# A server that accepts and never answers keeps the connection test running.
silent_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(8)
held = []
while True:
    c, _ = s.accept(); held.append(c)
' "$silent_port" &
silent_pid=$!

mkdir -p "$HOME_TQ/TQUpdate/Config"
cat > "$HOME_TQ/TQUpdate/Config/tqupd-cnf.txt" <<CNF
Protocol http
Server 127.0.0.1:$silent_port
Script /updates/updscript.txt
InstallType Prompt
StartUpWait 300
LogLevel 5
OnStartCheck False
Schedule StartTime=10:00pm,EndTime=02:00am,Interval=1Hour
Schedule StartTime=04:00am,EndTime=06:00am,Interval=30Min,DayOfWeek=Sunday,DayOfMonth=15
CNF

# The private X server.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset >"$root/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 number <&"$fd" || { echo "Xvfb did not start" >&2; cat "$root/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"

trace="$root/gui-trace.txt"
export TQ_GUI_TRACE="$trace" TQ_TEST_TRACE="$root/test-trace.txt"
"$bin/tqupdcnf" &
tool_pid=$!
title="TQ Update Configuration (64bit)"
win=$(xdotool search --sync --onlyvisible --name "^TQ Update Configuration \(64bit\)$" | head -1)
[ -n "$win" ] || { echo "the main window did not appear" >&2; exit 1; }
for _ in $(seq 1 100); do grep -q "^drawn $title" "$trace" 2>/dev/null && break; sleep 0.1; done

# Waits until two captures in a row are equal, then keeps the picture.
shot() {
  local id=$1 name=$2 prev="" cur
  for _ in $(seq 1 20); do
    sleep 0.3
    import -window "$id" "$root/cur.png"
    cur=$(md5sum < "$root/cur.png")
    [ "$cur" = "$prev" ] && break
    prev=$cur
  done
  cp "$root/cur.png" "$out/$name.png"
  echo "$out/$name.png"
}
# Clicks the middle of a widget, from its rectangle in the trace.
click() {
  local name=$1 menu x y w h wx wy
  menu=$(grep "^layout " "$trace" | tail -1 | awk '{for (i = 1; i <= NF; i++) if ($i == "menu") print $(i + 1)}')
  read -r x y w h < <(grep "^rect $name " "$trace" | tail -1 | awk '{print $3, $4, $5, $6}')
  eval "$(xdotool getwindowgeometry --shell "$win" | grep -E '^(X|Y)=')"
  wx=$X wy=$Y
  xdotool mousemove $((wx + x + w / 2)) $((wy + menu + y + h / 2)) click 1
}
key() { xdotool windowfocus --sync "$win" key --clearmodifiers "$@"; }

shot "$win" connection
key alt+F2; shot "$win" schedule
key alt+F3; shot "$win" service
key alt+F1

# The File menu.
key alt+f
sleep 0.5
menu_win=$(xdotool search --onlyvisible --class "" 2>/dev/null | while read -r id; do
  [ "$id" != "$win" ] && xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id"; done | tail -1)
import -window root "$root/root.png"
eval "$(xdotool getwindowgeometry --shell "$win" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
convert "$root/root.png" -crop "${WIDTH}x$((HEIGHT / 2))+$X+$Y" +repage "$out/file-menu.png"
echo "$out/file-menu.png"
key Escape
sleep 0.3

# The About box.
key alt+h
sleep 0.5
xdotool key a
about=$(xdotool search --sync --onlyvisible --name "^TQ Info$" | head -1)
shot "$about" about
xdotool windowfocus --sync "$about" key Return
sleep 0.5

# A validation failure: the server emptied, then Save.
click DFSERVER
key ctrl+a BackSpace
click DFSAVECONFIG
shot "$win" validation-failure
key Escape
wait "$tool_pid" || true
tool_pid=""

# Starts the tool afresh (tool_pid, win) and a connection test from its
# connection page.
start_test() {
  : > "$trace"
  "$bin/tqupdcnf" &
  tool_pid=$!
  win=$(xdotool search --sync --onlyvisible --name "^TQ Update Configuration \(64bit\)$" | head -1)
  for _ in $(seq 1 100); do grep -q "^drawn $title" "$trace" 2>/dev/null && break; sleep 0.1; done
  key alt+F3
  sleep 0.3
  click DFTEST
}

# A running connection test against the server that never answers.
start_test
for _ in $(seq 1 100); do grep -q "^status 1 Elapsed Time: 00:00:03" "$trace" && break; sleep 0.1; done
shot "$win" test-running
kill "$silent_pid" 2>/dev/null || true
wait "$silent_pid" 2>/dev/null || true
silent_pid=""
for _ in $(seq 1 300); do grep -q "Test Complete - View Log For Results" "$trace" && break; sleep 0.1; done
shot "$win" test-complete

key Escape
wait "$tool_pid" || true
tool_pid=""

# The logon dialog, as a connection test over tqfs asks for the user and
# password the configuration lacks: tqfsd serves an empty folder with a
# host key and an account of its own, its key pinned for the tool.
fsd="$build/server/tqfsd"
if [ -x "$fsd" ] && [ -f "$HOME_TQ/xml/common/logon.xml" ]; then
  "$fsd" hostkey --bits 2048 --host localhost --out "$root/fsd-host-key" >/dev/null 2>&1
  printf '%s\n' 'shots-pw' | "$fsd" passwd --file "$root/fsd-accounts" --scrypt 1024,8,1 add shots >/dev/null 2>&1
  mkdir -p "$root/fsd-root"
  "$fsd" serve --host-key "$root/fsd-host-key" --accounts "$root/fsd-accounts" --port 0 \
    --port-file "$root/fsd-port" --root "$root/fsd-root" --dh ffdhe2048 2>"$root/fsd.log" &
  fsd_pid=$!
  for _ in $(seq 1 200); do [ -s "$root/fsd-port" ] && break; sleep 0.1; done
  fsd_port=$(cat "$root/fsd-port")
  "$fsd" hostkey --show "$root/fsd-host-key" --host 127.0.0.1 --port "$fsd_port" | tail -n +2 \
    > "$HOME_TQ/TQUpdate/Config/tqfs-known-hosts.txt"
  cat > "$HOME_TQ/TQUpdate/Config/tqupd-cnf.txt" <<CNF
Protocol tqfs
Server 127.0.0.1:$fsd_port
Script updscript.txt
InstallType Prompt
StartUpWait 300
LogLevel 5
OnStartCheck False
Schedule StartTime=10:00pm,EndTime=02:00am,Interval=1Hour
CNF
  start_test
  for _ in $(seq 1 200); do grep -q "^drawn Login to: 127.0.0.1" "$trace" && break; sleep 0.1; done
  logon=$(xdotool search --sync --onlyvisible --name "^Login to: 127\.0\.0\.1$" | head -1)
  if [ -n "$logon" ]; then
    shot "$logon" logon-dialog
    # The dialog over the main window, which stays inert meanwhile.
    import -window root "$root/root.png"
    eval "$(xdotool getwindowgeometry --shell "$win" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    convert "$root/root.png" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$out/logon-over-main.png"
    echo "$out/logon-over-main.png"
    xdotool windowfocus --sync "$logon" key Escape
  fi
  for _ in $(seq 1 300); do grep -q "Test Complete - View Log For Results" "$trace" && break; sleep 0.1; done
  kill "$fsd_pid" 2>/dev/null || true
  wait "$fsd_pid" 2>/dev/null || true
  fsd_pid=""
fi

key Escape
wait "$tool_pid" || true
tool_pid=""
