#!/usr/bin/env bash
# Measures what the program itself costs against the least a program can do
# for the same work, on this machine, in one run, and prints the ratios with
# their goals; no figure decides the exit code. Builds with the presets
# (native-release: the stand-in without sanitizers and its backup reader;
# win64: the program, its probe and the yardsticks in bench/; win32: the
# release file).
#   1. the backup chain without a rate limit on a small database, program and
#      bench/chain_client.cpp (the same ODBC calls on one connection) taking
#      turns, CHAINS chains each (default 20): from the tick (posted by
#      probe, or the client's own start) to the first backup
#      request and between one backup's answer and the next request, as
#      bench/wire_clock.py sees them to the microsecond on the way to the
#      server; every file read back with the stand-in's own reader;
#   2. the resident memory of the idle, connected program against
#      bench/bare_window.cpp (one connection, one window) and
#      bench/controls_window.cpp (the same with the program's controls, fonts
#      and libraries), and the CPU time of the idle program over IDLE_SECONDS
#      (default 60);
#   3. start-up to the tray icon against both, STARTS alternating starts
#      (default 11), and the program's start without settings;
#   4. the stand-in's backup against cp (tools/tds_standin/bench), 1 GiB;
#   5. the size of the release program file.
# --quick: 3 chains, 3 starts, 5 s of idle, 64 MiB for the stand-in against
# cp with the page cache warm; it fails only when a measure of the summary has
# no figure.
# The Windows programs run as 64-bit programs under wine64 (32-bit Wine is
# emulated on these machines); the size is that of the 32-bit release build.
set -euo pipefail
ZELVAR_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export ZELVAR_ROOT
cd "$ZELVAR_ROOT"

QUICK=""
case "${1:-}" in
  "") ;;
  --quick) QUICK=1 ;;
  *) echo "usage: bench.sh [--quick]"; exit 2 ;;
esac

bash scripts/setup-debian.sh
source scripts/common.sh
source scripts/wine-env.sh

if [ -n "$QUICK" ]; then
  RUN=${ZELVAR_BENCH_RUN:-$ZELVAR_ROOT/build/bench-quick}
  CHAINS=${CHAINS:-3} STARTS=${STARTS:-3} IDLE_SECONDS=${IDLE_SECONDS:-5}
  # Warm: dropping the page cache would slow whatever else runs beside.
  CP_BYTES=${CP_BYTES:-$((64 * 1024 * 1024))} CP_ROUNDS=${CP_ROUNDS:-3} CP_CACHE=${CP_CACHE:-warm}
else
  RUN=${ZELVAR_BENCH_RUN:-$ZELVAR_ROOT/build/bench-run}
  CHAINS=${CHAINS:-20} STARTS=${STARTS:-11} IDLE_SECONDS=${IDLE_SECONDS:-60}
  CP_BYTES=${CP_BYTES:-$((1024 * 1024 * 1024))} CP_ROUNDS=${CP_ROUNDS:-5} CP_CACHE=${CP_CACHE:-cold}
fi
DB=BENCH
DB_BYTES=$((1024 * 1024))
PASSWORD=plumcart48203957

note() { printf '\n== %s\n' "$*"; }

# ---------------------------------------------------------------- builds
note "build"
rm -rf "$RUN"; mkdir -p "$RUN"
# The stand-in is timed as it is, not under the sanitizers of the test build.
zelvar_build native-release "$RUN/build-native.log" tds_standin zelvar_scramble tds_standin_backup_info ||
  { tail -30 "$RUN/build-native.log"; exit 1; }
NATIVE=$ZELVAR_ROOT/$(zelvar_preset_dir native-release)
ZELVAR_STANDIN_BIN=$NATIVE/tools/tds_standin/tds_standin
BACKUP_INFO=${ZELVAR_BACKUP_INFO:-$NATIVE/tools/tds_standin/tds_standin_backup_info}
zelvar_build win64 "$RUN/build-win64.log" zelvar chain_client bare_window controls_window startup_probe program_probe ||
  { tail -30 "$RUN/build-win64.log"; exit 1; }
zelvar_build win32 "$RUN/build-win32.log" zelvar || { tail -30 "$RUN/build-win32.log"; exit 1; }
W64=$ZELVAR_ROOT/$(zelvar_preset_dir win64)
RELEASE=$(zelvar_preset_dir win32)/win32/Zelvar数据库备份.exe

