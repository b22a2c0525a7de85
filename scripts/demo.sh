#!/usr/bin/env bash
# The program's main job, live: starts the stand-in SQL server with a small
# sample database, points the program at it with a short backup interval, runs
# it under Wine (on your display, or on a private virtual one with screenshots
# saved every few seconds), and shows the backups as the server writes them.
# Ctrl+C stops the program, the server and any display this script started.
set -euo pipefail
ZELVAR_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export ZELVAR_ROOT
cd "$ZELVAR_ROOT"

bash scripts/setup-debian.sh

INTERVAL_HOURS=${INTERVAL_HOURS:-0.005}   # 18 seconds
PASSWORD=plumcart48203957
DEMO=$ZELVAR_ROOT/build/demo

echo "building (first time: a few minutes)..."
cmake -S . -B build/demo-native -G Ninja -DCMAKE_BUILD_TYPE=Release >build/demo-native.log 2>&1
cmake --build build/demo-native -j2 --target tds_standin zelvar_scramble >>build/demo-native.log 2>&1
cmake -S . -B build/demo-win64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >build/demo-win64.log 2>&1
cmake --build build/demo-win64 -j2 --target zelvar >>build/demo-win64.log 2>&1
PROGRAM="$ZELVAR_ROOT/build/demo-win64/app/Zelvar数据库备份.exe"

rm -rf "$DEMO"; mkdir -p "$DEMO"/{data,screenshots} "$DEMO"/backups/{d,e,f}
source scripts/wine-env.sh

server_pid=""; program_pid=""; shots_pid=""
cleanup() {
  set +e  # stop everything, whatever has already gone
  trap - INT TERM EXIT
  echo; echo "stopping..."
  [ -n "$shots_pid" ] && kill "$shots_pid" 2>/dev/null
  zelvar_wine_stop
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  zelvar_xvfb_stop
  echo "stopped. Backups are in $DEMO/backups, screenshots (if any) in $DEMO/screenshots."
}
trap cleanup INT TERM EXIT

# The server, with the three drive letters of its own file system.
build/demo-native/tools/tds_standin/tds_standin --data "$DEMO/data" --port 0 --browser-port 0 \
  --seed ZAVAZ:4194304 --drive "D=$DEMO/backups/d" --drive "E=$DEMO/backups/e" --drive "F=$DEMO/backups/f" \
  --log "$DEMO/statements.log" --ready-file "$DEMO/ready" >"$DEMO/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$DEMO/ready" ] && break; sleep 0.1; done
port=$(head -1 "$DEMO/ready")
echo "stand-in SQL server listening on 127.0.0.1,$port (database ZAVAZ)"

# Wine, with D:, E:, F: on the same folders the server writes to.
zelvar_odbc_env "$DEMO/odbc" x86_64
zelvar_wine_prefix "$DEMO/prefix" x86_64
for l in d e f; do zelvar_wine_drive "$l" "$DEMO/backups/$l"; done

# Under its installed name, in the encoding Wine uses for file names.
mkdir -p "$DEMO/program"
cp "$PROGRAM" "$DEMO/program/$(gbk 'Zelvar数据库备份.exe')"
PROGRAM="$DEMO/program/$(gbk 'Zelvar数据库备份.exe')"

mm=$(build/demo-native/zelvar_scramble "$PASSWORD")
printf '[sql]\r\nip=127.0.0.1,%s\r\nyhm=sa\r\nmm=%s\r\nlj=D:\\\r\nlj7=E:\\\r\nlj8=F:\\\r\nsj=%s\r\nSJKM=ZAVAZ\r\n' \
  "$port" "$mm" "$INTERVAL_HOURS" >"$WINEPREFIX/drive_c/windows/zvsql.ini"
echo "settings: backup ZAVAZ every $INTERVAL_HOURS h into D:\\, E:\\ and F:\\"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "showing the program on your display $DISPLAY (it sits in the notification area once connected)"
else
  zelvar_xvfb_start
  echo "no display: running on a virtual one ($DISPLAY), screenshots every 10 s in $DEMO/screenshots"
  ( n=0; while sleep 10; do n=$((n + 1)); import -display "$DISPLAY" -window root "$DEMO/screenshots/shot-$n.png" 2>/dev/null; done ) &
  shots_pid=$!
fi

"$WINELOADER" "$PROGRAM" >"$DEMO/program.out" 2>&1 &
program_pid=$!
echo "program started; waiting for backups (Ctrl+C to stop)"
echo

seen=0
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
  sleep 2
done
echo "the program has ended"
