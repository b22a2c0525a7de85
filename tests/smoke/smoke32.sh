#!/usr/bin/env bash
# The installer and the release program, in two suites of tests/smoke's
# smoke_tests (a 64-bit program, run under wine64):
#  1. Installer.*: the installer's decisions, with the installer built for
#     64-bit Wine (makensis, the same script) around the 64-bit program: fast.
#  2. Smoke32.*: the 32-bit release installer and program under 32-bit Wine
#     (emulated, so slow: about a minute per 32-bit process start): silent
#     install, the installed program against the stand-in server (one backup
#     chain, one restore, the autostart button), a silent upgrade over the
#     running program that starts it again, the uninstall entry's quiet
#     command over the running program. Six emulated starts: installer twice,
#     program twice, uninstaller twice. Afterwards every backup file the
#     program made is restored through the server and compared with the
#     database.
#
# Usage: smoke32.sh RUN_DIR
# Inputs (defaults are the preset build folders):
#   ZELVAR_INSTALLER  build/win32/Zelvar数据库备份-安装程序.exe
#   ZELVAR_SMOKE_EXE  build/win64/tests/smoke/smoke_tests.exe
#   ZELVAR_PROGRAM64  build/win64/win32/Zelvar数据库备份.exe
#   ZELVAR_STANDIN    build/native/tools/tds_standin/tds_standin
#   ZELVAR_SCRAMBLE   build/native/zelvar_scramble
#   ZELVAR_INSTALLER_NSI  packaging/installer.nsi (the script of the 64-bit
#                     installer; another one shows what the suite catches)
# ZELVAR_SMOKE_ONLY=installer runs the installer's suite alone.
# The last line of stdout is "smoke32: passed", "smoke32: passed on retry
# (reason: ...)" (exit 0) or "smoke32: FAILED (reason)" (exit 1).
#
# A failed attempt of the 32-bit suite is tried again only when the emulator
# or Wine itself broke down, as seen from outside the program: qemu killed an
# emulated process ("uncaught target signal"), a Wine process lost its
# wineserver ("wine client error"), the wineserver ended during the run
# (watched by this script), or two threads of the stuck program wait on one
# thread's wineserver pipe (capture-threads.sh's "emulator breakdown" line).
# Otherwise a program that stops answering is the program's failure: the test
# writes its threads (winedbg) into the attempt's threads.log, which the run
# shows. Every attempt starts from nothing: its own
# prefix, stand-in, settings and folders under RUN_DIR/attempt-N.
set -uo pipefail
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
RUN=$(abs "${1:?usage: smoke32.sh RUN_DIR}")
ZELVAR_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export ZELVAR_ROOT
input() { # VARIABLE DEFAULT
  local v=${!1:-}
  [ -n "$v" ] && abs "$v" || echo "$ZELVAR_ROOT/$2"
}
INSTALLER=$(input ZELVAR_INSTALLER "build/win32/Zelvar数据库备份-安装程序.exe")
SMOKE=$(input ZELVAR_SMOKE_EXE build/win64/tests/smoke/smoke_tests.exe)
PROGRAM64=$(input ZELVAR_PROGRAM64 "build/win64/win32/Zelvar数据库备份.exe")
STANDIN=$(input ZELVAR_STANDIN build/native/tools/tds_standin/tds_standin)
SCRAMBLE=$(input ZELVAR_SCRAMBLE build/native/zelvar_scramble)
NSI=$(input ZELVAR_INSTALLER_NSI packaging/installer.nsi)
cd "$ZELVAR_ROOT"
source scripts/wine-env.sh
source scripts/common.sh
# Wine's menu builder reads every new shortcut's program file for its icon,
# at a moment of its own: no Windows shell holds the file that way.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"

# Breakdowns of the emulated 32-bit Wine, printed by qemu or Wine, never by
# the program:
# - "qemu: uncaught target signal": qemu let a signal kill the emulated
#   process; Wine catches every signal a program's fault raises, so this is
#   Wine's own code failing (seen while the file dialog queries every drive);
# - "wine client error": a Wine process lost its connection to the
#   wineserver half-way through a request.
EMULATOR_CRASH='qemu: uncaught target signal|wine client error'

