#!/usr/bin/env bash
# Builds the three builds (native, Windows x86-64, Windows i686) and runs every
# suite: native tests under AddressSanitizer/UBSan, the in-process window tests
# and the end-to-end tests under wine64, and the release program's smoke run
# under 32-bit Wine. Ends with one summary line.
set -uo pipefail
ZELVAR_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export ZELVAR_ROOT
cd "$ZELVAR_ROOT"

bash scripts/setup-debian.sh

RUN=${ZELVAR_RUN_DIR:-$ZELVAR_ROOT/build/test-run}
rm -rf "$RUN"; mkdir -p "$RUN/results" "$RUN/artifacts"
passed=0; failed=0; broken=()

note() { printf '\n== %s\n' "$*"; }

# Adds the counts of a GoogleTest XML report to the totals.
count_xml() { # FILE SUITE
  if [ ! -s "$1" ]; then failed=$((failed + 1)); broken+=("$2 (no report)"); return; fi
  read -r t f < <(/usr/bin/python3 - "$1" <<'PY'
import sys, xml.etree.ElementTree as ET
raw = open(sys.argv[1], 'rb').read().decode('utf-8', 'replace')
r = ET.fromstring(''.join(c for c in raw if c in '\t\n\r' or ord(c) >= 0x20))
t = int(r.get('tests', 0)) - int(r.get('disabled', 0))
sk = sum(1 for c in r.iter('testcase') if c.find('skipped') is not None)
print(t - sk, int(r.get('failures', 0)) + int(r.get('errors', 0)))
PY
)
  passed=$((passed + t - f)); failed=$((failed + f))
  [ "$f" -gt 0 ] && broken+=("$2: $f failed")
}

# A sanitizer report (a leak at exit, say) fails the suite even when every
# test passed.
sanitizer_verdict() { # EXIT_CODE SUITE LOG
  if [ "$1" -ne 0 ] && grep -q -E 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$3"; then
    failed=$((failed + 1)); broken+=("$2: sanitizer report")
  fi
}

build() { # DIR ARGS...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 &&
    cmake --build "$dir" -j2 >"$dir.build.log" 2>&1
}

note "build"
mkdir -p build
build build/ci-native -DZELVAR_SANITIZE=ON || { echo "native build failed: build/ci-native.build.log"; tail -30 build/ci-native.build.log; }
build build/ci-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake || { echo "win64 build failed"; tail -30 build/ci-win64.build.log; }
build build/ci-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release || { echo "win32 build failed"; tail -30 build/ci-win32.build.log; }

# ---------------------------------------------------------------- native
note "native tests (ASan + UBSan)"
source scripts/wine-env.sh
zelvar_odbc_env "$RUN/odbc64" x86_64
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS=suppressions=$ZELVAR_ROOT/tests/lsan.supp:print_suppressions=0
# The native suites set the locale they need themselves.
native_env=(env LC_ALL=C.UTF-8 LANG=C.UTF-8)
if [ -x build/ci-native/tests/native/native_tests ]; then
  "${native_env[@]}" build/ci-native/tests/native/native_tests --gtest_output="xml:$RUN/results/native.xml" >"$RUN/native.log" 2>&1
  sanitizer_verdict $? native "$RUN/native.log"
  tail -3 "$RUN/native.log"
fi
count_xml "$RUN/results/native.xml" native
for t in $(find build/ci-native/tools -maxdepth 3 -type f -name '*_tests' -perm -u+x 2>/dev/null); do
  name=$(basename "$t")
  "${native_env[@]}" "$t" --gtest_output="xml:$RUN/results/$name.xml" >"$RUN/$name.log" 2>&1
  sanitizer_verdict $? "$name" "$RUN/$name.log"
  tail -2 "$RUN/$name.log"
  count_xml "$RUN/results/$name.xml" "$name"
done
if [ -f tools/tds_standin/tests/clients.sh ]; then
  if env LC_ALL=C.UTF-8 LANG=C.UTF-8 bash tools/tds_standin/tests/clients.sh build/ci-native/tools/tds_standin/tds_standin \
       tests/support/make-odbc-config.sh >"$RUN/clients.log" 2>&1; then
    passed=$((passed + 1)); echo "clients: ok"
  else
    failed=$((failed + 1)); broken+=("stand-in clients"); tail -20 "$RUN/clients.log"
  fi
