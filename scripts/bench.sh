#!/usr/bin/env bash
# Measures the program against the least a program can do for the same work,
# on this machine, in one run, and prints the ratios; there are no thresholds.
#   1. the backup chain (three backups) against bench/chain_client.cpp, one
#      ODBC connection running the same three statements, both timed by the
#      stand-in server from the start of the first backup to the end of the
#      third, at the same rate limit and database size;
#   2. the start to the tray icon (saved settings, connecting) against
#      bench/bare_window.cpp, one connection and then a window (median of 5),
#      and, to show where the time goes, the program's start without settings;
#   3. the CPU time of the idle, connected program over 60 s (from /proc);
#   4. the size of the release program file, and what makes it up.
# The Windows programs run as 64-bit programs under wine64 (32-bit Wine is
# emulated on these machines); the size is that of the 32-bit release build.
#   usage: scripts/bench.sh            (IDLE_SECONDS=60 by default)
set -euo pipefail
ZELVAR_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export ZELVAR_ROOT
cd "$ZELVAR_ROOT"

RUN=${ZELVAR_BENCH_RUN:-$ZELVAR_ROOT/build/bench/run}
IDLE_SECONDS=${IDLE_SECONDS:-60}
DB=BENCH
DB_BYTES=$((16 * 1024 * 1024))
RATE=$((8 * 1024 * 1024))        # bytes per second: about 2 s per backup
PASSWORD=plumcart48203957
B=build/bench

note() { printf '\n== %s\n' "$*"; }

# ---------------------------------------------------------------- builds
note "build"
mkdir -p "$B"
cmake -S . -B build/bench-native -G Ninja -DCMAKE_BUILD_TYPE=Release >"$B/native.log" 2>&1
cmake --build build/bench-native -j2 --target tds_standin zelvar_scramble >>"$B/native.log" 2>&1
cmake -S . -B build/bench-win64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >"$B/win64.log" 2>&1
cmake --build build/bench-win64 -j2 --target zelvar >>"$B/win64.log" 2>&1
CXX64=x86_64-w64-mingw32-g++-posix
FLAGS=(-std=c++17 -O2 -Wall -Wextra -finput-charset=UTF-8 -fexec-charset=GBK -I. -static)
$CXX64 "${FLAGS[@]}" bench/chain_client.cpp -o "$B/chain_client.exe" -lodbc32
$CXX64 "${FLAGS[@]}" -mwindows bench/bare_window.cpp -o "$B/bare_window.exe" -lodbc32
$CXX64 "${FLAGS[@]}" bench/startup_probe.cpp -o "$B/startup_probe.exe"
# The release program (32-bit) as the project builds it, with a link map, and
# a smaller variant: only compiler and linker flags differ.
cmake -S . -B build/bench-win32-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-Map=$ZELVAR_ROOT/build/bench-win32-release/zelvar.map" >"$B/win32.log" 2>&1
cmake --build build/bench-win32-release -j2 --target zelvar >>"$B/win32.log" 2>&1
cmake -S . -B build/bench-win32-small -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake "-DCMAKE_CXX_FLAGS=-ffunction-sections -fdata-sections" \
  "-DCMAKE_EXE_LINKER_FLAGS=-s -Wl,--gc-sections" >>"$B/win32.log" 2>&1
cmake --build build/bench-win32-small -j2 --target zelvar >>"$B/win32.log" 2>&1

# ---------------------------------------------------------------- Wine, display, server
source scripts/wine-env.sh
server_pid=""; program_pid=""
cleanup() {
  set +e
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  zelvar_wine_stop
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  zelvar_xvfb_stop
}
trap cleanup EXIT