finished=""
fail() { finished=1; echo "smoke32: FAILED ($*)"; exit 1; }

for f in "$INSTALLER" "$SMOKE" "$PROGRAM64" "$STANDIN" "$SCRAMBLE"; do [ -e "$f" ] || fail "missing $f"; done
VERSION=$(sed -n 's/^project([^)]* VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$VERSION" ] || fail "no project version in CMakeLists.txt"

# Wine interrupts a running thread with SIGUSR1 when a request it handed to
# another Wine process (a volume query to the device host, a call to the RPC
# service) completes before the thread has started waiting for it; the
# emulated 32-bit thread does not survive that signal: it hangs or dies (the
# file dialog queries every drive). Keeping the prefix's native Wine processes
# at idle priority on the CPU the emulated programs run on lets them answer
# only once the asking thread waits, so the signal is never needed. The test
# driver itself is left alone.
ours() { tr '\0' '\n' 2>/dev/null <"/proc/$1/environ" | grep -qx "WINEPREFIX=$WINEPREFIX"; }
pin_emulated() {
  local p cmd
  while :; do
    for p in $(pgrep -f '\.exe|qemu-i386'); do
      ours "$p" || continue
      cmd=$(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline") || continue
      case $cmd in
        *smoke_tests*) ;;
        *qemu-i386*) taskset -a -p 1 "$p" >/dev/null 2>&1 ;;
        *) taskset -a -p 1 "$p" >/dev/null 2>&1; chrt -a --idle -p 0 "$p" >/dev/null 2>&1 ;;
      esac
    done
    sleep 0.2
  done
}

# Notes in BREAKDOWN_FILE when the prefix's wineserver ends while the test
# still runs: every Wine process then breaks, none of it the program's doing.
watch_wineserver() {
  local p server=""
  while [ -z "$server" ]; do
    for p in $(pgrep -f wineserver); do ours "$p" && server=$p; done
    sleep 0.5
  done
  while kill -0 "$server" 2>/dev/null; do sleep 0.5; done
  echo "the wineserver (pid $server) ended at $(date +%T) while the test ran" >"$BREAKDOWN_FILE"
  ZELVAR_THREADS_LOG=$THREADS_LOG sh tests/smoke/capture-threads.sh
  # Without their server the prefix's processes may wait for ever.
  for p in $(pgrep -f '\.exe|qemu-i386'); do ours "$p" && kill -9 "$p"; done
}

server_pid="" pin_pid="" watch_pid=""
stop_watching() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null
  watch_pid=""
}
stop_attempt() {
  stop_watching
  [ -n "$pin_pid" ] && kill "$pin_pid" 2>/dev/null && wait "$pin_pid" 2>/dev/null
  zelvar_wine_stop
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  zelvar_xvfb_stop
  pin_pid="" server_pid=""
}
on_exit() {
  local rc=$?
  stop_attempt >/dev/null 2>&1
  [ -n "$finished" ] || echo "smoke32: FAILED (the script stopped with exit code $rc)"
}
trap on_exit EXIT

VERSION_PARTS=$VERSION.0.0.0
VERSION4=$(echo "$VERSION_PARTS" | cut -d. -f1-4)
app_gbk=$(gbk 'Zelvar数据库备份')  # as Wine passes it on (GBK)
PASSWORD=plumcart48203957  # the stand-in's login sa

# One suite of smoke_tests in the current prefix, its output in DIR/test.log;
# the suite's exit code. The suite's own variables come in the environment.
run_smoke_tests() { # DIR INSTALLER FILTER TIMEOUT
  local dir=$1
  ZELVAR_SMOKE_DIR=$(zelvar_winpath "$ZELVAR_ROOT/tests/smoke") ZELVAR_SETUP=$(zelvar_winpath "$2") \
  ZELVAR_PROGRAM="C:\\Program Files (x86)\\$app_gbk\\$app_gbk.exe" \
  ZELVAR_ARTIFACTS=$(zelvar_winpath "$dir/artifacts") ZELVAR_WORK=$(zelvar_winpath "$dir/work") \
    timeout "$4" /usr/lib/wine/wine64 "$SMOKE" --gtest_filter="$3" 2>&1 | tee "$dir/test.log"
  return "${PIPESTATUS[0]}"
}

