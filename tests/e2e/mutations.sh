#!/usr/bin/env bash
# Shows that the end-to-end rows catch two faults the program could have: for
# each change below it copies the checkout, applies the change to the copy,
# builds the program and the end-to-end tests there, runs the rows that
# guard against it, and prints which rows fail. The same rows run first on
# the unchanged copy, where all must pass. The checkout itself is not
# touched. Takes some ten minutes of building and a few of running.
#
#   usage: tests/e2e/mutations.sh [RUN_DIR]      (default build/mutations)
#
# Needs the native stand-in built (build/native/tools/tds_standin/tds_standin)
# and the Wine prefix template that scripts/setup-debian.sh makes. Exit status
# 0 when every row passes unchanged and every change is caught by a row.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
run=${1:-$ROOT/build/mutations}
mkdir -p "$run"; run=$(cd "$run" && pwd)
standin=$ROOT/build/native/tools/tds_standin/tds_standin
[ -x "$standin" ] || { echo "mutations: no stand-in at $standin (build the native preset first)"; exit 2; }

# name | file | anchor | Python expression giving the changed line | rows (gtest filter)
# The anchor is a piece of the line to change; "A>>B" is the first line with B
# after the first line with A.
MUTATIONS=(
  "reconnect-off|backup/backup_chain.cpp|!reconnected &&|line.replace('!reconnected &&', 'false && !reconnected &&')|BackupE2E.ServerRestartedBetweenTicksNeedsNoUserAction:FaultE2E.ServerRestartAfterTheFirstFolderIsRetriedOnANewConnection:Fault/FaultConnectionDroppedE2E.*"
  "late-error-ignored|connection/sql_connection.cpp|SqlConnection::ExecuteSql>>if (outcome.failed()) {|line.replace('outcome.failed()', 'false')|*ReadErrorAfterProgressMessages:*ThirdDiskFull"
)

tree=$run/tree
echo "== copying the checkout to $tree"
# The copy keeps its build folder from an earlier run; the files keep their
# times, so only what changed since is built again.
mkdir -p "$tree"
(cd "$ROOT" && git ls-files -z --cached --others --exclude-standard | grep -zv '^build/') >"$run/files"
(cd "$ROOT" && xargs -0 tar -cf - --no-recursion <"$run/files") | tar -xf - -C "$tree"
(cd "$tree" && find . -path ./build -prune -o -type f -printf '%P\0' | sort -z) >"$run/copied"
sort -z "$run/files" | comm -z -23 "$run/copied" - | (cd "$tree" && xargs -0 -r rm -f)

# One build folder for every variant: each change rebuilds only what it touches.
build() { # LOG
  (
    cd "$tree" && export LC_ALL=C.UTF-8 LANG=C.UTF-8
    cmake --preset win64 && cmake --build --preset win64 --target zelvar e2e_tests
  ) >"$1" 2>&1
}

# The rows of a filter on the copy's build, in a fresh Wine prefix and display.
run_rows() { # NAME FILTER
  local name=$1 filter=$2 dir=$run/$1
  rm -rf "$dir"; mkdir -p "$dir"
  (
    export ZELVAR_ROOT=$tree
    cd "$tree"
    # shellcheck source=/dev/null
    source scripts/wine-env.sh
    # shellcheck source=/dev/null
    source tests/e2e/e2e-env.sh
    trap 'zelvar_wine_stop; zelvar_xvfb_stop' EXIT
    zelvar_e2e_env "$dir" "build/win64/win32/Zelvar数据库备份.exe" "$standin"
    timeout 1800 "$WINELOADER" build/win64/tests/e2e/e2e_tests.exe --gtest_filter="$filter"
  ) >"$dir/rows.log" 2>&1
  # One line per row: "    ok   Suite.Row" or "    FAIL Suite.Row" (a row with
  # parameters is followed by ", where GetParam() = ...").
  sed -n -E 's/^\[ +(OK|FAILED) +\] ([^ ,]+\.[^ ,]+)[ ,].*\([0-9]+ ms\)\r?$/\1 \2/p' "$dir/rows.log" |
    sed -E 's/^OK /    ok   /; s/^FAILED /    FAIL /'
}

# Puts the pristine copy of a file back, then changes the one line.
apply() { # FILE ANCHOR EXPRESSION
  cp "$run/pristine/$1" "$tree/$1"
  python3 - "$tree/$1" "$2" "$3" <<'EOF'
import sys
path, anchor, expression = sys.argv[1:]
lines = open(path, encoding="utf-8").read().split("\n")
after, _, piece = anchor.rpartition(">>")
start = next((i for i, line in enumerate(lines) if after in line), None) if after else 0
hits = [i for i, line in enumerate(lines) if start is not None and i >= start and piece in line]
if not hits:
    sys.exit("the line '%s' is not in %s: the change no longer applies" % (anchor, path))
line = lines[hits[0]]
lines[hits[0]] = eval(expression)
open(path, "w", encoding="utf-8").write("\n".join(lines))
print("    %s:%d: %s" % (path.rsplit("/tree/", 1)[1], hits[0] + 1, lines[hits[0]].strip()))
EOF
}

mkdir -p "$run/pristine"
for m in "${MUTATIONS[@]}"; do
  IFS='|' read -r _ file _ _ _ <<<"$m"
  mkdir -p "$run/pristine/$(dirname "$file")"; cp "$tree/$file" "$run/pristine/$file"
done

status=0
echo "== unchanged: building"
if ! build "$run/build-unchanged.log"; then
  echo "the unchanged copy does not build: $run/build-unchanged.log"; exit 1
fi
all_rows=$(IFS=:; for m in "${MUTATIONS[@]}"; do IFS='|' read -r _ _ _ _ rows <<<"$m"; printf '%s:' "$rows"; done)
echo "== unchanged: every row must pass"
out=$(run_rows unchanged "${all_rows%:}"); echo "$out"
if [ -z "$out" ] || grep -q FAIL <<<"$out"; then echo "  not every row passes unchanged: $run/unchanged/rows.log"; status=1; fi

for m in "${MUTATIONS[@]}"; do
  IFS='|' read -r name file anchor expression rows <<<"$m"
  echo "== $name"
  if ! apply "$file" "$anchor" "$expression"; then status=1; continue; fi
  if ! build "$run/build-$name.log"; then
    echo "    does not build: $run/build-$name.log"; status=1
  else
    out=$(run_rows "$name" "$rows"); echo "$out"
    if grep -q FAIL <<<"$out"; then echo "  caught by $(grep -c FAIL <<<"$out") row(s)"
    else echo "  NOT CAUGHT: no row failed ($run/$name/rows.log)"; status=1; fi
  fi
  cp "$run/pristine/$file" "$tree/$file"
done
exit $status
