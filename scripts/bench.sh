#!/usr/bin/env bash
# Measures what the program itself costs against the least a program can do
# for the same work, on this machine, in one run, and prints the ratios; there
# are no thresholds. Builds with the presets (native-release: the stand-in without sanitizers; win64: the
# program and the yardsticks in bench/; win32: the release file).
#   1. the backup chain without a rate limit on a small database: per chain,
#      the time from the tick to the first statement and from the end of one
#      backup to the start of the next, against bench/chain_client.cpp running
#      the same statements on one connection; medians over CHAINS chains
#      (default 20). The ticks are posted to the program's window by
#      bench/program_probe.cpp; the server's log and the backup files' headers
#      give when each statement began and ended;
#   2. the resident memory of the idle, connected program against
#      bench/bare_window.cpp (one connection, one window), and the CPU time of
#      the idle program over IDLE_SECONDS (default 60);
#   3. start-up to the tray icon against the bare window, median of STARTS
#      (default 11) alternating starts, and the program's start without
#      settings to show where the time goes;
#   4. the stand-in's backup against cp at 1 GiB (tools/tds_standin/bench);
#   5. the size of the release program file.
# The Windows programs run as 64-bit programs under wine64 (32-bit Wine is
# emulated on these machines); the size is that of the 32-bit release build.
set -euo pipefail
ZELVAR_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export ZELVAR_ROOT
cd "$ZELVAR_ROOT"

bash scripts/setup-debian.sh
source scripts/common.sh
source scripts/wine-env.sh

RUN=${ZELVAR_BENCH_RUN:-$ZELVAR_ROOT/build/bench-run}
CHAINS=${CHAINS:-20}
STARTS=${STARTS:-11}
IDLE_SECONDS=${IDLE_SECONDS:-60}
DB=BENCH
DB_BYTES=$((1024 * 1024))
PASSWORD=plumcart48203957

note() { printf '\n== %s\n' "$*"; }

# ---------------------------------------------------------------- builds
note "build"
rm -rf "$RUN"; mkdir -p "$RUN"/program
# The stand-in is timed as it is, not under the sanitizers of the test build.
zelvar_build native-release "$RUN/build-native.log" tds_standin zelvar_scramble || { tail -30 "$RUN/build-native.log"; exit 1; }
ZELVAR_STANDIN_BIN=$(zelvar_preset_dir native-release)/tools/tds_standin/tds_standin
zelvar_build win64 "$RUN/build-win64.log" zelvar chain_client bare_window startup_probe program_probe ||
  { tail -30 "$RUN/build-win64.log"; exit 1; }
zelvar_build win32 "$RUN/build-win32.log" zelvar || { tail -30 "$RUN/build-win32.log"; exit 1; }
W64=$ZELVAR_ROOT/$(zelvar_preset_dir win64)
RELEASE=$(zelvar_preset_dir win32)/win32/Zelvar数据库备份.exe

# ---------------------------------------------------------------- Wine, display, server
program_pid=""; other_pid=""
cleanup() {
  set +e
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$other_pid" ] && kill "$other_pid" 2>/dev/null
  zelvar_wine_stop
  zelvar_standin_stop
  zelvar_xvfb_stop
}
trap cleanup EXIT

zelvar_xvfb_start
zelvar_wine_prefix "$RUN/prefix" x86_64
zelvar_odbc_env "$RUN/odbc" x86_64
for l in d e f; do zelvar_wine_drive "$l" "$RUN/drives/$l"; done
PROGRAM="$RUN/program/$(gbk 'Zelvar数据库备份.exe')"
cp "$W64/win32/Zelvar数据库备份.exe" "$PROGRAM"
PROGRAM_WIN="$(zelvar_winpath "$RUN/program")\\$(gbk 'Zelvar数据库备份.exe')"
BARE_WIN=$(zelvar_winpath "$W64/bench/bare_window.exe")

zelvar_standin_start "$RUN" --seed "$DB:$DB_BYTES" \
  --drive "D=$RUN/drives/d" --drive "E=$RUN/drives/e" --drive "F=$RUN/drives/f"
