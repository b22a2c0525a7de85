#!/usr/bin/env bash
# The program's main job, live: starts the stand-in SQL server with a small
# sample database, points the program at it with a short backup interval, runs
# it under Wine (on your display, or on a private virtual one with screenshots
# saved every few seconds), and shows the backups as the server writes them.
# Ctrl+C stops the program, the server and any display this script started.
#
#   bash scripts/demo.sh                 until Ctrl+C
#   bash scripts/demo.sh --for SECONDS   the same run on a private display,
#       stopped after SECONDS, then checked as a user would see it: at least
#       two timed backup runs of three files each, every file accepted by a
#       restore check on the server, the program's activity log (read from its
#       window) ending in 备份成功, and after the stop nothing this script
#       started still running and no port left open. Exits non-zero otherwise.
set -euo pipefail
ZELVAR_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export ZELVAR_ROOT
cd "$ZELVAR_ROOT"

FOR=""
case "${1:-}" in
  "") ;;
  --for) FOR=${2:?--for needs a number of seconds}; [[ $FOR =~ ^[0-9]+$ ]] || { echo "--for SECONDS"; exit 2; } ;;
  *) echo "usage: demo.sh [--for SECONDS]"; exit 2 ;;
esac

bash scripts/setup-debian.sh
source scripts/common.sh
source scripts/wine-env.sh

INTERVAL_HOURS=${INTERVAL_HOURS:-0.005}   # 18 seconds
PASSWORD=plumcart48203957
DEMO=${ZELVAR_DEMO_DIR:-$ZELVAR_ROOT/build/demo}

echo "building (first time: a few minutes)..."
mkdir -p build
zelvar_build native build/demo-native.build.log tds_standin zelvar_scramble ||
  { echo "the build failed:"; tail -30 build/demo-native.build.log; exit 1; }
zelvar_build win64 build/demo-win64.build.log zelvar program_probe ||
  { echo "the build failed:"; tail -30 build/demo-win64.build.log; exit 1; }
WIN64=$(zelvar_preset_dir win64)
PROGRAM="$ZELVAR_ROOT/$WIN64/win32/Zelvar数据库备份.exe"
PROBE="$ZELVAR_ROOT/$WIN64/probe/program_probe.exe"

rm -rf "$DEMO"; mkdir -p "$DEMO"/{data,screenshots} "$DEMO"/backups/{d,e,f}