rm -rf "$RUN"; mkdir -p "$RUN"/data "$RUN/program"
zelvar_xvfb_start
zelvar_wine_prefix "$RUN/prefix" x86_64
zelvar_odbc_env "$RUN/odbc" x86_64
for l in d e f; do zelvar_wine_drive "$l" "$RUN/drives/$l"; done
PROGRAM="$RUN/program/$(gbk 'Zelvar数据库备份.exe')"
cp "build/bench-win64/app/Zelvar数据库备份.exe" "$PROGRAM"
PROGRAM_WIN="Z:$(echo "$RUN/program/" | tr / '\\')$(gbk 'Zelvar数据库备份.exe')"
winpath() { echo "Z:$(echo "$ZELVAR_ROOT/$1" | tr / '\\')"; }

printf 'rate %s %s\n' "$DB" "$RATE" >"$RUN/faults"
build/bench-native/tools/tds_standin/tds_standin --data "$RUN/data" --port 0 --browser-port 0 \
  --seed "$DB:$DB_BYTES" --drive "D=$RUN/drives/d" --drive "E=$RUN/drives/e" --drive "F=$RUN/drives/f" \
  --log "$RUN/statements.log" --faults "$RUN/faults" --ready-file "$RUN/ready" >"$RUN/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$RUN/ready" ] && break; sleep 0.1; done
SERVER="127.0.0.1,$(head -1 "$RUN/ready")"
MM=$(build/bench-native/zelvar_scramble "$PASSWORD")
# Wine keeps running between the programs, as it does on a user's machine.
"$WINELOADER" wineboot >/dev/null 2>&1 || true

settings() { # FOLDER HOURS
  printf '[sql]\r\nip=%s\r\nyhm=sa\r\nmm=%s\r\nlj=D:\\%s\\\r\nlj7=E:\\%s\\\r\nlj8=F:\\%s\\\r\nsj=%s\r\nSJKM=%s\r\n' \
    "$SERVER" "$MM" "$1" "$1" "$1" "$2" "$DB" >"$WINEPREFIX/drive_c/windows/zvsql.ini"
}
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
count_ok() { # FOLDER: backups into X:\FOLDER\ that the server finished
  /usr/bin/python3 - "$RUN/statements.log" "$1" <<'PY'
import sys
n = 0
try:
    for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
        f = line.rstrip("\n").split("\t", 4)
        n += len(f) == 5 and f[3] == "ok" and f[4].startswith("backup database ") and ("\\\\" + sys.argv[2] + "\\\\") in f[4]
except OSError:
    pass
print(n)
PY
}
logins_ok() { LC_ALL=C grep -a -c $'\tlogin\tok\t' "$RUN/statements.log" 2>/dev/null || true; }
chain_done() { [ "$(count_ok "$1")" -ge 3 ]; }
connected_again() { [ "$(logins_ok)" -gt "$1" ]; }

# Seconds from the start of the first backup into D:\FOLDER\ (its file's set
# header carries the moment the server began) to the end of the third
# backup of the same chain (its line in the statement log).
chain_seconds() { # FOLDER
  /usr/bin/python3 - "$RUN" "$1" <<'PY'
import datetime, struct, sys
run, folder = sys.argv[1], sys.argv[2]
rows = []
for line in open(run + "/statements.log", encoding="utf-8", errors="replace"):
    f = line.rstrip("\n").split("\t", 4)
    if len(f) == 5 and f[3] == "ok" and f[4].startswith("backup database "):
        disk = f[4].split("disk='", 1)[1].rstrip("'").replace("\\\\", "\\")
        if disk[3:].startswith(folder + "\\"):
            rows.append((f[0], disk))
if len(rows) < 3:
    sys.exit("fewer than three backups into " + folder)
first = rows[0][1]
path = (run + "/drives/" + first[0].lower() + "/" + first[3:].replace("\\", "/")).encode("gbk")
header = open(path, "rb").read(32)
if header[:8] != b"ZSTDBAK1":
    sys.exit("not a stand-in backup file: " + first)
began = struct.unpack("<Q", header[24:32])[0] / 1000.0
ended = datetime.datetime.strptime(rows[2][0], "%Y-%m-%dT%H:%M:%S.%f").timestamp()
print("%.3f" % (ended - began))
PY
}