SERVER="127.0.0.1,$ZELVAR_STANDIN_PORT"
MM=$("$(zelvar_preset_dir native-release)/zelvar_scramble" "$PASSWORD")
# Wine keeps running between the programs, as it does on a user's machine.
"$WINELOADER" wineboot >/dev/null 2>&1 || true

settings() { # FOLDER HOURS
  printf '[sql]\r\nip=%s\r\nyhm=sa\r\nmm=%s\r\nlj=D:\\%s\\\r\nlj7=E:\\%s\\\r\nlj8=F:\\%s\\\r\nsj=%s\r\nSJKM=%s\r\n' \
    "$SERVER" "$MM" "$1" "$1" "$1" "$2" "$DB" >"$WINEPREFIX/drive_c/windows/zvsql.ini"
}
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
wait_for() { # SECONDS COMMAND...
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
# Finished backups into X:\FOLDER\ (the server's commit of each).
commits() { LC_ALL=C grep -a -c $'\tbackup-commit\t.*\\\\'"$1"'\\\\' "$RUN/statements.log" 2>/dev/null || true; }
at_least() { [ "$(commits "$1")" -ge "$2" ]; }
program_connected() { "$WINELOADER" "$W64/bench/program_probe.exe" log 2>/dev/null | grep -q '连接数据库成功'; }
start_program() { "$WINELOADER" "$PROGRAM" >"$RUN/program.out" 2>&1 & program_pid=$!; }
stop_program() {
  kill "$program_pid" 2>/dev/null; wait "$program_pid" 2>/dev/null || true; program_pid=""
}

# ---------------------------------------------------------------- 1. the backup chain
note "1. backup chain: $CHAINS chains of 3 backups of $((DB_BYTES / 1024)) KiB, no rate limit"
mkdir -p "$RUN"/drives/{d,e,f}/{client,program}
"$WINELOADER" "$W64/bench/chain_client.exe" "$SERVER" "$DB" 'D:\client\' 'E:\client\' 'F:\client\' "$CHAINS" |
  tr -d '\r' >"$RUN/ticks-client"
settings program 1   # the program's own timer stays out of the way: the ticks come from the probe
start_program
wait_for 60 program_connected || { echo "the program did not connect"; exit 1; }
for i in $(seq "$CHAINS"); do
  "$WINELOADER" "$W64/bench/program_probe.exe" tick | tr -d '\r' >>"$RUN/ticks-program"
  wait_for 60 at_least program $((3 * i)) || { echo "chain $i of the program did not finish"; exit 1; }
  sleep 1  # file names carry the second
done
stop_program
chain_report=$(PYTHONIOENCODING=utf-8 /usr/bin/python3 - "$RUN" <<'PY'
import datetime, os, statistics, struct, sys
run = sys.argv[1]

def backups(folder):
    """(start ms, end ms, conn) of every finished backup into X:\\FOLDER\\, in order."""
    rows = []
    for line in open(os.path.join(run, "statements.log"), encoding="utf-8", errors="replace"):
        f = line.rstrip("\n").split("\t", 4)
        if len(f) < 5 or f[3] != "ok" or not f[4].lower().startswith("backup database "):
            continue
        disk = f[4].split("disk='", 1)[1].rstrip("'").replace("\\\\", "\\").replace("''", "'")
        if not disk[3:].startswith(folder + "\\"):
            continue
        path = os.path.join(run, "drives", disk[0].lower(), *disk[3:].split("\\"))
        with open(path.encode("gbk"), "rb") as b:
            header = b.read(32)
        if header[:8] != b"ZSTDBAK1":
            sys.exit("not a stand-in backup file: " + disk)
        start = struct.unpack("<Q", header[24:32])[0]
        end = datetime.datetime.strptime(f[0], "%Y-%m-%dT%H:%M:%S.%f").timestamp() * 1000
        rows.append((start, end))
    return rows

def chains(folder):
    ticks = [int(t) for t in open(os.path.join(run, "ticks-" + folder)).read().split()]
    rows = backups(folder)
    if len(rows) != 3 * len(ticks):
        sys.exit("%s: %d backups for %d ticks" % (folder, len(rows), len(ticks)))
    out = []
    for i, t in enumerate(ticks):
        (s1, e1), (s2, e2), (s3, e3) = rows[3 * i:3 * i + 3]
        out.append({"lead": s1 - t, "gaps": (s2 - e1) + (s3 - e2), "work": (e1 - s1) + (e2 - s2) + (e3 - s3),
                    "chain": e3 - t})
    return out

# The last chain of each, as the server saw it (its log has milliseconds):
# where the time between the statements goes.
def last_chain(folder):
    lines = [l.rstrip("\n").split("\t", 4) for l in open(os.path.join(run, "statements.log"), encoding="utf-8", errors="replace")]
    mine = [i for i, f in enumerate(lines) if len(f) == 5 and f[3] == "ok"
            and f[4].lower().startswith("backup database ") and "\\\\" + folder + "\\\\" in f[4]]
    if len(mine) < 4:
        return
    conn = lines[mine[-1]][1]
    for f in lines[mine[-4] + 1:mine[-1] + 1]:
        if len(f) == 5 and f[1] == conn:
            print("  | %-7s %s %-16s %-6s %s" % (folder, f[0][11:], f[2], f[3], f[4][:60]))
last_chain("client")
last_chain("program")

med = lambda cs, k: statistics.median(c[k] for c in cs)
p, c = chains("program"), chains("client")
for k, what in (("lead", "tick to the first statement"), ("gaps", "between backups (two gaps)"),
                ("work", "inside the three backups"), ("chain", "tick to the end of the third")):
    print("  %-32s program %7.1f ms   client %7.1f ms" % (what, med(p, k), med(c, k)))
added_p, added_c = med(p, "lead") + med(p, "gaps"), med(c, "lead") + med(c, "gaps")
print("RESULT %.1f %.1f %.1f %.1f" % (med(p, "chain"), med(c, "chain"), added_p, added_c))
PY
)
echo "$chain_report" | grep -v '^RESULT'
read -r _ chain_p chain_c added_p added_c <<<"$(echo "$chain_report" | grep '^RESULT')"
chain_ratio=$(calc "$chain_p / $chain_c")
added_ratio=$(calc "$added_p / ($added_c > 0 ? $added_c : 1)")
printf 'median chain %s ms against %s ms: ratio %.3f (goal <= 1.05); time added around the statements %s ms against %s ms\n' \
  "$chain_p" "$chain_c" "$chain_ratio" "$added_p" "$added_c"

# ---------------------------------------------------------------- 2. memory and idle CPU
note "2. the idle, connected program: resident memory against the bare window; CPU over $IDLE_SECONDS s"
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
settings idle 1
start_program
wait_for 60 program_connected || { echo "the program did not connect"; exit 1; }
sleep 5  # the start settles: folders, icon, hiding
program_rss=$(rss_kib "$program_pid")
ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }  # utime + stime
hz=$(getconf CLK_TCK)
p0=$(ticks "$program_pid"); sleep "$IDLE_SECONDS"; p1=$(ticks "$program_pid")
stop_program
idle_cpu=$(calc "($p1 - $p0) / $hz")
"$WINELOADER" "$W64/bench/bare_window.exe" "$SERVER" >/dev/null 2>&1 & other_pid=$!
sleep 10
bare_rss=$(rss_kib "$other_pid")
kill "$other_pid"; wait "$other_pid" 2>/dev/null || true; other_pid=""
rss_ratio=$(calc "$program_rss / $bare_rss")
printf 'resident: program %d KiB, bare window %d KiB: ratio %.3f\n' "$program_rss" "$bare_rss" "$rss_ratio"
printf 'CPU of the idle program: %.2f s in %s s (the kernel counts in steps of %s s)\n' "$idle_cpu" "$IDLE_SECONDS" \
  "$(calc "1 / $hz")"