fi

# ---------------------------------------------------------------- fuzzing, a short run
note "fuzz targets (${ZELVAR_FUZZ_SECONDS:-10} s each)"
ZELVAR_FUZZ_BUILD=build/ci-fuzz bash scripts/fuzz.sh "${ZELVAR_FUZZ_SECONDS:-10}" >"$RUN/fuzz.log" 2>&1
cat "$RUN/fuzz.log"
ok=$(grep -c ': ok' "$RUN/fuzz.log"); bad=$(grep -c 'FAILED' "$RUN/fuzz.log")
passed=$((passed + ok)); failed=$((failed + bad))
[ "$bad" -gt 0 ] && broken+=("fuzz: $bad target(s)")
[ "$ok" -eq 0 ] && [ "$bad" -eq 0 ] && { failed=$((failed + 1)); broken+=("fuzz (not built)"); }

# ---------------------------------------------------------------- Windows, wine64
note "Windows tests under wine64"
zelvar_xvfb_start
trap 'zelvar_wine_stop; zelvar_xvfb_stop' EXIT
zelvar_wine_prefix "$RUN/prefix64" x86_64
for l in d e f; do zelvar_wine_drive "$l" "$RUN/drives/$l"; done
# The program under the name it has when installed, in the encoding Wine uses.
mkdir -p "$RUN/program"
cp "build/ci-win64/app/Zelvar数据库备份.exe" "$RUN/program/$(gbk 'Zelvar数据库备份.exe')"
export ZELVAR_PROGRAM="Z:$(echo "$RUN/program/" | tr / '\\')$(gbk 'Zelvar数据库备份.exe')"
export ZELVAR_STANDIN_WIN="$(echo "$ZELVAR_ROOT/build/ci-native/tools/tds_standin/tds_standin" | tr / '\\')"
export ZELVAR_STANDIN_DRIVES="--drive D=$RUN/drives/d --drive E=$RUN/drives/e --drive F=$RUN/drives/f"
export ZELVAR_WORK="Z:$(echo "$RUN/work" | tr / '\\')" ZELVAR_ARTIFACTS="Z:$(echo "$RUN/artifacts" | tr / '\\')"
mkdir -p "$RUN/work"
for suite in windows_tests e2e_tests; do
  exe=$(find build/ci-win64/tests -name "$suite.exe" | head -1)
  [ -n "$exe" ] || { failed=$((failed + 1)); broken+=("$suite (not built)"); continue; }
  timeout 2400 "$WINELOADER" "$exe" --gtest_output="xml:Z:$(echo "$RUN/results/$suite.xml" | tr / '\\')" >"$RUN/$suite.log" 2>&1
  tail -3 "$RUN/$suite.log"
  count_xml "$RUN/results/$suite.xml" "$suite"
done
for b in "$RUN"/artifacts/*.bmp; do [ -e "$b" ] && convert "$b" "${b%.bmp}.png" && rm -f "$b"; done
# The README's pictures: the window as it first opens, and after the connect
# button listed the server's databases.
mkdir -p docs/screenshots
for shot in main-window after-connect backup-log; do
  [ -f "$RUN/artifacts/$shot.png" ] && cp "$RUN/artifacts/$shot.png" docs/screenshots/
done
zelvar_wine_stop

# ---------------------------------------------------------------- the release program, 32-bit
if [ -f tests/smoke/smoke32.sh ]; then
  note "release program under 32-bit Wine"
  if bash tests/smoke/smoke32.sh "$RUN/smoke32" >"$RUN/smoke32.log" 2>&1; then
    passed=$((passed + 1)); echo "smoke32: ok"
  else
    failed=$((failed + 1)); broken+=("smoke32"); tail -20 "$RUN/smoke32.log"
  fi
fi

note "summary"
for b in "${broken[@]}"; do echo "  failing: $b"; done
echo "TESTS: $passed passed, $failed failed (logs and screenshots in $RUN)"
[ "$failed" -eq 0 ]
