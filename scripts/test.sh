#!/usr/bin/env bash
# Builds the four presets (native, win64, win32, fuzz) and runs every suite:
# native tests under AddressSanitizer/UBSan, the stand-in's own tests, a short
# fuzzing run, the in-process window tests and the end-to-end tests under
# wine64, the long end-to-end rows, the bounded demo, and the release
# program's smoke run under 32-bit Wine. Ends with a summary judged from the
# suites' own reports against the fixed list below; logs, reports and
# screenshots go to build/test-run.
#
# The suites run side by side once the native and win64 builds are done, in
# lanes that share nothing (each Wine lane has its own prefix, display, drives
# and work folder; the long rows have a network namespace of their own):
#   long   the long end-to-end rows
#   wine1  e2e tests, shard 1 of 2; then the window tests
#   wine2  e2e tests, shard 2 of 2; then the demo; then the bounded fault
#          campaign (a network namespace, prefix and display of its own)
#   host   the win32 build, the native suites, the fuzz build and the short fuzzing,
#          at the lowest CPU priority so the Wine lanes keep their timings;
#          then the quick benchmark (it judges no figure, so the load is harmless)
# The 32-bit smoke run starts when wine1 and wine2 are done and the host lane
# has built the installer: its emulation would starve the end-to-end suites'
# timings. It runs beside the rest of the host lane and the long rows.
#
#   usage: bash scripts/test.sh [--only SUITE,...]
# --only runs just the named suites of EXPECTED (and judges only them); name
# the build suites too (build_native, ...) to rebuild first.
set -uo pipefail
ZELVAR_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export ZELVAR_ROOT
cd "$ZELVAR_ROOT"

only=""
while [ $# -gt 0 ]; do
  case $1 in
    --only) only=${2:-}; shift 2 || shift ;;
    --only=*) only=${1#--only=}; shift ;;
    *) echo "usage: bash scripts/test.sh [--only SUITE,...]" >&2; exit 2 ;;
  esac
done

bash scripts/setup-debian.sh || { echo "setup failed"; exit 1; }
source scripts/common.sh
source scripts/summary.sh
source scripts/wine-env.sh

E2E_SHARDS=2
e2e_shards=()
for ((i = 1; i <= E2E_SHARDS; i++)); do e2e_shards+=("gtest:e2e_tests-${i}of$E2E_SHARDS"); done

# Every suite this run must report on. gtest: a GoogleTest program and its
# report; check: a command that passes when it exits 0. A suite that leaves no
# result counts as failed.
EXPECTED=(
  check:summary_test
  check:layout
  check:layout_self_test
  check:format
  check:campaign_referee
  check:build_native
  check:build_win64
  check:build_win32
  check:build_fuzz
  gtest:native_tests
  gtest:tds_standin_tests
  gtest:tds_standin_odbc_tests
  check:standin_clients
  check:fuzz_unscramble
  check:fuzz_text_rules
  check:fuzz_statements
  check:tds_standin_fuzz_packets
  gtest:windows_tests
  "${e2e_shards[@]}"
  gtest:e2e_long
  check:demo
  check:campaign
  check:bench_quick
  check:smoke32
  check:sanitizer_reports
  check:tree_unchanged
)

