#!/usr/bin/env bash
# Runs every libFuzzer target for a while (default 300 s each; first argument
# overrides). The test command runs the same targets for a few seconds each.
# Crashes are written to build/fuzz-artifacts; turn each into a table case.
set -uo pipefail
ZELVAR_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ZELVAR_ROOT"
SECONDS_EACH=${1:-300}
BUILD=${ZELVAR_FUZZ_BUILD:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DZELVAR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$BUILD.configure.log" 2>&1 ||
  { tail -20 "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" -j2 --target fuzz_all >"$BUILD.build.log" 2>&1 || { tail -30 "$BUILD.build.log"; exit 1; }
mkdir -p build/fuzz-artifacts build/fuzz-corpus
status=0
for target in $(find "$BUILD" -type f -perm -u+x -name 'fuzz_*' -o -type f -perm -u+x -name '*_fuzz_*' | sort); do
  name=$(basename "$target")
  mkdir -p "build/fuzz-corpus/$name"
  if "$target" -max_total_time="$SECONDS_EACH" -print_final_stats=0 -artifact_prefix="build/fuzz-artifacts/$name-" \
       "build/fuzz-corpus/$name" >"build/fuzz-artifacts/$name.log" 2>&1; then
    echo "fuzz $name: ok ($SECONDS_EACH s)"
  else
    echo "fuzz $name: FAILED (see build/fuzz-artifacts/$name.log)"; tail -15 "build/fuzz-artifacts/$name.log"; status=1
  fi
done
exit $status
