#!/usr/bin/env bash
# The layout rule, read from the README's layout table (the rows between
# "<!-- layout table -->" and "<!-- end of layout table -->"): a file under a
# row's folder includes, with quotes, only files of its own folder and of the
# folders named in backticks in the row's "May include" column, and names no
# Windows SDK header unless the column says "Windows SDK". A row whose column
# says "anything" is not checked; a file belongs to the row of the longest
# folder that holds it. Relative includes ("../x.h", "x.h") are resolved the
# way the compiler does, from the including file's folder first. The table's
# own "may include" relation must have no cycle.
#   check-layout.sh [ROOT]       checks the tree at ROOT (default: this checkout)
#   check-layout.sh --self-test  shows that the check fails on wrong includes
set -uo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)

# Headers of the Windows SDK (case-insensitive).
WIN32_HEADERS='windows|windef|winbase|winuser|wingdi|winreg|winnls|winnt|winsock2?|ws2tcpip|commctrl|commdlg|shlobj|shellapi|shlwapi|objbase|ole2|oleauto|tchar|mmsystem|winver|dbghelp|psapi|tlhelp32|iphlpapi|wininet|winhttp|wtsapi32|userenv|shobjidl|process'

declare -A ALLOWED SDK  # folder -> " allowed folders ", folder -> 1 when it may name SDK headers
FOLDERS=()

