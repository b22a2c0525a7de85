#!/usr/bin/env bash
# The fault campaign: the real program (64-bit, under wine64) backs up a
# changing database on the stand-in for M minutes while faults drawn from the
# seed strike at random moments; then the referee checks every line of the
# activity log against the statement log and the files. See docs/campaign.md.
#
#   usage: bash scripts/campaign.sh [--seed N] [--minutes M] [--out DIR]
#
# Prints the seed first, then the referee's table; DIR/summary.json holds the
# figures. Exit status 0 only when there were no false successes, unexplained
# failures, lost ticks or hangs. Needs root (unshare, iptables).
# Builds the stand-in (native) and the program with the agent (win64) unless
# ZELVAR_CAMPAIGN_STANDIN, ZELVAR_CAMPAIGN_PROGRAM (the .exe) and
# ZELVAR_CAMPAIGN_AGENT name ready builds.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

seed= minutes=6 out=
while [ $# -gt 0 ]; do
  case $1 in
    --seed) seed=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: bash scripts/campaign.sh [--seed N] [--minutes M] [--out DIR]" >&2; exit 2 ;;
  esac
done
[ -n "$seed" ] || seed=$(( (RANDOM << 15 | RANDOM) % 1000000 ))

if [ -z "${ZELVAR_IN_NETNS:-}" ]; then
  echo "seed $seed"
  out=${out:-$ROOT/build/campaign/seed-$seed}
  mkdir -p "$out" && out=$(cd "$out" && pwd)
  export ZELVAR_ROOT=$ROOT
  # shellcheck source=/dev/null
  source "$ROOT/scripts/common.sh"
  if [ -z "${ZELVAR_CAMPAIGN_STANDIN:-}" ]; then
    zelvar_build native "$out/build-native.log" tds_standin || { echo "native build failed: $out/build-native.log" >&2; exit 1; }
    export ZELVAR_CAMPAIGN_STANDIN=$ROOT/build/native/tools/tds_standin/tds_standin
  fi
  if [ -z "${ZELVAR_CAMPAIGN_PROGRAM:-}" ] || [ -z "${ZELVAR_CAMPAIGN_AGENT:-}" ]; then
    zelvar_build win64 "$out/build-win64.log" zelvar campaign_agent || { echo "win64 build failed: $out/build-win64.log" >&2; exit 1; }
    export ZELVAR_CAMPAIGN_PROGRAM="$ROOT/build/win64/win32/Zelvar数据库备份.exe"
    export ZELVAR_CAMPAIGN_AGENT=$ROOT/build/win64/tests/campaign/campaign_agent.exe
  fi
  ZELVAR_IN_NETNS=1 exec unshare --net "$0" --seed "$seed" --minutes "$minutes" --out "$out"
fi

ip link set lo up
# shellcheck source=/dev/null
source "$ROOT/tests/campaign/env.sh"
campaign_env "$out" || exit 1
trap campaign_env_stop EXIT

LC_ALL=C.UTF-8 LANG=C.UTF-8 /usr/bin/python3 "$ROOT/tests/campaign/runner.py" --seed "$seed" --minutes "$minutes" \
  --out "$out" --standin "$ZELVAR_CAMPAIGN_STANDIN" --program "$CAMPAIGN_PROGRAM" --agent "$ZELVAR_CAMPAIGN_AGENT" \
  >/dev/null || { echo "the campaign's runner failed" >&2; exit 1; }
campaign_env_stop
trap - EXIT
LC_ALL=C.UTF-8 LANG=C.UTF-8 /usr/bin/python3 "$ROOT/tests/campaign/referee.py" --out "$out" \
  --standin "$ZELVAR_CAMPAIGN_STANDIN"