# The installer's decisions: the same script built for 64-bit Wine around the
# 64-bit program, so that no process runs emulated. Exit code of the suite.
installer_suite() {
  local dir="$RUN/installer" rc
  mkdir -p "$dir"/{artifacts,work}
  LC_ALL=C.UTF-8 LANG=C.UTF-8 makensis -V2 -INPUTCHARSET UTF8 "-XTarget amd64-unicode" "-DPROGRAM=$PROGRAM64" "-DOUTFILE=$dir/setup64.exe" \
    "-DICON=$ZELVAR_ROOT/win32/res/zelvar.ico" "-DVERSION=$VERSION" "-DVERSION4=$VERSION4" \
    "$NSI" >"$dir/makensis.log" 2>&1 || { cat "$dir/makensis.log"; return 1; }
  zelvar_xvfb_start
  zelvar_wine_prefix "$dir/prefix" x86_64
  ZELVAR_SMOKE=installer ZELVAR_PROGRAM_BITS=64 run_smoke_tests "$dir" "$dir/setup64.exe" 'Installer.*' 1200
  rc=$?
  zelvar_wine_stop
  zelvar_xvfb_stop
  rm -rf "$dir/prefix"  # over a gigabyte each
  [ "$rc" = 0 ] && grep -q '\[  PASSED  \] [1-9][0-9]* test' "$dir/test.log" && ! grep -q '\[  SKIPPED \]' "$dir/test.log"
}

# Every backup file in the three folders, restored through the server as a
# new database and compared with the database it was made of.
restore_every_backup() { # DIR PORT
  PYTHONIOENCODING=utf-8 /usr/bin/python3 - "$1" "$2" "$PASSWORD" <<'PY'
import os, sys, pytds
dir, port, password = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = os.path.join(dir, "data")
original = open(os.path.join(data, "ZAVAZ.mdf"), "rb").read()
problems, restored = [], 0
with pytds.connect(server="127.0.0.1", port=port, user="sa", password=password, database="master",
                   autocommit=True) as conn:
    cur = conn.cursor()
    for drive in "DEF":
        names = sorted(os.listdir(os.path.join(dir, "drives", drive.lower())))
        if not names:
            problems.append("no backup file on %s:" % drive)
        for name in names:
            raw = os.fsencode(name)
            try:
                text = raw.decode("utf-8")
            except UnicodeDecodeError:
                text = raw.decode("gbk")
            copy = "smokecopy%d" % (restored + len(problems) + 1)
            try:
                cur.execute("RESTORE DATABASE %s FROM DISK = N'%s:\\%s'" % (copy, drive, text.replace("'", "''")))
                while cur.nextset():
                    pass
            except pytds.Error as e:
                problems.append("%s:\\%s does not restore: %s" % (drive, text, e))
                continue
            if open(os.path.join(data, copy + ".mdf"), "rb").read() != original:
                problems.append("%s:\\%s restores to a database unlike ZAVAZ" % (drive, text))
            else:
                restored += 1
                print("restored %s:\\%s as %s, equal to ZAVAZ" % (drive, text, copy))
for p in problems:
    print("PROBLEM " + p)
sys.exit(1 if problems else 0)
PY
}