read_table() { # ROOT -> fills FOLDERS, ALLOWED, SDK; fails without a table
  local root=$1 line folder may
  FOLDERS=(); ALLOWED=(); SDK=()
  local in=0
  while IFS= read -r line; do
    case $line in
      '<!-- layout table -->') in=1; continue ;;
      '<!-- end of layout table -->') in=0; continue ;;
    esac
    [ $in = 1 ] || continue
    [[ $line =~ ^\|\ \`([^\`]+/)\`\ \| ]] || continue
    folder=${BASH_REMATCH[1]%/}
    may=${line%|*}; may=${may##*|}
    [[ $may == *anything* ]] && continue
    FOLDERS+=("$folder")
    ALLOWED[$folder]=" $(grep -oE '`[^`]+/`' <<<"$may" | tr -d '`' | sed 's#/$##' | tr '\n' ' ')"
    [[ $may == *"Windows SDK"* ]] && SDK[$folder]=1
  done <"$root/README.md"
  [ ${#FOLDERS[@]} -gt 0 ] || { echo "layout: no layout table in $root/README.md"; return 1; }
}

# The row a path belongs to, in ROW: the longest table folder holding it, or
# nothing.
row_of() { # PATH
  local f
  ROW=''
  for f in "${FOLDERS[@]}"; do
    case $1/ in "$f"/*) [ ${#f} -gt ${#ROW} ] && ROW=$f ;; esac
  done
}

# A path from ROOT without "." and ".." parts, in NORMAL.
normalise() { # PATH
  local part out=()
  local IFS=/
  for part in $1; do
    case $part in
      ''|.) ;;
      ..) if [ ${#out[@]} -gt 0 ] && [ "${out[-1]}" != .. ]; then unset 'out[-1]'; else out+=(..); fi ;;
      *) out+=("$part") ;;
    esac
  done
  NORMAL="${out[*]}"
}

# A quoted include as a path from ROOT, in NORMAL: the including file's folder
# first, then the root (the build's include folder), then a folder of the
# file's own row that its build adds (the stand-in's src/).
resolve() { # ROOT FILE INCLUDE ROW
  local root=$1 dir=${2%/*} found
  if [ -e "$root/$dir/$3" ]; then normalise "$dir/$3"; return; fi
  if [ ! -e "$root/$3" ] && [[ $3 != */* ]]; then
    found=$(cd "$root" && find "$4" -name "$3" -print -quit)
    [ -n "$found" ] && { NORMAL=$found; return; }
  fi
  normalise "$3"
}

check_cycles() { # -> prints a cycle of the table, returns 1 when there is one
  local -A state=()
  local bad=0
  visit() {
    local f=$1 g
    state[$f]=1
    for g in ${ALLOWED[$f]}; do
      [ -n "${ALLOWED[$g]+x}" ] && [ "$g" != "$f" ] || continue
      if [ "${state[$g]:-0}" = 1 ]; then echo "layout: the table lets $f/ and $g/ include each other"; bad=1
      elif [ "${state[$g]:-0}" = 0 ]; then visit "$g"; fi
    done
    state[$f]=2
  }
  local f
  for f in "${FOLDERS[@]}"; do [ "${state[$f]:-0}" = 0 ] && visit "$f"; done
  return $bad
}

check() { # ROOT -> prints offences, returns 1 when there are any
  local root=$1 bad=0 folder file num inc
  read_table "$root" || return 1
  shopt -s nocasematch
  check_cycles || bad=1
  for folder in "${FOLDERS[@]}"; do
    [ -d "$root/$folder" ] || continue
    while IFS=: read -r file num inc; do
      row_of "$file"
      [ "$ROW" = "$folder" ] || continue  # a deeper row owns it
      if [[ $inc =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(${WIN32_HEADERS})\.h\> ]]; then
        if [ -z "${SDK[$folder]:-}" ]; then
          echo "layout: $file:$num: $folder/ may not name a Windows SDK header: $inc"; bad=1
        fi
      elif [[ $inc =~ \"([^\"]+)\" ]]; then
        resolve "$root" "$file" "${BASH_REMATCH[1]}" "$folder"
        row_of "$NORMAL"
        if [ "$ROW" != "$folder" ] && [[ -z $ROW || ${ALLOWED[$folder]} != *" $ROW "* ]]; then
          echo "layout: $file:$num: $folder/ may not include $NORMAL"; bad=1
        fi
      fi
    done < <(cd "$root" && grep -rnE --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' --include='*.hpp' \
               '^[[:space:]]*#[[:space:]]*include' "$folder")
  done
  shopt -u nocasematch
  return $bad
}

self_test() {
  local tmp failures=0 f
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  read_table "$HERE" || return 1
  cp "$HERE/README.md" "$tmp/"
  for f in "${FOLDERS[@]}"; do [ -d "$HERE/$f" ] && mkdir -p "$tmp/$(dirname "$f")" && cp -r "$HERE/$f" "$tmp/$f"; done
  if ! check "$tmp" >/dev/null; then echo "self-test: the clean tree does not pass"; check "$tmp"; return 1; fi
  # file | line | caught?
  local cases=(
    'config/scrambler.cpp|#include "app/program.h"|caught'                 # backwards
    'config/scrambler.cpp|#include "../app/program.h"|caught'              # backwards, relative
    'backup/statements.cpp|#include "../../wt/app/events.h"|caught'       # out of the tree
    'ui/ui.h|#include "config/settings.h"|caught'                          # the bottom includes nothing
    'connection/startup_sequence.h|#include "backup/statements.h"|caught'  # backwards
    'backup/restore.cpp|#include "win32/main_window.h"|caught'
    'connection/startup_sequence.h|#include "tests/e2e/driver.h"|caught'
    'config/scrambler.cpp|#include <windows.h>|caught'
    'connection/startup_sequence.h|#  include <Windows.h>|caught'
    'backup/statements.cpp|#include <shlobj.h>|caught'
    'config/scrambler.cpp|#include "scrambler.h"|passes'                  # its own folder, relative
    'backup/statements.cpp|#include "../connection/ansi_text.h"|passes'   # downwards, relative
    'app/events.cpp|#include "ui/activity_log.h"|passes'
  )
  local c target line want
  for c in "${cases[@]}"; do
    IFS='|' read -r target line want <<<"$c"
    [ -f "$tmp/$target" ] || { echo "self-test: $target is missing"; failures=$((failures + 1)); continue; }
    cp "$tmp/$target" "$tmp/$target.orig"
    printf '%s\n' "$line" >>"$tmp/$target"
    if check "$tmp" >/dev/null; then got=passes; else got=caught; fi
    if [ "$got" != "$want" ]; then echo "self-test: '$line' in $target $got"; failures=$((failures + 1)); fi
    mv "$tmp/$target.orig" "$tmp/$target"
  done
  # A table that lets two folders include each other is a cycle.
  sed -i 's#^\(| `ui/` |.*| \)\([^|]*\)|$#\1`app/` |#' "$tmp/README.md"
  if check "$tmp" >/dev/null; then echo "self-test: a cycle in the table was not caught"; failures=$((failures + 1)); fi
  [ "$failures" -eq 0 ] && echo "layout self-test: every wrong include caught, every right one passed"
  [ "$failures" -eq 0 ]
}

if [ "${1:-}" = --self-test ]; then self_test; exit; fi
if check "${1:-$HERE}"; then echo "layout: every include follows the README's layout table"; else exit 1; fi
