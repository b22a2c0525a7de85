#!/usr/bin/env bash
# Runs end-to-end tests inside a private network namespace: its own loopback,
# its own ports (UDP 1434 included), and packet filters that touch nothing
# outside it. The long rows (LongE2E: a backup of minutes, a server whose
# machine vanishes) run only here; they need root for unshare and iptables.
#
#   usage: tests/e2e/long/run.sh WIN64_BUILD STANDIN RUN_DIR [E2E_TESTS.exe] [gtest arguments...]
#   e.g.   tests/e2e/long/run.sh build/win64 build/native/tools/tds_standin/tds_standin \
#              build/test-run/long --gtest_output=xml:Z:\\...\\e2e_long.xml
# The test program defaults to WIN64_BUILD/tests/e2e/e2e_tests.exe; without a
# --gtest_filter it runs LongE2E.*. The exit status is the suite's.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:?WIN64_BUILD}" && pwd); standin=$(realpath "${2:?STANDIN}"); run=${3:?RUN_DIR}
shift 3
mkdir -p "$run"; run=$(cd "$run" && pwd)

if [ -z "${ZELVAR_IN_NETNS:-}" ]; then
  ZELVAR_IN_NETNS=1 exec unshare --net "$0" "$build" "$standin" "$run" "$@"
fi
ip link set lo up

# The program's name, read before the GBK locale below changes how bash reads
# this file's UTF-8.
exe_utf8="Zelvar数据库备份.exe"
exe_src="$build/win32/$exe_utf8"
exe_gbk=$(printf '%s' "$exe_utf8" | iconv -f UTF-8 -t GBK)
export ZELVAR_ROOT=$ROOT
# shellcheck source=/dev/null
source "$ROOT/scripts/wine-env.sh"
# Another run may be making the shared prefix template right now: wait for it
# rather than start a second one over it.
tmpl="$ZELVAR_CACHE/prefix-template-x86_64"
for _ in $(seq 600); do
  [ -f "$tmpl/.zelvar-ready-2" ] || [ ! -d "$tmpl.new" ] && break
  sleep 1
done
zelvar_odbc_env "$run/odbc64" x86_64
zelvar_xvfb_start
trap 'zelvar_wine_stop; zelvar_xvfb_stop' EXIT
zelvar_wine_prefix "$run/prefix64" x86_64
for l in d e f; do rm -rf "$run/drives/$l"; zelvar_wine_drive "$l" "$run/drives/$l"; done
mkdir -p "$run/program" "$run/work" "$run/artifacts"
cp "$exe_src" "$run/program/$exe_gbk"
export ZELVAR_PROGRAM="$(zelvar_winpath "$run/program")\\$exe_gbk"
export ZELVAR_STANDIN_WIN; ZELVAR_STANDIN_WIN=$(zelvar_winpath "$standin")
export ZELVAR_STANDIN_DRIVES="--drive D=$run/drives/d --drive E=$run/drives/e --drive F=$run/drives/f"
export ZELVAR_WORK; ZELVAR_WORK=$(zelvar_winpath "$run/work")
export ZELVAR_ARTIFACTS; ZELVAR_ARTIFACTS=$(zelvar_winpath "$run/artifacts")
export ZELVAR_LONG=1
tests_exe="$build/tests/e2e/e2e_tests.exe"
if [[ ${1:-} == *.exe ]]; then tests_exe=$1; shift; fi
filter=--gtest_filter='LongE2E.*'
for a in "$@"; do [[ $a == --gtest_filter=* ]] && filter=; done
"$WINELOADER" "$tests_exe" ${filter:+"$filter"} "$@"