# ---------------------------------------------------------------- 3. start-up
note "3. start-up to the tray icon against the bare window (median of $STARTS alternating starts)"
settings startup 1
probe() { "$WINELOADER" "$W64/bench/startup_probe.exe" "$@" | tr -d '\r'; }
probe tray "$PROGRAM_WIN" >/dev/null; probe window "$BARE_WIN" "$SERVER" >/dev/null  # warm-up
program_runs=(); bare_runs=()
for _ in $(seq "$STARTS"); do
  program_runs+=("$(probe tray "$PROGRAM_WIN")")
  bare_runs+=("$(probe window "$BARE_WIN" "$SERVER")")
done
program_start=$(median "${program_runs[@]}"); bare_start=$(median "${bare_runs[@]}")
start_ratio=$(calc "$program_start / $bare_start")
echo "program: ${program_runs[*]} ms"
echo "bare window: ${bare_runs[*]} ms"
printf 'median %s ms against %s ms: ratio %.3f (goal <= 1.2)\n' "$program_start" "$bare_start" "$start_ratio"
# Where the time goes: the same program without settings shows its window and
# connects to nothing.
mv "$WINEPREFIX/drive_c/windows/zvsql.ini" "$RUN/zvsql.ini.kept"
unset_runs=()
for _ in $(seq 5); do unset_runs+=("$(probe shown "$PROGRAM_WIN")"); done
mv "$RUN/zvsql.ini.kept" "$WINEPREFIX/drive_c/windows/zvsql.ini"
unset_start=$(median "${unset_runs[@]}")
echo "program without settings, to its window (no connection): ${unset_runs[*]} ms, median $unset_start ms"
zelvar_wine_stop

