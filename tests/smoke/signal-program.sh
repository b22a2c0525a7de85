#!/bin/sh
# Sends a signal (STOP, CONT) to the program's Wine process in this prefix:
# the one whose command line ends in \Zelvar....exe (its uninstaller's does
# not). Fails when there is none.
#   usage: signal-program.sh SIGNAL
sig=${1:?usage: signal-program.sh SIGNAL}
status=1
for p in $(LC_ALL=C pgrep -f '\\Zelvar[^\\]*\.exe$'); do
  tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
  kill -"$sig" "$p" && status=0
done
exit $status
