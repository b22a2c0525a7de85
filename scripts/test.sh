#!/usr/bin/env bash
# Builds the four presets (native, win64, win32, fuzz) and runs every suite:
# native tests under AddressSanitizer/UBSan, the stand-in's own tests, a short
# fuzzing run, the in-process window tests and the end-to-end tests under
# wine64, the bounded demo, and the release program's smoke run under 32-bit
# Wine. Ends with a summary judged from the suites' own reports against the
# fixed list below; logs, reports and screenshots go to build/test-run.
set -uo pipefail
ZELVAR_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export ZELVAR_ROOT
cd "$ZELVAR_ROOT"

bash scripts/setup-debian.sh || { echo "setup failed"; exit 1; }
source scripts/common.sh
source scripts/summary.sh
source scripts/wine-env.sh

# Every suite this run must report on. gtest: a GoogleTest program and its
# report; check: a command that passes when it exits 0. A suite that leaves no
# result counts as failed.
EXPECTED=(
  check:summary_test
  check:layout
  check:layout_self_test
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
  gtest:e2e_tests
  gtest:e2e_long
  check:demo
  check:smoke32
  check:tree_unchanged
)

RUN=${ZELVAR_RUN_DIR:-$ZELVAR_ROOT/build/test-run}
R=$RUN/results
rm -rf "$RUN"; mkdir -p "$R" "$RUN/artifacts"
tree_before=$(git status --porcelain 2>&1)

note() { printf '\n== %s\n' "$*"; }
shown() { tail -n "${2:-3}" "$R/$1.log" 2>/dev/null; }

NATIVE=$(zelvar_preset_dir native) WIN64=$(zelvar_preset_dir win64) WIN32=$(zelvar_preset_dir win32)
NATIVE_TESTS=$NATIVE/tests/native/native_tests
STANDIN=$NATIVE/tools/tds_standin/tds_standin
STANDIN_TESTS=$NATIVE/tools/tds_standin/tds_standin_tests
STANDIN_ODBC_TESTS=$NATIVE/tools/tds_standin/tds_standin_odbc_tests
SCRAMBLE=$NATIVE/zelvar_scramble
WINDOWS_TESTS=$WIN64/tests/windows/windows_tests.exe
E2E_TESTS=$WIN64/tests/e2e/e2e_tests.exe
PROGRAM64=$WIN64/win32/Zelvar数据库备份.exe
INSTALLER=$WIN32/Zelvar数据库备份-安装程序.exe

note "the summary's own test"
zelvar_run_check "$R" summary_test bash scripts/tests/summary_test.sh; shown summary_test 1

note "layout: the portable code names no Win32 header"
zelvar_run_check "$R" layout bash scripts/check-layout.sh; shown layout 1
zelvar_run_check "$R" layout_self_test bash scripts/check-layout.sh --self-test; shown layout_self_test 1

# ---------------------------------------------------------------- builds
# The programs a suite runs are deleted first: a failed build leaves them
# missing, so no suite runs an older program.
build_step() { # PRESET
  if zelvar_build "$1" "$RUN/build-$1.log"; then echo "build $1: ok"; return 0; fi
  grep -E -m 15 'error|FAILED' "$RUN/build-$1.log"
  echo "build $1: FAILED ($RUN/build-$1.log)"; return 1
}
note "build"
rm -f "$NATIVE_TESTS" "$STANDIN" "$STANDIN_TESTS" "$STANDIN_ODBC_TESTS" "$SCRAMBLE" \
  "$WINDOWS_TESTS" "$E2E_TESTS" "$PROGRAM64" "$INSTALLER" "$WIN32/win32/Zelvar数据库备份.exe"
for preset in native win64 win32 fuzz; do
  zelvar_run_check "$R" "build_$preset" build_step "$preset"; shown "build_$preset" 1
done
# A suite whose program is missing after a failed build says so.
not_built() { # NAME PRESET
  zelvar_mark_failed "$R" "$1" "not built (build $2 failed: $RUN/build-$2.log)"
}