# ---------------------------------------------------------------- Wine, display, server
program_pid=""; other_pid=""; client_pid=""; wire_pid=""
cleanup() {
  set +e
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$other_pid" ] && kill "$other_pid" 2>/dev/null
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
  [ -n "$wire_pid" ] && kill "$wire_pid" 2>/dev/null
  zelvar_wine_stop
  zelvar_standin_stop
  zelvar_xvfb_stop
}
trap cleanup EXIT

zelvar_xvfb_start
zelvar_wine_prefix "$RUN/prefix" x86_64
zelvar_odbc_env "$RUN/odbc" x86_64
for l in d e f; do zelvar_wine_drive "$l" "$RUN/drives/$l"; done
PROGRAM=$(zelvar_copy_program "$W64/win32/Zelvar数据库备份.exe" "$RUN/program")
PROGRAM_WIN="$(zelvar_winpath "$RUN/program")\\$(gbk 'Zelvar数据库备份.exe')"
BARE_WIN=$(zelvar_winpath "$W64/bench/bare_window.exe")
CONTROLS_WIN=$(zelvar_winpath "$W64/bench/controls_window.exe")
PROBE=$W64/probe/program_probe.exe

zelvar_standin_start "$RUN" --seed "$DB:$DB_BYTES" \
  --drive "D=$RUN/drives/d" --drive "E=$RUN/drives/e" --drive "F=$RUN/drives/f"
SERVER="127.0.0.1,$ZELVAR_STANDIN_PORT"
MM=$("$NATIVE/zelvar_scramble" "$PASSWORD")
# Wine keeps running between the programs, as it does on a user's machine.
"$WINELOADER" wineboot >/dev/null 2>&1 || true

