#!/usr/bin/env bash
# The layout rule: the portable code (the four subsystems app/, connection/,
# backup/, config/, and what tests them natively) includes no Win32 header and
# nothing from the Win32 side of the tree. Win32 code lives in win32/ (and in
# the programs that drive Windows: tests/windows, tests/e2e, bench).
#   check-layout.sh [ROOT]     checks the tree at ROOT (default: this checkout)
#   check-layout.sh --self-test  shows that the check fails on a wrong include
set -uo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)

PORTABLE_DIRS=(app connection backup config tests/native tests/fuzz tools)
# Headers of the Windows SDK the portable code may not name (case-insensitive).
WIN32_HEADERS='windows|windef|winbase|winuser|wingdi|winreg|winnls|winnt|winsock2?|ws2tcpip|commctrl|commdlg|shlobj|shellapi|shlwapi|objbase|ole2|oleauto|tchar|mmsystem|winver|dbghelp|psapi|tlhelp32|iphlpapi|wininet|winhttp|wtsapi32|userenv|shobjidl|process'
# Folders of the Win32 side, whose headers the portable code may not include.
WIN32_SIDE='win32|tests/windows|tests/e2e|bench'

check() { # ROOT -> prints offences, returns 1 when there are any
  local root=$1 bad=0 dir
  for dir in "${PORTABLE_DIRS[@]}"; do
    [ -d "$root/$dir" ] || continue
    while IFS= read -r hit; do
      echo "layout: $hit"
      bad=1
    done < <(cd "$root" && grep -rnEi --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' --include='*.hpp' \
               "^[[:space:]]*#[[:space:]]*include[[:space:]]*([<\"](${WIN32_HEADERS})\.h[>\"]|\"(${WIN32_SIDE})/)" "$dir")
  done
  return $bad
}

self_test() {
  local tmp failures=0
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  for d in "${PORTABLE_DIRS[@]}"; do [ -d "$HERE/$d" ] && mkdir -p "$tmp/$(dirname "$d")" && cp -r "$HERE/$d" "$tmp/$d"; done
  if ! check "$tmp" >/dev/null; then echo "self-test: the clean tree does not pass"; return 1; fi
  local cases=('#include <windows.h>' '#  include <Windows.h>' '#include <shlobj.h>' '#include "win32/main_window.h"'
               '#include "tests/e2e/driver.h"' '#include <winsock2.h>')
  for line in "${cases[@]}"; do
    for target in config/scrambler.cpp connection/startup_sequence.h; do
      [ -f "$tmp/$target" ] || continue
      cp "$tmp/$target" "$tmp/$target.orig"
      printf '%s\n' "$line" >>"$tmp/$target"
      if check "$tmp" >/dev/null; then echo "self-test: '$line' in $target was not caught"; failures=$((failures + 1)); fi
      mv "$tmp/$target.orig" "$tmp/$target"
    done
  done
  [ "$failures" -eq 0 ] && echo "layout self-test: every wrong include caught"
  [ "$failures" -eq 0 ]
}

if [ "${1:-}" = --self-test ]; then self_test; exit; fi
if check "${1:-$HERE}"; then echo "layout: portable code includes no Win32 header"; else exit 1; fi
