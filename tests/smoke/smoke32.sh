#!/usr/bin/env bash
# The release program's round trip under 32-bit Wine (emulated, so slow: a
# minute or so per 32-bit process start): silent install with the installer,
# one start of the installed program against the stand-in server (one backup
# chain, one restore, autostart, close with exit code 0), silent uninstall.
# Usage: smoke32.sh RUN_DIR   (after scripts/test.sh built build/ci-*)
set -euo pipefail
ZELVAR_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export ZELVAR_ROOT
RUN=$1
cd "$ZELVAR_ROOT"
source scripts/wine-env.sh
rm -rf "$RUN"; mkdir -p "$RUN"/{data,artifacts,work} "$RUN"/drives/{d,e,f}

INSTALLER="$ZELVAR_ROOT/build/ci-win32/Zelvar数据库备份-安装程序.exe"
E2E="$ZELVAR_ROOT/build/ci-win64/tests/e2e/e2e_tests.exe"
STANDIN="$ZELVAR_ROOT/build/ci-native/tools/tds_standin/tds_standin"
SCRAMBLE="$ZELVAR_ROOT/build/ci-native/zelvar_scramble"
for f in "$INSTALLER" "$E2E" "$STANDIN" "$SCRAMBLE"; do [ -e "$f" ] || { echo "missing $f"; exit 1; }; done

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
cleanup() {
  set +e  # stop everything, whatever has already gone
  [ -n "$pin_pid" ] && kill "$pin_pid" 2>/dev/null && wait "$pin_pid" 2>/dev/null
  zelvar_wine_stop
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  zelvar_xvfb_stop
}
trap cleanup EXIT

zelvar_xvfb_start
zelvar_wine_prefix "$RUN/prefix" x86_64
pin_emulated & pin_pid=$!
for l in d e f; do zelvar_wine_drive "$l" "$RUN/drives/$l"; done
zelvar_odbc_env "$RUN/odbc" i386

"$STANDIN" --data "$RUN/data" --port 0 --browser-port 0 --seed ZAVAZ:1048576 \
  --drive "D=$RUN/drives/d" --drive "E=$RUN/drives/e" --drive "F=$RUN/drives/f" \
  --log "$RUN/statements.log" --ready-file "$RUN/ready" >"$RUN/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$RUN/ready" ] && break; sleep 0.1; done
port=$(head -1 "$RUN/ready")

echo "installing (silent)"
cp "$INSTALLER" "$RUN/setup.exe"   # an ASCII name: Wine reads file names as GBK here
timeout 600 /usr/lib/wine/wine "$RUN/setup.exe" /S
/usr/lib/wine/wineserver -w
APP=$(gbk 'Zelvar数据库备份')   # names as Wine stores them (GBK)
INSTDIR="$WINEPREFIX/drive_c/Program Files (x86)/$APP"
[ -f "$INSTDIR/$APP.exe" ] || { echo "program not installed"; ls -R "$WINEPREFIX/drive_c/Program Files (x86)" | head; exit 1; }
ls "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$APP/"*.lnk >/dev/null || { echo "no Start-menu shortcut"; exit 1; }

mm=$("$SCRAMBLE" plumcart48203957)
printf '[sql]\r\nip=127.0.0.1,%s\r\nyhm=sa\r\nmm=%s\r\nlj=D:\\\r\nlj7=E:\\\r\nlj8=F:\\\r\nsj=0.004\r\nSJKM=ZAVAZ\r\n' \
  "$port" "$mm" >"$WINEPREFIX/drive_c/windows/zvsql.ini"

echo "one start of the installed program"
export ZELVAR_SMOKE32=1
export ZELVAR_PROGRAM="C:\\Program Files (x86)\\$APP\\$APP.exe"
export ZELVAR_ARTIFACTS="Z:$(echo "$RUN/artifacts" | tr / '\\')" ZELVAR_WORK="Z:$(echo "$RUN/work" | tr / '\\')"
# The emulated 32-bit Wine can still die or stop in its own code now and then
# (qemu reports a segmentation fault; the test reports a program that stopped
# answering with its dialog half made), so a failed start is tried again in a
# fresh Wine session, at most three times. A fault of the program itself fails
# every attempt; each attempt's log is kept in RUN_DIR.
for attempt in 1 2 3; do
  if timeout 900 /usr/lib/wine/wine64 "$E2E" --gtest_filter='Smoke32.*' 2>&1 | tee "$RUN/attempt-$attempt.log"; then
    grep -q '\[  PASSED  \] 1 test' "$RUN/attempt-$attempt.log" && break
  fi
  if [ "$attempt" = 3 ]; then echo "smoke32: the program failed on all three attempts"; exit 1; fi
  if grep -a -q -E 'qemu: uncaught target signal|stack smashing detected|wine client error|emulated program stopped answering' "$RUN/attempt-$attempt.log"; then
    echo "smoke32: emulator crash on attempt $attempt; starting again"
  else
    echo "smoke32: attempt $attempt failed; starting again"
  fi
  /usr/lib/wine/wineserver -k 2>/dev/null || true; sleep 2
  rm -f "$RUN"/drives/{d,e,f}/*"$(gbk 'Zelvar备份')"
done

echo "uninstalling (silent)"
timeout 600 /usr/lib/wine/wine "$INSTDIR/$(gbk '卸载').exe" /S
/usr/lib/wine/wineserver -w
for _ in $(seq 120); do [ -e "$INSTDIR/$APP.exe" ] || break; sleep 2; done
[ ! -e "$INSTDIR/$APP.exe" ] || { echo "uninstall left the program behind"; exit 1; }
[ ! -e "$INSTDIR" ] || { echo "uninstall left $INSTDIR"; exit 1; }
[ -f "$WINEPREFIX/drive_c/windows/zvsql.ini" ] || { echo "uninstall removed the settings file"; exit 1; }
ls "$RUN"/drives/d/*"$(gbk 'Zelvar备份')" >/dev/null || { echo "backups gone"; exit 1; }
echo "smoke32: install, backup chain, restore, autostart, close, uninstall: all good"