# ---------------------------------------------------------------- 4. the stand-in's backup against cp
note "4. the stand-in's backup against cp, 1 GiB"
bash tools/tds_standin/bench/backup-vs-cp.sh "$ZELVAR_ROOT/$ZELVAR_STANDIN_BIN" | tee "$RUN/backup-vs-cp.txt"
cp_ratio=$(sed -n 's/^ratio (backup speed \/ cp speed): \([0-9.]*\).*/\1/p' "$RUN/backup-vs-cp.txt")

# ---------------------------------------------------------------- 5. size
note "5. size of the release program (32-bit)"
size=$(stat -c %s "$RELEASE")
printf '%s: %d bytes\n' "$RELEASE" "$size"

# ---------------------------------------------------------------- table
note "summary ($(date -u +%Y-%m-%d), nproc $(nproc), kernel $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-44s %12s %12s %8s  %s\n' measure program yardstick ratio goal
printf '%-44s %10.1fms %10.1fms %8.3f  %s\n' "backup chain, tick to end (median of $CHAINS)" "$chain_p" "$chain_c" "$chain_ratio" "<= 1.05"
printf '%-44s %10.1fms %10.1fms %8.3f  %s\n' "  of it around the statements" "$added_p" "$added_c" "$added_ratio" ""
printf '%-44s %9dKiB %9dKiB %8.3f  %s\n' "resident memory, idle and connected" "$program_rss" "$bare_rss" "$rss_ratio" ""
printf '%-44s %10.0fms %10.0fms %8.3f  %s\n' "start-up to tray icon (median of $STARTS)" "$program_start" "$bare_start" "$start_ratio" "<= 1.2"
printf '%-44s %11.2fs %11ss %8.5f  %s\n' "idle CPU, connected" "$idle_cpu" "$IDLE_SECONDS" "$(calc "$idle_cpu / $IDLE_SECONDS")" "next to nothing"
printf '%-44s %12s %12s %8s  %s\n' "stand-in backup speed against cp, 1 GiB" "" "" "${cp_ratio:-?}" ">= 0.8"
printf '%-44s %9dKiB %9dKiB %8.3f  %s\n' "release program file (win32 preset)" "$((size / 1024))" 512 "$(calc "$size / 524288")" "<= 1"