# One attempt of the 32-bit suite from nothing: its test's exit code.
attempt() { # N
  local dir="$RUN/attempt-$1" port mm rc
  mkdir -p "$dir"/{data,artifacts,work} "$dir"/drives/{d,e,f}
  BREAKDOWN_FILE=$dir/breakdown THREADS_LOG=$dir/threads.log
  zelvar_xvfb_start
  zelvar_wine_prefix "$dir/prefix" x86_64
  pin_emulated & pin_pid=$!
  for l in d e f; do zelvar_wine_drive "$l" "$dir/drives/$l"; done
  zelvar_odbc_env "$dir/odbc" i386

  ZELVAR_STANDIN_BIN=$STANDIN zelvar_standin_start "$dir" --seed ZAVAZ:1048576 \
    --drive "D=$dir/drives/d" --drive "E=$dir/drives/e" --drive "F=$dir/drives/f" || return 1
  server_pid=$ZELVAR_STANDIN_PID port=$ZELVAR_STANDIN_PORT

  # The settings a user left: the program connects with them at its start.
  mm=$("$SCRAMBLE" "$PASSWORD")
  zelvar_write_settings "127.0.0.1,$port" "$mm" 'D:\' 'E:\' 'F:\' 0.004 ZAVAZ

  cp "$INSTALLER" "$dir/setup.exe"  # an ASCII name: Wine reads file names as GBK here
  watch_wineserver & watch_pid=$!
  ZELVAR_SMOKE=release ZELVAR_VERSION=$VERSION ZELVAR_THREADS_LOG=$THREADS_LOG \
    run_smoke_tests "$dir" "$dir/setup.exe" 'Smoke32.*' 5400
  rc=$?
  stop_watching
  [ -f "$THREADS_LOG" ] && { echo "smoke32: what the prefix's processes were doing:"; sed 's/^/smoke32:   /' "$THREADS_LOG"; }
  if [ "$rc" = 0 ] && grep -q '\[  PASSED  \] 1 test' "$dir/test.log"; then
    restore_every_backup "$dir" "$port" | tee "$dir/restore.log"
    rc=${PIPESTATUS[0]}
    [ "$rc" = 0 ] || echo "smoke32: a backup file the program made does not restore"
  else
    rc=1
  fi
  stop_attempt
  rm -rf "$dir/prefix"
  return "$rc"
}

rm -rf "$RUN"; mkdir -p "$RUN"
started=$(date +%s)
installer_suite || fail "the installer's suite (64-bit): see $RUN/installer/test.log"
echo "smoke32: the installer's suite took $(($(date +%s) - started)) s"
if [ "${ZELVAR_SMOKE_ONLY:-}" = installer ]; then finished=1; echo "smoke32: passed (the installer's suite only)"; exit 0; fi

retried=""
for n in 1 2 3; do
  started=$(date +%s)
  if attempt "$n"; then
    echo "smoke32: attempt $n took $(($(date +%s) - started)) s"
    finished=1
    if [ -z "$retried" ]; then echo "smoke32: passed"; else echo "smoke32: passed on retry (reason: $retried)"; fi
    exit 0
  fi
  log="$RUN/attempt-$n/test.log"
  # Only a breakdown before the test's first failure explains it: killing a
  # program left running after a failure can make Wine complain as well.
  crash=$(awk '/Failure/ { exit } { print }' "$log" 2>/dev/null | grep -a -o -m1 -E "$EMULATOR_CRASH")
  [ -n "$crash" ] || crash=$(cat "$RUN/attempt-$n/breakdown" 2>/dev/null)
  # A program that stopped answering is its own failure, unless the capture
  # of its threads shows the emulator mixed two of them up.
  stuck=$(grep -a -m1 '^emulator breakdown:' "$RUN/attempt-$n/threads.log" 2>/dev/null)
  [ -n "$stuck" ] && crash=${stuck#emulator breakdown: }
  if [ -z "$crash" ] || { [ -z "$stuck" ] && grep -q 'stopped answering' "$log"; }; then
    where=$(grep -a -m1 -E '(Failure|error:|PROBLEM)' "$log" "$RUN/attempt-$n/restore.log" 2>/dev/null | tr -d '\r')
    fail "attempt $n: ${where:-see $log}"
  fi
  echo "smoke32: attempt $n broke down in the emulator or Wine ($crash)"
  retried="${retried:+$retried; }attempt $n: $crash"
  [ "$n" = 3 ] || echo "smoke32: starting again from nothing"
done
fail "the emulator broke down on all three attempts ($retried)"
