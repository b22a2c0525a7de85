#!/bin/sh
# Writes what this prefix's processes are doing into ZELVAR_THREADS_LOG
# (appended):
# their Unix state (a process stopped or dead in the emulator shows here),
# and the Windows threads of every Wine process with their call stacks, from
# the 32-bit debugger (the program is 32-bit).
out=${ZELVAR_THREADS_LOG:?}
{
  echo "== $(date '+%H:%M:%S') processes of $WINEPREFIX"
  for p in $(pgrep -f '\.exe|wineserver|qemu-i386'); do
    tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    ps -o pid=,stat=,wchan:24=,etime=,time=,args= -p "$p"
    for t in /proc/"$p"/task/*; do
      printf '  thread %s state %s\n' "${t##*/}" "$(sed -n 's/^State:[[:space:]]*//p' "$t/status" 2>/dev/null)"
    done
  done
} >>"$out" 2>&1
# A debugger started without the prefix's wineserver would start a new one.
server=""
for p in $(pgrep -f wineserver); do
  tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" && server=$p
done
if [ -n "$server" ]; then
  echo "== winedbg: bt all" >>"$out"
  timeout 300 /usr/lib/wine/wine winedbg --command "bt all" >>"$out" 2>&1
else
  echo "== no wineserver: no Windows threads to show" >>"$out"
fi
echo "== $(date '+%H:%M:%S') end of capture" >>"$out"
