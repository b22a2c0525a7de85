#!/usr/bin/env bash
# The release program's life under 32-bit Wine (emulated, so slow: about a
# minute per 32-bit process start), driven by the 64-bit e2e test Smoke32.*:
# silent install (autostart value included), an upgrade refused by a window
# that will not close, the installed program against the stand-in server (one
# backup chain, one restore), a silent upgrade over the running program, the
# autostart button, a silent uninstall over the running program. Six emulated
# starts in all: installer three times, program twice, uninstaller once.
#
# Usage: smoke32.sh RUN_DIR
# Inputs (defaults are the preset build folders):
#   ZELVAR_INSTALLER  build/win32/Zelvar数据库备份-安装程序.exe
#   ZELVAR_E2E_EXE    build/win64/tests/e2e/e2e_tests.exe
#   ZELVAR_STANDIN    build/native/tools/tds_standin/tds_standin
#   ZELVAR_SCRAMBLE   build/native/zelvar_scramble
# The last line of stdout is "smoke32: passed on attempt N of 3" (exit 0) or
# "smoke32: FAILED (reason)" (exit 1).
#
# A failed attempt is tried again only when its log shows the emulator itself
# breaking down before the first failed check (see EMULATOR_CRASH below); any
# other failure is the program's, its installer's or this test's, and fails
# the run at once. Every attempt starts from nothing: its own prefix,
# stand-in, settings and folders under RUN_DIR/attempt-N, where its log stays.
set -uo pipefail
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
RUN=$(abs "${1:?usage: smoke32.sh RUN_DIR}")
INSTALLER=$(abs "${ZELVAR_INSTALLER:-}") E2E=$(abs "${ZELVAR_E2E_EXE:-}")
STANDIN=$(abs "${ZELVAR_STANDIN:-}") SCRAMBLE=$(abs "${ZELVAR_SCRAMBLE:-}")
ZELVAR_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export ZELVAR_ROOT
cd "$ZELVAR_ROOT"
[ -n "${ZELVAR_INSTALLER:-}" ] || INSTALLER="$ZELVAR_ROOT/build/win32/Zelvar数据库备份-安装程序.exe"
[ -n "${ZELVAR_E2E_EXE:-}" ] || E2E="$ZELVAR_ROOT/build/win64/tests/e2e/e2e_tests.exe"
[ -n "${ZELVAR_STANDIN:-}" ] || STANDIN="$ZELVAR_ROOT/build/native/tools/tds_standin/tds_standin"
[ -n "${ZELVAR_SCRAMBLE:-}" ] || SCRAMBLE="$ZELVAR_ROOT/build/native/zelvar_scramble"
source scripts/wine-env.sh
source scripts/common.sh

# Crashes of the emulated 32-bit Wine seen in these runs, none of them the
# program's doing:
# - "qemu: uncaught target signal": qemu lets a signal kill the emulated Wine
#   process (a segmentation fault in Wine's own code, mostly while the file
#   dialog queries every drive);
# - "stack smashing detected": the emulated process aborts in the same place;
# - "wine client error": an emulated thread died half-way through a request
#   to the wineserver;
# - "emulated program stopped answering": printed by Smoke32 when the open-file
#   dialog does not come and the program's thread no longer takes messages
#   (the emulated thread stuck in Wine's code after a SIGUSR1 interrupt).
EMULATOR_CRASH='qemu: uncaught target signal|stack smashing detected|wine client error|emulated program stopped answering'

finished=""
fail() { finished=1; echo "smoke32: FAILED ($*)"; exit 1; }

for f in "$INSTALLER" "$E2E" "$STANDIN" "$SCRAMBLE"; do [ -e "$f" ] || fail "missing $f"; done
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
        *e2e_tests*) ;;
        *qemu-i386*) taskset -a -p 1 "$p" >/dev/null 2>&1 ;;
        *) taskset -a -p 1 "$p" >/dev/null 2>&1; chrt -a --idle -p 0 "$p" >/dev/null 2>&1 ;;
      esac
    done
    sleep 0.2
  done
}

server_pid="" pin_pid=""
stop_attempt() {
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

# One attempt from nothing; the e2e test's exit code.
attempt() { # N
  local dir="$RUN/attempt-$1" port mm rc
  mkdir -p "$dir"/{data,artifacts,work} "$dir"/drives/{d,e,f}
  zelvar_xvfb_start
  zelvar_wine_prefix "$dir/prefix" x86_64
  pin_emulated & pin_pid=$!
  for l in d e f; do zelvar_wine_drive "$l" "$dir/drives/$l"; done
  zelvar_odbc_env "$dir/odbc" i386

  ZELVAR_STANDIN_BIN=$STANDIN zelvar_standin_start "$dir" --seed ZAVAZ:1048576 \
    --drive "D=$dir/drives/d" --drive "E=$dir/drives/e" --drive "F=$dir/drives/f" || return 1
  server_pid=$ZELVAR_STANDIN_PID port=$ZELVAR_STANDIN_PORT

  # The settings a user left: the program connects with them at its start.
  mm=$("$SCRAMBLE" plumcart48203957)
  printf '[sql]\r\nip=127.0.0.1,%s\r\nyhm=sa\r\nmm=%s\r\nlj=D:\\\r\nlj7=E:\\\r\nlj8=F:\\\r\nsj=0.004\r\nSJKM=ZAVAZ\r\n' \
    "$port" "$mm" >"$WINEPREFIX/drive_c/windows/zvsql.ini"

  cp "$INSTALLER" "$dir/setup.exe"  # an ASCII name: Wine reads file names as GBK here
  local app; app=$(gbk 'Zelvar数据库备份')  # as Wine passes it on (GBK)
  ZELVAR_SMOKE32=1 ZELVAR_VERSION=$VERSION \
  ZELVAR_SETUP=$(zelvar_winpath "$dir/setup.exe") \
  ZELVAR_PROGRAM="C:\\Program Files (x86)\\$app\\$app.exe" \
  ZELVAR_ARTIFACTS=$(zelvar_winpath "$dir/artifacts") ZELVAR_WORK=$(zelvar_winpath "$dir/work") \
    timeout 2400 /usr/lib/wine/wine64 "$E2E" --gtest_filter='Smoke32.*' 2>&1 | tee "$dir/e2e.log"
  rc=${PIPESTATUS[0]}
  stop_attempt
  [ "$rc" = 0 ] && grep -q '\[  PASSED  \] 1 test' "$dir/e2e.log"
}

rm -rf "$RUN"; mkdir -p "$RUN"
for n in 1 2 3; do
  started=$(date +%s)
  if attempt "$n"; then
    echo "smoke32: attempt $n took $(($(date +%s) - started)) s"
    finished=1
    echo "smoke32: passed on attempt $n of 3"
    exit 0
  fi
  log="$RUN/attempt-$n/e2e.log"
  # Only a breakdown before the test's first failure explains it: killing a
  # program left running after a failure can make Wine complain as well.
  crash=$(awk '/Failure/ { exit } { print }' "$log" 2>/dev/null | grep -a -o -m1 -E "$EMULATOR_CRASH")
  if [ -z "$crash" ]; then
    where=$(grep -a -m1 -E '(Failure|error:)' "$log" 2>/dev/null | tr -d '\r')
    fail "attempt $n: ${where:-see $log}"
  fi
  echo "smoke32: attempt $n broke down in the emulator ($crash)"
  [ "$n" = 3 ] || echo "smoke32: starting again from nothing"
done
fail "the emulator broke down on all three attempts"