if [ -n "$only" ]; then
  chosen=()
  for name in ${only//,/ }; do
    found=""
    for e in "${EXPECTED[@]}"; do [ "${e#*:}" = "$name" ] && found=$e; done
    [ -n "$found" ] || { echo "no suite named $name (see EXPECTED in scripts/test.sh)" >&2; exit 2; }
    chosen+=("$found")
  done
  EXPECTED=("${chosen[@]}")
fi
wanted() { # NAME...: any of them expected in this run
  local n e
  for n in "$@"; do for e in "${EXPECTED[@]}"; do [ "${e#*:}" = "$n" ] && return 0; done; done
  return 1
}

RUN=${ZELVAR_RUN_DIR:-$ZELVAR_ROOT/build/test-run}
R=$RUN/results
rm -rf "$RUN"; mkdir -p "$R" "$RUN/artifacts"
tree_before=$(git status --porcelain 2>&1)
run_started=$SECONDS

note() { printf '\n== %s\n' "$*"; }
# One line as a suite ends (the lanes print theirs as they go).
said() { # NAME
  local rc t line
  rc=$(cat "$R/$1.rc" 2>/dev/null) t=$(cat "$R/$1.time" 2>/dev/null)
  line=$(grep -a -v '^[[:space:]]*$' "$R/$1.log" 2>/dev/null | tail -n 1 | iconv -f GBK -t UTF-8 -c 2>/dev/null | cut -c1-120)
  [ "$rc" = 0 ] && rc=ok || rc="FAILED: $rc"
  printf '[%s] %-24s %s (%s s) %s\n' "$(date +%H:%M:%S)" "$1" "$rc" "${t:--}" "$line"
}
check_suite() { # NAME COMMAND...
  wanted "$1" || return 0
  local rc
  zelvar_run_check "$R" "$@"; rc=$?
  said "$1"
  return "$rc"
}

NATIVE=$(zelvar_preset_dir native) WIN64=$(zelvar_preset_dir win64) WIN32=$(zelvar_preset_dir win32)
NATIVE_TESTS=$NATIVE/tests/native/native_tests
STANDIN=$NATIVE/tools/tds_standin/tds_standin
STANDIN_TESTS=$NATIVE/tools/tds_standin/tds_standin_tests
STANDIN_ODBC_TESTS=$NATIVE/tools/tds_standin/tds_standin_odbc_tests
SCRAMBLE=$NATIVE/zelvar_scramble
WINDOWS_TESTS=$WIN64/tests/windows/windows_tests.exe
E2E_TESTS=$WIN64/tests/e2e/e2e_tests.exe
SMOKE_TESTS=$WIN64/tests/smoke/smoke_tests.exe
PROGRAM64=$WIN64/win32/Zelvar数据库备份.exe
INSTALLER=$WIN32/Zelvar数据库备份-安装程序.exe
declare -A BUILT_PROGRAMS=(
  [native]="$NATIVE_TESTS $STANDIN $STANDIN_TESTS $STANDIN_ODBC_TESTS $SCRAMBLE"
  [win64]="$WINDOWS_TESTS $E2E_TESTS $SMOKE_TESTS $PROGRAM64"
  [win32]="$INSTALLER $WIN32/win32/Zelvar数据库备份.exe"
  [fuzz]=""
)

note "the summary's own test, the layout"
check_suite summary_test bash scripts/tests/summary_test.sh
check_suite layout bash scripts/check-layout.sh
check_suite layout_self_test bash scripts/check-layout.sh --self-test
check_suite format bash scripts/check-format.sh
check_suite campaign_referee /usr/bin/python3 tests/campaign/referee_test.py

# ---------------------------------------------------------------- builds
# The programs a suite runs are deleted first: a failed build leaves them
# missing, so no suite runs an older program.
build_step() { # PRESET
  if zelvar_build "$1" "$RUN/build-$1.log"; then echo "build $1: ok"; return 0; fi
  grep -E -m 15 'error|FAILED' "$RUN/build-$1.log"
  echo "build $1: FAILED ($RUN/build-$1.log)"; return 1
}
build() { # PRESET
  wanted "build_$1" || return 0
  # shellcheck disable=SC2086 # the paths hold no spaces
  rm -f ${BUILT_PROGRAMS[$1]}
  check_suite "build_$1" build_step "$1" || sed 's/^/    /' "$R/build_$1.log"
}
# A suite whose preset failed to build says so; one whose program is missing
# after a good build is reported missing by zelvar_run_gtest.
build_failed() { # PRESET
  [ -e "$R/build_$1.rc" ] && [ "$(cat "$R/build_$1.rc")" != 0 ]
}
gtest_suite() { # NAME PRESET PROGRAM [RUNNER...]
  local name=$1 preset=$2; shift 2
  wanted "$name" || return 0
  if build_failed "$preset"; then
    zelvar_mark_failed "$R" "$name" "not built (build $preset failed: $RUN/build-$preset.log)"
  else
    zelvar_run_gtest "$R" "$name" "$@"
  fi
  said "$name"
}
note "build (native and win64 first: every lane needs them)"
build native
build win64

# ---------------------------------------------------------------- environment shared by the lanes
zelvar_odbc_env "$RUN/odbc64" x86_64
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$ZELVAR_ROOT/tests/lsan.supp:print_suppressions=0
ZELVAR_STANDIN_WIN=$(zelvar_winpath "$ZELVAR_ROOT/$STANDIN") ZELVAR_ARTIFACTS=$(zelvar_winpath "$RUN/artifacts")
export ZELVAR_STANDIN_WIN ZELVAR_ARTIFACTS
# The lanes copy the prefix template: make it once, before they start.
if wanted "${e2e_shards[@]#gtest:}" windows_tests e2e_long demo smoke32; then
  zelvar_wine_template x86_64 >/dev/null
fi

# A Wine lane's own prefix, drives, program copy and work folder under DIR.
wine_lane_setup() { # DIR
  local dir=$1
  mkdir -p "$dir"
  zelvar_xvfb_start || return 1
  trap 'zelvar_wine_stop; zelvar_xvfb_stop' EXIT
  zelvar_wine_prefix "$dir/prefix64" x86_64
  for l in d e f; do zelvar_wine_drive "$l" "$dir/drives/$l"; done
  # The program under the name it has when installed, in the encoding Wine uses.
  mkdir -p "$dir/program" "$dir/work"
  [ -e "$PROGRAM64" ] && cp "$PROGRAM64" "$dir/program/$(gbk 'Zelvar数据库备份.exe')"
  ZELVAR_PROGRAM="$(zelvar_winpath "$dir/program")\\$(gbk 'Zelvar数据库备份.exe')"
  ZELVAR_STANDIN_DRIVES="--drive D=$dir/drives/d --drive E=$dir/drives/e --drive F=$dir/drives/f"
  ZELVAR_WORK=$(zelvar_winpath "$dir/work")
  export ZELVAR_PROGRAM ZELVAR_STANDIN_DRIVES ZELVAR_WORK
}

# A test program under wine64 in the lane's prefix.
wine_suite() { # NAME PROGRAM [VAR=VALUE...]
  local name=$1 program=$2; shift 2
  wanted "$name" || return 0
  if build_failed win64; then gtest_suite "$name" win64 "$program"; return; fi
  if [ ! -e "$PROGRAM64" ]; then zelvar_mark_failed "$R" "$name" "missing $PROGRAM64"; said "$name"; return; fi
  ZELVAR_REPORT_PATH=zelvar_winpath gtest_suite "$name" win64 "$program" env "$@" timeout 2400 "$WINELOADER"
}

# The end-to-end rows outside the long ones, a shard of them.
e2e_shard() { # INDEX(1..)
  wine_suite "e2e_tests-${1}of$E2E_SHARDS" "$E2E_TESTS" GTEST_FILTER='-LongE2E.*' \
    GTEST_TOTAL_SHARDS=$E2E_SHARDS GTEST_SHARD_INDEX=$(($1 - 1))
}

# A Wine lane: its suites one after the other in one prefix (a subshell, so
# nothing of its set-up reaches what the lane runs next).
wine_lane() { # DIR SUITE-FUNCTION...
  local dir=$1; shift
  (
    wine_lane_setup "$dir" || exit 1
    for f in "$@"; do "$f"; zelvar_wine_stop; done
  )
}
e2e_shard_1() { e2e_shard 1; }
e2e_shard_2() { e2e_shard 2; }
windows_suite() { wine_suite windows_tests "$WINDOWS_TESTS"; }
lane_wine1() { wanted e2e_tests-1of2 windows_tests && wine_lane "$RUN/wine1" e2e_shard_1 windows_suite; }
lane_wine2() { wanted e2e_tests-2of2 && wine_lane "$RUN/wine2" e2e_shard_2; }

# The long rows, in a private network namespace with their own Wine and display.
lane_long() {
  wanted e2e_long || return 0
  if build_failed win64; then gtest_suite e2e_long win64 "$E2E_TESTS"; return; fi
  ZELVAR_REPORT_PATH=zelvar_winpath gtest_suite e2e_long win64 "$E2E_TESTS" \
    timeout 3600 bash tests/e2e/long/run.sh "$WIN64" "$STANDIN" "$RUN/long"
}

# The main job, as the demo shows it (its own display and prefix).
demo() {
  check_suite demo env ZELVAR_DEMO_DIR="$RUN/demo" bash scripts/demo.sh --for "${ZELVAR_DEMO_SECONDS:-70}"
}

# The bounded fault campaign: a fixed seed and every seed that ever found a
# fault, each judged by the referee from what the window and the server showed.
campaign() {
  wanted campaign || return 0
  build_failed win64 && { zelvar_mark_failed "$R" campaign "not built (build win64 failed)"; said campaign; return; }
  check_suite campaign env ZELVAR_CAMPAIGN_STANDIN="$ZELVAR_ROOT/$STANDIN" \
    ZELVAR_CAMPAIGN_PROGRAM="$ZELVAR_ROOT/$PROGRAM64" \
    ZELVAR_CAMPAIGN_AGENT="$ZELVAR_ROOT/$WIN64/tests/campaign/campaign_agent.exe" \
    bash tests/campaign/bounded.sh "$RUN/campaign"
}

lane_host() {
  # Compiling and fuzzing beside the Wine lanes take what CPU those leave.
  renice -n 19 -p "$BASHPID" >/dev/null
  # The native suites set the locale they need themselves.
  local native_env=(env LC_ALL=C.UTF-8 LANG=C.UTF-8)
  # The smoke run waits for the win32 build only.
  build win32
  gtest_suite native_tests native "$NATIVE_TESTS" "${native_env[@]}"
  gtest_suite tds_standin_tests native "$STANDIN_TESTS" "${native_env[@]}"
  gtest_suite tds_standin_odbc_tests native "$STANDIN_ODBC_TESTS" "${native_env[@]}"
  check_suite standin_clients "${native_env[@]}" bash tools/tds_standin/tests/clients.sh "$STANDIN" \
    tests/support/make-odbc-config.sh
  build fuzz
  # The fuzz targets: a short run of those this run expects (fuzz.sh builds
  # the preset again, which is quick once done).
  local fuzz_targets=() e
  for e in "${EXPECTED[@]}"; do [[ $e == check:*fuzz_* ]] && fuzz_targets+=("${e#check:}"); done
  if [ "${#fuzz_targets[@]}" -gt 0 ]; then
    ZELVAR_FUZZ_RESULTS=$R bash scripts/fuzz.sh "${ZELVAR_FUZZ_SECONDS:-10}" "${fuzz_targets[@]}" |
      grep '^fuzz '
  fi
  check_suite bench_quick env ZELVAR_BENCH_RUN="$RUN/bench-quick" bash scripts/bench.sh --quick
}

# ---------------------------------------------------------------- the lanes
note "suites side by side (lanes: long, wine1, wine2, host)"
lane() { # NAME FUNCTION...: runs in the background, prints its time at the end
  local name=$1; shift
  (
    started=$SECONDS
    for f in "$@"; do "$f"; done
    printf '[%s] lane %s done (%s s)\n' "$(date +%H:%M:%S)" "$name" $((SECONDS - started))
  ) &
}
lane long lane_long
long_pid=$!
lane wine1 lane_wine1
w1=$!
lane wine2 lane_wine2 demo campaign
w2=$!
lane host lane_host
host=$!
trap 'kill $long_pid $w1 $w2 $host 2>/dev/null' INT TERM
wait "$w1" "$w2"
if wanted build_win32; then
  while [ ! -e "$R/build_win32.rc" ] && kill -0 "$host" 2>/dev/null; do sleep 2; done
fi

# ---------------------------------------------------------------- the release program, 32-bit
release_32() {
  export ZELVAR_INSTALLER=$ZELVAR_ROOT/$INSTALLER ZELVAR_SMOKE_EXE=$ZELVAR_ROOT/$SMOKE_TESTS
  export ZELVAR_PROGRAM64=$ZELVAR_ROOT/$PROGRAM64
  export ZELVAR_STANDIN=$ZELVAR_ROOT/$STANDIN ZELVAR_SCRAMBLE=$ZELVAR_ROOT/$SCRAMBLE
  check_suite smoke32 bash tests/smoke/smoke32.sh "$RUN/smoke32"
}
note "release program under 32-bit Wine (beside the long rows if they still run)"
release_32
wait "$host" "$long_pid"
for b in "$RUN"/artifacts/*.bmp; do [ -e "$b" ] && convert "$b" "${b%.bmp}.png" && rm -f "$b"; done

# ---------------------------------------------------------------- what the run left
note "what the run left"
check_suite sanitizer_reports zelvar_scan_sanitizers "$RUN"
tree_unchanged() {
  local after; after=$(git status --porcelain 2>&1)
  [ "$after" = "$tree_before" ] && { echo "git status as before the run"; return 0; }
  diff <(echo "$tree_before") <(echo "$after"); echo "the run changed the tracked tree"; return 1
}
check_suite tree_unchanged tree_unchanged

note "summary"
zelvar_summary "$R" "${EXPECTED[@]}" | tee "$RUN/summary.txt"
status=${PIPESTATUS[0]}
total=$((SECONDS - run_started))
printf 'total: %d min %02d s\n' $((total / 60)) $((total % 60)) | tee -a "$RUN/summary.txt"
echo "(logs, reports and screenshots in $RUN; bash scripts/refresh-screenshots.sh puts the README's pictures from there)"
exit "$status"