shots_pid=""; program_pid=""; server_pid=""; port=""
stop_program() {
  # The screenshot loop and the sleep it is in.
  [ -n "$shots_pid" ] && pkill -P "$shots_pid" 2>/dev/null; [ -n "$shots_pid" ] && kill "$shots_pid" 2>/dev/null
  [ -n "$shots_pid" ] && wait "$shots_pid" 2>/dev/null
  shots_pid=""
  zelvar_wine_stop
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  program_pid=""
  # wineserver -k returns before the prefix's last process has gone.
  [ -n "${WINEPREFIX:-}" ] && /usr/lib/wine/wineserver -w 2>/dev/null
  true
}
cleanup() {
  set +e  # stop everything, whatever has already gone
  trap - INT TERM EXIT
  echo; echo "stopping..."
  stop_program
  zelvar_standin_stop
  zelvar_xvfb_stop
  echo "stopped. Backups are in $DEMO/backups, screenshots (if any) in $DEMO/screenshots."
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server, with the three drive letters of its own file system.
zelvar_standin_start "$DEMO" --seed ZAVAZ:4194304 \
  --drive "D=$DEMO/backups/d" --drive "E=$DEMO/backups/e" --drive "F=$DEMO/backups/f"
server_pid=$ZELVAR_STANDIN_PID port=$ZELVAR_STANDIN_PORT
echo "stand-in SQL server listening on 127.0.0.1,$port (database ZAVAZ)"

# Wine, with D:, E:, F: on the same folders the server writes to.
zelvar_odbc_env "$DEMO/odbc" x86_64
zelvar_wine_prefix "$DEMO/prefix" x86_64
for l in d e f; do zelvar_wine_drive "$l" "$DEMO/backups/$l"; done

# Under its installed name, in the encoding Wine uses for file names.
PROGRAM=$(zelvar_copy_program "$PROGRAM" "$DEMO/program")

mm=$(build/native/zelvar_scramble "$PASSWORD")
zelvar_write_settings "127.0.0.1,$port" "$mm" 'D:\' 'E:\' 'F:\' "$INTERVAL_HOURS" ZAVAZ
echo "settings: backup ZAVAZ every $INTERVAL_HOURS h into D:\\, E:\\ and F:\\"

if [ -z "$FOR" ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "showing the program on your display $DISPLAY (it sits in the notification area once connected)"
else
  zelvar_xvfb_start
  echo "no display: running on a virtual one ($DISPLAY), screenshots every 10 s in $DEMO/screenshots"
  ( n=0; while sleep 10; do n=$((n + 1)); import -display "$DISPLAY" -window root "$DEMO/screenshots/shot-$n.png"; done ) 2>/dev/null &
  shots_pid=$!
fi

"$WINELOADER" "$PROGRAM" >"$DEMO/program.out" 2>&1 &
program_pid=$!
if [ -n "$FOR" ]; then echo "program started; watching for $FOR s"; else echo "program started; waiting for backups (Ctrl+C to stop)"; fi
echo

seen=0
started=$SECONDS
while kill -0 "$program_pid" 2>/dev/null; do
  if [ -f "$DEMO/statements.log" ]; then
    total=$(wc -l <"$DEMO/statements.log")
    if [ "$total" -gt "$seen" ]; then
      tail -n +"$((seen + 1))" "$DEMO/statements.log" | head -n "$((total - seen))" | LC_ALL=C grep -a -i -E 'backup|restore|login' || true
      seen=$total
    fi
  fi
  find "$DEMO/backups" -type f -printf '%p\n' 2>/dev/null | sort >"$DEMO/files.now"
  touch "$DEMO/files.seen"
  comm -13 "$DEMO/files.seen" "$DEMO/files.now" | while read -r f; do
    # Wine and the server store names in GBK; the terminal wants UTF-8.
    echo "new backup file: $(printf '%s' "${f#$DEMO/backups/}" | iconv -f GBK -t UTF-8) ($(stat -c %s "$f") bytes)"
  done
  mv "$DEMO/files.now" "$DEMO/files.seen"
  [ -n "$FOR" ] && [ $((SECONDS - started)) -ge "$FOR" ] && break
  sleep 2
done
if [ -z "$FOR" ]; then
  echo "the program has ended"
  exit 0
fi

# ---------------------------------------------------------------- the checks
set +e
problems=()
kill -0 "$program_pid" 2>/dev/null || problems+=("the program ended by itself before $FOR s")

# What the window shows: the activity log box, read from the running program.
# A run may be under way at this moment; give it time to end.
# The log is UTF-8 from here on, whatever the locale Wine runs in.
utf8() { LC_ALL=C.UTF-8 "$@"; }
activity="" last=""
for _ in $(seq 20); do
  activity=$("$WINELOADER" "$PROBE" log 2>"$DEMO/probe.err" | tr -d '\r')
  last=$(printf '%s\n' "$activity" | utf8 grep -v '^[[:space:]]*$' | tail -1)
  printf '%s\n' "$last" | utf8 grep -q '备份成功$' && break
  sleep 1
done
printf '%s\n' "$activity" >"$DEMO/activity.log"
runs=$(printf '%s\n' "$activity" | utf8 grep -c '备份成功$')
echo "activity log (from the window): $runs runs reported done; last line: $last"
printf '%s\n' "$last" | utf8 grep -q '备份成功$' ||
  problems+=("the activity log does not end in 备份成功 (last line: '$last'; $DEMO/activity.log)")
[ "$runs" -ge 2 ] || problems+=("fewer than two backup runs in the activity log ($runs)")

# Stop the program (as Ctrl+C would), then check with the server still up
# that every file it left is a backup a restore accepts. A backup the server
# was writing when the program went is finished or undone when the server
# sees the connection close: wait for that, or the files on the drives and
# the backups it logged need not agree yet.
stop_program
open_sessions() {
  awk -F'\t' '$2 != "0" { seen[$2] = 1 } $3 == "disconnect" { gone[$2] = 1 }
    END { n = 0; for (c in seen) if (!(c in gone)) n++; print n }' "$DEMO/statements.log" 2>/dev/null
}
for _ in $(seq 60); do [ "$(open_sessions)" = 0 ] && break; sleep 0.5; done
[ "$(open_sessions)" = 0 ] ||
  problems+=("the server still had $(open_sessions) of the program's connections open 30 s after it stopped")
verdict=$(/usr/bin/python3 scripts/demo-check.py "$DEMO" "$port" "$PASSWORD")
echo "$verdict" | grep -v '^PROBLEM '
while IFS= read -r p; do problems+=("${p#PROBLEM }"); done < <(echo "$verdict" | grep '^PROBLEM ')
echo "$verdict" | grep -q '^files:' || problems+=("the restore check did not run")

# Stop the rest and look for anything left behind.
xvfb_pid=${ZELVAR_XVFB_PID:-}; display=${DISPLAY:-}
cleanup
for p in $server_pid $xvfb_pid; do kill -0 "$p" 2>/dev/null && problems+=("process $p ($(cat /proc/$p/comm)) still running"); done
for e in /proc/[0-9]*/environ; do
  if tr '\0' '\n' 2>/dev/null <"$e" | grep -qx "WINEPREFIX=$DEMO/prefix"; then
    p=${e#/proc/}; p=${p%/environ}
    problems+=("Wine process $p ($(cat /proc/$p/comm 2>/dev/null)) still running")
  fi
done
[ -n "$display" ] && [ -e "/tmp/.X${display#:}-lock" ] && problems+=("display $display still there")
ss -Hltn 2>/dev/null | grep -qE "[:.]$port\b" && problems+=("port $port still open")

if [ ${#problems[@]} -gt 0 ]; then
  for p in "${problems[@]}"; do echo "demo: $p"; done
  # One line that says what went wrong, for the test summary.
  echo "demo: FAILED (${#problems[@]} problems: $(IFS=';'; echo "${problems[*]}" | sed 's/;/; /g'); $DEMO)"
  exit 1
fi
echo "demo: passed ($runs runs in $FOR s, every file accepted, nothing left running)"