wait_for() { # SECONDS COMMAND...
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# ---------------------------------------------------------------- 1. the backup chain
note "1. backup chain: 3 x $((DB_BYTES / 1048576)) MiB at $((RATE / 1048576)) MiB/s"
mkdir -p "$RUN"/drives/{d,e,f}/client
client_ms=$("$WINELOADER" "$B/chain_client.exe" "$SERVER" "$DB" 'D:\client\' 'E:\client\' 'F:\client\')
client_s=$(chain_seconds client)
echo "chain_client: ${client_s} s by the server (${client_ms} ms by its own clock)"

settings program 0.002   # first tick 7.2 s after the connection
"$WINELOADER" "$PROGRAM" >"$RUN/program.out" 2>&1 &
program_pid=$!
wait_for 60 chain_done program || { echo "the program made no three backups"; exit 1; }
kill "$program_pid" 2>/dev/null; wait "$program_pid" 2>/dev/null || true; program_pid=""
program_s=$(chain_seconds program)
chain_ratio=$(calc "$program_s / $client_s")
printf 'program: %s s; ratio %.3f (goal <= 1.02)\n' "$program_s" "$chain_ratio"

# ---------------------------------------------------------------- 2. start-up
note "2. start-up: to the tray icon, against a connection and a window (median of 5)"
settings startup 1
probe() { "$WINELOADER" "$B/startup_probe.exe" "$@" | tr -d '\r'; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
probe tray "$PROGRAM_WIN" >/dev/null; probe window "$(winpath "$B/bare_window.exe")" "$SERVER" >/dev/null  # warm-up
program_runs=(); bare_runs=()
for _ in 1 2 3 4 5; do
  program_runs+=("$(probe tray "$PROGRAM_WIN")")
  bare_runs+=("$(probe window "$(winpath "$B/bare_window.exe")" "$SERVER")")
done
program_start=$(median "${program_runs[@]}"); bare_start=$(median "${bare_runs[@]}")
start_ratio=$(calc "$program_start / $bare_start")
echo "program: ${program_runs[*]} ms; bare window: ${bare_runs[*]} ms"
printf 'median %s ms against %s ms; ratio %.3f (goal <= 1.2)\n' "$program_start" "$bare_start" "$start_ratio"
# Where the time goes: the same program without settings shows its window and
# connects to nothing.
mv "$WINEPREFIX/drive_c/windows/zvsql.ini" "$RUN/zvsql.ini.kept"
unset_runs=()
for _ in 1 2 3 4 5; do unset_runs+=("$(probe shown "$PROGRAM_WIN")"); done
mv "$RUN/zvsql.ini.kept" "$WINEPREFIX/drive_c/windows/zvsql.ini"
echo "program without settings, to its window (no connection): ${unset_runs[*]} ms, median $(median "${unset_runs[@]}") ms"

# ---------------------------------------------------------------- 3. idle CPU
note "3. CPU time of the idle, connected program over $IDLE_SECONDS s"
settings idle 1
before_logins=$(logins_ok)
"$WINELOADER" "$PROGRAM" >"$RUN/program.out" 2>&1 &
program_pid=$!
wait_for 60 connected_again "$before_logins" || { echo "the program did not connect"; exit 1; }
sleep 5  # the start settles: folders, icon, hiding
ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }  # utime + stime
wineserver_pid=""
for p in $(pgrep -x wineserver64 || true) $(pgrep -x wineserver || true); do
  tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && wineserver_pid=$p
done
hz=$(getconf CLK_TCK)
p0=$(ticks "$program_pid"); s0=$([ -n "$wineserver_pid" ] && ticks "$wineserver_pid" || echo 0)
sleep "$IDLE_SECONDS"
p1=$(ticks "$program_pid"); s1=$([ -n "$wineserver_pid" ] && ticks "$wineserver_pid" || echo 0)
kill "$program_pid" 2>/dev/null; wait "$program_pid" 2>/dev/null || true; program_pid=""
idle_cpu=$(calc "($p1 - $p0) / $hz")
server_cpu=$(calc "($s1 - $s0) / $hz")
idle_ratio=$(calc "$idle_cpu / $IDLE_SECONDS")
printf 'program process: %.2f s of CPU in %s s (%.5f of one core; the kernel counts in steps of %s s); wineserver meanwhile: %.2f s\n' \
  "$idle_cpu" "$IDLE_SECONDS" "$idle_ratio" "$(calc "1 / $hz")" "$server_cpu"

# ---------------------------------------------------------------- 4. size
note "4. size of the release program (32-bit), goal <= 512 KiB"
GOAL=$((512 * 1024))
size_of() { stat -c %s "$1"; }
release="build/bench-win32-release/app/Zelvar数据库备份.exe"
cp "$release" "$B/release-stripped.exe"; i686-w64-mingw32-strip "$B/release-stripped.exe"
ci="build/ci-win32/app/Zelvar数据库备份.exe"
rows=()
[ -f "$ci" ] && rows+=("ci-win32 (RelWithDebInfo: -O2 -g)|$(size_of "$ci")")
rows+=("Release (-O2)|$(size_of "$release")")
rows+=("Release, stripped (-s)|$(size_of "$B/release-stripped.exe")")
rows+=("MinSizeRel -Os, gc-sections, -s|$(size_of build/bench-win32-small/app/Zelvar数据库备份.exe)")
for r in "${rows[@]}"; do
  printf '%-34s %9d bytes  ratio %.2f\n' "${r%%|*}" "${r##*|}" "$(calc "${r##*|} / $GOAL")"
done
echo "what the stripped release is made of (input sections by archive, from the link map):"
/usr/bin/python3 - build/bench-win32-release/zelvar.map <<'PY'
import collections, re, sys
keep = (".text", ".data", ".rdata", ".eh_frame", ".bss", ".idata", ".CRT", ".tls", ".rsrc", ".reloc")
sizes, pending = collections.Counter(), None
for line in open(sys.argv[1], errors="replace"):
    line = line.rstrip("\n")
    m = re.match(r"^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
    if m:
        sec, addr, size, obj = m.groups()
    elif pending and re.match(r"^\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+\S", line):
        addr, size, obj = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line).groups()
        sec, pending = pending, None
    else:
        n = re.match(r"^ (\.\S+)$", line)
        pending = n.group(1) if n else None
        continue
    if int(addr, 16) == 0 or not sec.startswith(keep):
        continue
    lib = re.sub(r"\(.*\)$", "", obj.strip()).split("/")[-1]
    group = "the program's own code" if lib.startswith("libzelvar") or lib.endswith(".obj") else lib
    sizes[group] += int(size, 16)
total = sum(sizes.values())
for name, size in sizes.most_common(8):
    print("  %-26s %8d  %4.1f %%" % (name, size, 100.0 * size / total))
PY

# ---------------------------------------------------------------- table
note "summary ($(date -u +%Y-%m-%d), nproc $(nproc), kernel $(uname -r))"
printf '%-30s %14s %14s %9s  %s\n' measure program yardstick ratio goal
printf '%-30s %13.2fs %13.2fs %9.3f  %s\n' "backup chain (3 backups)" "$program_s" "$client_s" "$chain_ratio" "<= 1.02"
printf '%-30s %12.0fms %12.0fms %9.3f  %s\n' "start-up to tray icon" "$program_start" "$bare_start" "$start_ratio" "<= 1.2"
printf '%-30s %13.2fs %13ss %9.5f  %s\n' "idle CPU, connected" "$idle_cpu" "$IDLE_SECONDS" "$idle_ratio" "next to nothing"
printf '%-30s %11dKiB %11dKiB %9.2f  %s\n' "release file (Release build)" "$(( $(size_of "$release") / 1024 ))" 512 \
  "$(calc "$(size_of "$release") / $GOAL")" "<= 1"
printf '%-30s %11dKiB %11dKiB %9.2f  %s\n' "  the same, stripped" "$(( $(size_of "$B/release-stripped.exe") / 1024 ))" 512 \
  "$(calc "$(size_of "$B/release-stripped.exe") / $GOAL")" "<= 1"
