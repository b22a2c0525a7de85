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
# Every Wine thread waits for the wineserver on pipes of its own. Two threads
# of one emulated process blocked reading the same pipe to the wineserver
# means one of them runs as the other Wine thread: qemu keeps one descriptor
# table (GDT) for all threads of a process, so a new thread's TEB segment
# replaces the one an older thread reloads. The emulator's doing, never the
# program's: the line below says so.
if [ -n "$server" ]; then
  server_pipes=$(ls -l "/proc/$server/fd" 2>/dev/null | sed -n 's/.*-> \(pipe:\[[0-9]*\]\)$/\1/p' | sort -u)
  for p in $(pgrep -f qemu-i386); do
    tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    for t in /proc/"$p"/task/*; do
      set -- $(cat "$t/syscall" 2>/dev/null)
      [ "${1:-}" = 0 ] && echo "$(($2)) ${t##*/}"  # read(fd, ...) on the host
    done | sort -n | awk '{ n[$1]++; t[$1] = t[$1] " " $2 } END { for (f in n) if (n[f] > 1) print f, t[f] }' |
      while read -r fd threads; do
        pipe=$(readlink "/proc/$p/fd/$fd" 2>/dev/null)
        echo "$server_pipes" | grep -qxF "$pipe" || continue
        echo "emulator breakdown: threads$(printf ' %s' $threads) of process $p all wait on one wineserver pipe (fd $fd, $pipe)"
      done >>"$out"
  done
fi
if [ -n "$server" ]; then
  echo "== winedbg: bt all" >>"$out"
  timeout 300 /usr/lib/wine/wine winedbg --command "bt all" >>"$out" 2>&1
else
  echo "== no wineserver: no Windows threads to show" >>"$out"
fi
echo "== $(date '+%H:%M:%S') end of capture" >>"$out"