settings() { # SERVER FOLDER HOURS
  zelvar_write_settings "$1" "$MM" "D:\\$2\\" "E:\\$2\\" "F:\\$2\\" "$3" "$DB"
}
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { printf '%s\n' "$@" | sort -g | sed -n '1p;$p' | paste -sd' ' | awk '{ printf "%s to %s", $1, $2 }'; }
wait_for() { # SECONDS COMMAND...
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
# Finished backups into X:\FOLDER\ (the server's commit of each).
commits() { LC_ALL=C grep -a -c $'\tbackup-commit\t.*\\\\'"$1"'\\\\' "$RUN/statements.log" 2>/dev/null || true; }
at_least() { [ "$(commits "$1")" -ge "$2" ]; }
lines_in() { [ -f "$1" ] && [ "$(grep -c . "$1")" -ge "$2" ]; }
program_connected() { "$WINELOADER" "$PROBE" log 2>/dev/null | grep -q '连接数据库成功'; }
start_program() { "$WINELOADER" "$PROGRAM" >"$RUN/program.out" 2>&1 & program_pid=$!; }
stop_program() {
  kill "$program_pid" 2>/dev/null; wait "$program_pid" 2>/dev/null || true; program_pid=""
}

# ---------------------------------------------------------------- 1. the backup chain
note "1. backup chain: $CHAINS chains each of 3 backups of $((DB_BYTES / 1024)) KiB, program and client in turn"
mkdir -p "$RUN"/drives/{d,e,f}/{client,program}
# Both reach the server through the wire clock.
/usr/bin/python3 bench/wire_clock.py "$RUN/wire.port" "$ZELVAR_STANDIN_PORT" "$RUN/wire.events" 2>"$RUN/wire.err" &
wire_pid=$!
wait_for 30 test -s "$RUN/wire.port" || { echo "the wire clock did not start"; cat "$RUN/wire.err"; exit 1; }
WIRE="127.0.0.1,$(cat "$RUN/wire.port")"
"$WINELOADER" "$W64/bench/chain_client.exe" "$WIRE" "$DB" 'D:\client\' 'E:\client\' 'F:\client\' \
  >"$RUN/client.out" 2>"$RUN/client.err" &
client_pid=$!
wait_for 60 lines_in "$RUN/client.out" 1 || { echo "the chain client did not connect"; cat "$RUN/client.err"; exit 1; }
settings "$WIRE" program 1   # the program's own timer stays out of the way: the ticks come from the probe
start_program
wait_for 60 program_connected || { echo "the program did not connect"; exit 1; }
# Both get their ticks the same way: the timer's message, posted by the probe.
for i in $(seq "$CHAINS"); do
  "$WINELOADER" "$PROBE" tick zelvar-bench-client | tr -d '\r' >>"$RUN/ticks-client"
  wait_for 60 at_least client $((3 * i)) || { echo "chain $i of the client did not finish"; cat "$RUN/client.err"; exit 1; }
  sleep 1  # file names carry the second
  "$WINELOADER" "$PROBE" tick | tr -d '\r' >>"$RUN/ticks-program"
  wait_for 60 at_least program $((3 * i)) || {
    echo "chain $i of the program did not finish; its activity log ends:"
    "$WINELOADER" "$PROBE" log | tr -d '\r' | grep -v '^[[:space:]]*$' | tail -4
    LC_ALL=C grep -a -E 'error|rollback' "$RUN/statements.log" | tail -4
    exit 1
  }
  sleep 1
done
kill "$client_pid"; wait "$client_pid" 2>/dev/null || true; client_pid=""
stop_program
kill "$wire_pid"; wait "$wire_pid" 2>/dev/null || true; wire_pid=""
chain_report=$(/usr/bin/python3 bench/chain_report.py "$RUN" "$BACKUP_INFO") || { echo "$chain_report"; exit 1; }
echo "$chain_report" | grep -v '^RESULT'
read -r _ chain_p chain_c added_p added_c <<<"$(echo "$chain_report" | grep '^RESULT')"
chain_ratio=$(calc "$chain_p / $chain_c")
added_ratio=$(calc "$added_p / $added_c")
printf 'added by the program %s ms against the client'"'"'s %s ms: ratio %.3f (goal <= 1.1)\n' \
  "$added_p" "$added_c" "$added_ratio"

# ---------------------------------------------------------------- 2. memory and idle CPU
note "2. the idle, connected program: resident memory against both yardsticks; CPU over $IDLE_SECONDS s"
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
settings "$SERVER" idle 1
start_program
wait_for 60 program_connected || { echo "the program did not connect"; exit 1; }
sleep 5  # the start settles: folders, icon, hiding
program_rss=$(rss_kib "$program_pid")
ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }  # utime + stime
hz=$(getconf CLK_TCK)
p0=$(ticks "$program_pid"); sleep "$IDLE_SECONDS"; p1=$(ticks "$program_pid")
stop_program
idle_cpu=$(calc "($p1 - $p0) / $hz")
yardstick_rss() { # EXE
  "$WINELOADER" "$1" "$SERVER" >/dev/null 2>&1 & other_pid=$!
  sleep 10
  rss_kib "$other_pid"
  kill "$other_pid"; wait "$other_pid" 2>/dev/null || true; other_pid=""
}
bare_rss=$(yardstick_rss "$W64/bench/bare_window.exe")
controls_rss=$(yardstick_rss "$W64/bench/controls_window.exe")
rss_ratio=$(calc "$program_rss / $bare_rss")
rss_ratio2=$(calc "$program_rss / $controls_rss")
printf 'resident: program %d KiB, bare window %d KiB (ratio %.3f), controls window %d KiB (ratio %.3f, goal <= 1.1)\n' \
  "$program_rss" "$bare_rss" "$rss_ratio" "$controls_rss" "$rss_ratio2"
printf 'CPU of the idle program: %.2f s in %s s (the kernel counts in steps of %s s)\n' "$idle_cpu" "$IDLE_SECONDS" \
  "$(calc "1 / $hz")"

# ---------------------------------------------------------------- 3. start-up
note "3. start-up to the tray icon against both yardsticks ($STARTS alternating starts)"
settings "$SERVER" startup 1
probe() { "$WINELOADER" "$W64/bench/startup_probe.exe" "$@" | tr -d '\r'; }
# Warm-up.
probe tray "$PROGRAM_WIN" >/dev/null; probe window "$BARE_WIN" "$SERVER" >/dev/null
probe controls "$CONTROLS_WIN" "$SERVER" >/dev/null
program_runs=(); bare_runs=(); controls_runs=()
for _ in $(seq "$STARTS"); do
  program_runs+=("$(probe tray "$PROGRAM_WIN")")
  bare_runs+=("$(probe window "$BARE_WIN" "$SERVER")")
  controls_runs+=("$(probe controls "$CONTROLS_WIN" "$SERVER")")
