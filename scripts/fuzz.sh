#!/usr/bin/env bash
# Runs the libFuzzer targets for a while (default 300 s each; the first
# argument overrides; further arguments name the targets, default all of
# them). Builds them with the "fuzz" preset into build/fuzz. Each starts from
# its seed corpus in tests/fuzz/corpus/TARGET and grows build/fuzz-corpus/TARGET.
# A target fails when it crashes, finds an input that breaks its property,
# spends more than ZELVAR_FUZZ_INPUT_TIMEOUT seconds (default 10) on one
# input, reports undefined behaviour ("runtime error:"), ran no input at all,
# or did not run to the end; the run fails when it has no target to run.
# Crashing inputs land in build/fuzz-artifacts; turn each into a table case.
# With ZELVAR_FUZZ_RESULTS=DIR each target's outcome is also written there for
# the test run's summary (TARGET.rc, TARGET.log).
set -uo pipefail
ZELVAR_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export ZELVAR_ROOT
cd "$ZELVAR_ROOT"
source scripts/common.sh
source scripts/summary.sh

SECONDS_EACH=${1:-300}
shift || true
TARGETS=(fuzz_unscramble fuzz_text_rules fuzz_statements tds_standin_fuzz_packets)
[ $# -gt 0 ] && TARGETS=("$@")
INPUT_TIMEOUT=${ZELVAR_FUZZ_INPUT_TIMEOUT:-10}
RESULTS=${ZELVAR_FUZZ_RESULTS:-build/fuzz-results}
BUILD=$(zelvar_preset_dir fuzz)
mkdir -p "$RESULTS" build/fuzz-artifacts

# Stale programs must not stand in for ones this build failed to make.
for t in "${TARGETS[@]}"; do rm -f "$BUILD/tests/fuzz/$t" "$BUILD/tools/tds_standin/$t"; done
zelvar_build fuzz build/fuzz.build.log
build_rc=$?
[ "$build_rc" -ne 0 ] && { echo "fuzz build failed (build/fuzz.build.log):"; grep -m 10 -E 'error|FAILED' build/fuzz.build.log; }

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=abort_on_error=1
# One target; the verdict is in its exit code.
fuzz_one() { # NAME PROGRAM
  local name=$1 program=$2
  mkdir -p "build/fuzz-corpus/$name"
  local seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds+=("tests/fuzz/corpus/$name")
  # The stand-in's packet target keeps more seeds beside its own tests.
  [ "$name" = tds_standin_fuzz_packets ] && seeds+=(tools/tds_standin/tests/fuzz_corpus)
  "$program" -max_total_time="$SECONDS_EACH" -timeout="$INPUT_TIMEOUT" -print_final_stats=1 -artifact_prefix="build/fuzz-artifacts/$name-" \
    "build/fuzz-corpus/$name" "${seeds[@]}" 2>&1
}

status=0
[ "${#TARGETS[@]}" -eq 0 ] && { echo "fuzz: FAILED (no target to run)"; status=1; }
for name in "${TARGETS[@]}"; do
  program=$(find "$BUILD" -type f -perm -u+x -name "$name" 2>/dev/null | head -1)
  if [ -z "$program" ]; then
    why="not built"; [ "$build_rc" -ne 0 ] && why="build failed: build/fuzz.build.log"
    zelvar_mark_failed "$RESULTS" "$name" "$why"
    echo "fuzz $name: FAILED ($why)"; status=1; continue
  fi
  zelvar_run_check "$RESULTS" "$name" fuzz_one "$name" "$program"
  rc=$(cat "$RESULTS/$name.rc")
  log=$RESULTS/$name.log
  cp "$log" "build/fuzz-artifacts/$name.log"
  why=""
  if [ "$rc" -ne 0 ]; then why="exit code $rc"
  elif grep -q 'runtime error:' "$log"; then why="undefined behaviour"
  elif ! grep -q '^Done [0-9]* runs' "$log"; then why="did not run to the end"
  elif grep -q '^Done 0 runs' "$log"; then why="ran no input"
  fi
  if [ -n "$why" ]; then
    [ "$rc" -eq 0 ] && echo 1 >"$RESULTS/$name.rc"
    echo "fuzz $name: FAILED ($why; build/fuzz-artifacts/$name.log)" | tee -a "$log"
    grep -m 5 -E 'runtime error:|ERROR: |deadly signal' "$log"
    status=1
  else
    runs=$(grep -o '^Done [0-9]* runs' "$log" | tail -1)
    echo "fuzz $name: ok (${runs#Done }, $SECONDS_EACH s)" | tee -a "$log"
  fi
done
exit "$status"
