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

# The program's path, read before the GBK locale below changes how bash reads
# this file's UTF-8.
exe_src="$build/win32/Zelvar数据库备份.exe"
export ZELVAR_ROOT=$ROOT
# shellcheck source=/dev/null
source "$ROOT/scripts/wine-env.sh"
# shellcheck source=/dev/null
source "$ROOT/tests/e2e/e2e-env.sh"
# Another run may be making the shared prefix template right now: wait for it
# rather than start a second one over it.
tmpl="$ZELVAR_CACHE/prefix-template-x86_64"
for _ in $(seq 600); do
  [ -f "$tmpl/.zelvar-ready-2" ] || [ ! -d "$tmpl.new" ] && break
  sleep 1
done
trap 'zelvar_wine_stop; zelvar_xvfb_stop' EXIT
zelvar_e2e_env "$run" "$exe_src" "$standin"
export ZELVAR_LONG=1
tests_exe="$build/tests/e2e/e2e_tests.exe"
if [[ ${1:-} == *.exe ]]; then tests_exe=$1; shift; fi
filter=--gtest_filter='LongE2E.*'
for a in "$@"; do [[ $a == --gtest_filter=* ]] && filter=; done
"$WINELOADER" "$tests_exe" ${filter:+"$filter"} "$@"