done
program_start=$(median "${program_runs[@]}"); bare_start=$(median "${bare_runs[@]}")
controls_start=$(median "${controls_runs[@]}")
start_ratio=$(calc "$program_start / $bare_start")
start_ratio2=$(calc "$program_start / $controls_start")
echo "program:         ${program_runs[*]} ms (median $program_start, $(range "${program_runs[@]}"))"
echo "bare window:     ${bare_runs[*]} ms (median $bare_start, $(range "${bare_runs[@]}"))"
echo "controls window: ${controls_runs[*]} ms (median $controls_start, $(range "${controls_runs[@]}"))"
printf 'ratio %.3f against the bare window, %.3f against the controls window (goal <= 1.1)\n' \
  "$start_ratio" "$start_ratio2"
# Where the time goes: the same program without settings shows its window and
# connects to nothing.
mv "$WINEPREFIX/drive_c/windows/zvsql.ini" "$RUN/zvsql.ini.kept"
unset_runs=()
for _ in $(seq "$STARTS"); do unset_runs+=("$(probe shown "$PROGRAM_WIN")"); done
mv "$RUN/zvsql.ini.kept" "$WINEPREFIX/drive_c/windows/zvsql.ini"
unset_start=$(median "${unset_runs[@]}")
echo "program without settings, to its window (no connection): ${unset_runs[*]} ms, median $unset_start ms"
zelvar_wine_stop

# ---------------------------------------------------------------- 4. the stand-in's backup against cp
note "4. the stand-in's backup against cp, $((CP_BYTES / 1048576)) MiB"
bash tools/tds_standin/bench/backup-vs-cp.sh "$ZELVAR_STANDIN_BIN" "$CP_BYTES" "$CP_ROUNDS" "$CP_CACHE" | tee "$RUN/backup-vs-cp.txt"
cp_ratio=$(sed -n 's/^ratio (backup speed \/ cp speed): \([0-9.]*\).*/\1/p' "$RUN/backup-vs-cp.txt")

# ---------------------------------------------------------------- 5. size
note "5. size of the release program (32-bit)"
size=$(stat -c %s "$RELEASE")
printf '%s: %d bytes\n' "$RELEASE" "$size"

# ---------------------------------------------------------------- table
note "summary ($(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo ?), nproc $(nproc), kernel $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg))"
rows=(
  "backup chain: added (tick to first + gaps)|$added_p ms|$added_c ms (client)|$added_ratio|<= 1.1"
  "backup chain: tick to the third answer|$chain_p ms|$chain_c ms (client)|$chain_ratio|"
  "resident memory, idle and connected|$program_rss KiB|$controls_rss KiB (controls)|$rss_ratio2|<= 1.1"
  "  against the bare window|$program_rss KiB|$bare_rss KiB (bare)|$rss_ratio|"
  "start-up to tray icon (median of $STARTS)|$program_start ms|$controls_start ms (controls)|$start_ratio2|<= 1.1"
  "  against the bare window|$program_start ms|$bare_start ms (bare)|$start_ratio|"
  "idle CPU, connected|$(printf '%.2f' "$idle_cpu") s|$IDLE_SECONDS s|$(calc "$idle_cpu / $IDLE_SECONDS")|next to nothing"
  "stand-in backup speed against cp, $((CP_BYTES / 1048576)) MiB|||${cp_ratio}|>= 0.9"
  "release program file (win32 preset)|$((size / 1024)) KiB|512 KiB|$(calc "$size / 524288")|<= 1"
)
missing=()
printf '%-46s %14s %24s %9s  %s\n' measure program yardstick ratio goal
for r in "${rows[@]}"; do
  IFS='|' read -r what mine theirs ratio goal <<<"$r"
  if [[ $ratio =~ ^[0-9]+(\.[0-9]+)?$ ]]; then ratio=$(printf '%.3f' "$ratio"); else missing+=("$what"); fi
  printf '%-46s %14s %24s %9s  %s\n' "$what" "$mine" "$theirs" "$ratio" "$goal"
done
if [ ${#missing[@]} -gt 0 ]; then
  printf 'bench: no figure for: %s\n' "${missing[@]}"
  exit 1
fi
echo "bench: every measure has a figure"