# ---------------------------------------------------------------- native
note "native tests (ASan + UBSan)"
zelvar_odbc_env "$RUN/odbc64" x86_64
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$ZELVAR_ROOT/tests/lsan.supp:print_suppressions=0
# The native suites set the locale they need themselves.
native_env=(env LC_ALL=C.UTF-8 LANG=C.UTF-8)
for suite in native_tests:$NATIVE_TESTS tds_standin_tests:$STANDIN_TESTS tds_standin_odbc_tests:$STANDIN_ODBC_TESTS; do
  name=${suite%%:*} program=${suite#*:}
  if [ ! -e "$program" ]; then not_built "$name" native; echo "$name: not built"; continue; fi
  zelvar_run_gtest "$R" "$name" "$program" "${native_env[@]}"; shown "$name" 2
done
zelvar_run_check "$R" standin_clients "${native_env[@]}" bash tools/tds_standin/tests/clients.sh "$STANDIN" \
  tests/support/make-odbc-config.sh
shown standin_clients 1

# ---------------------------------------------------------------- fuzzing, a short run
fuzz_targets=()
for e in "${EXPECTED[@]}"; do [[ $e == check:*fuzz_* ]] && fuzz_targets+=("${e#check:}"); done
note "fuzz targets (${ZELVAR_FUZZ_SECONDS:-10} s each)"
ZELVAR_FUZZ_RESULTS=$R bash scripts/fuzz.sh "${ZELVAR_FUZZ_SECONDS:-10}" "${fuzz_targets[@]}" | grep '^fuzz '

# ---------------------------------------------------------------- Windows, wine64
note "Windows tests under wine64"
zelvar_xvfb_start
trap 'zelvar_wine_stop; zelvar_xvfb_stop' EXIT
zelvar_wine_prefix "$RUN/prefix64" x86_64
for l in d e f; do zelvar_wine_drive "$l" "$RUN/drives/$l"; done
# The program under the name it has when installed, in the encoding Wine uses.
mkdir -p "$RUN/program" "$RUN/work"
[ -e "$PROGRAM64" ] && cp "$PROGRAM64" "$RUN/program/$(gbk 'Zelvar数据库备份.exe')"
ZELVAR_PROGRAM="$(zelvar_winpath "$RUN/program")\\$(gbk 'Zelvar数据库备份.exe')"
ZELVAR_STANDIN_WIN=$(zelvar_winpath "$ZELVAR_ROOT/$STANDIN")
ZELVAR_STANDIN_DRIVES="--drive D=$RUN/drives/d --drive E=$RUN/drives/e --drive F=$RUN/drives/f"
ZELVAR_WORK=$(zelvar_winpath "$RUN/work") ZELVAR_ARTIFACTS=$(zelvar_winpath "$RUN/artifacts")
export ZELVAR_PROGRAM ZELVAR_STANDIN_WIN ZELVAR_STANDIN_DRIVES ZELVAR_WORK ZELVAR_ARTIFACTS
for suite in windows_tests:$WINDOWS_TESTS e2e_tests:$E2E_TESTS; do
  name=${suite%%:*} program=${suite#*:}
  if [ ! -e "$program" ] || [ ! -e "$PROGRAM64" ]; then not_built "$name" win64; echo "$name: not built"; continue; fi
  # The long rows run below, in a network namespace of their own.
  GTEST_FILTER=-LongE2E.* ZELVAR_REPORT_PATH=zelvar_winpath zelvar_run_gtest "$R" "$name" "$program" timeout 2400 "$WINELOADER"
  shown "$name" 3
done
for b in "$RUN"/artifacts/*.bmp; do [ -e "$b" ] && convert "$b" "${b%.bmp}.png" && rm -f "$b"; done
zelvar_wine_stop
zelvar_xvfb_stop

# The long rows, in a private network namespace with their own Wine and display.
note "long end-to-end rows"
if [ -e "$E2E_TESTS" ]; then
  ZELVAR_REPORT_PATH=zelvar_winpath zelvar_run_gtest "$R" e2e_long "$E2E_TESTS" \
    timeout 3600 bash tests/e2e/long/run.sh "$WIN64" "$STANDIN" "$RUN/long"
  shown e2e_long 3
else
  not_built e2e_long win64
fi

# ---------------------------------------------------------------- the main job, as the demo shows it
note "the demo, bounded"
ZELVAR_DEMO_DIR=$RUN/demo zelvar_run_check "$R" demo bash scripts/demo.sh --for "${ZELVAR_DEMO_SECONDS:-70}"
shown demo 1

# ---------------------------------------------------------------- the release program, 32-bit
note "release program under 32-bit Wine"
export ZELVAR_INSTALLER=$ZELVAR_ROOT/$INSTALLER ZELVAR_E2E_EXE=$ZELVAR_ROOT/$E2E_TESTS
export ZELVAR_STANDIN=$ZELVAR_ROOT/$STANDIN ZELVAR_SCRAMBLE=$ZELVAR_ROOT/$SCRAMBLE
zelvar_run_check "$R" smoke32 bash tests/smoke/smoke32.sh "$RUN/smoke32"
shown smoke32 1

# ---------------------------------------------------------------- the tracked tree
tree_unchanged() {
  local after; after=$(git status --porcelain 2>&1)
  [ "$after" = "$tree_before" ] && { echo "git status as before the run"; return 0; }
  diff <(echo "$tree_before") <(echo "$after"); echo "the run changed the tracked tree"; return 1
}
zelvar_run_check "$R" tree_unchanged tree_unchanged

note "summary"
zelvar_summary "$R" "${EXPECTED[@]}" | tee "$RUN/summary.txt"
status=${PIPESTATUS[0]}
echo "(logs, reports and screenshots in $RUN; bash scripts/refresh-screenshots.sh puts the README's pictures from there)"
exit "$status"
