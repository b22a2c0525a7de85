#!/usr/bin/env bash
# The bounded campaign for the test command: a 6-minute campaign with a fixed
# seed, then every seed of tests/campaign/regression-seeds ("SEED MINUTES  #
# what it found" per line). Each run's folder is OUT/seed-N. Exit status 0
# only when every run passed.
#   usage: tests/campaign/bounded.sh [OUT]     (OUT defaults to build/campaign-bounded)
# Pass ready builds through ZELVAR_CAMPAIGN_STANDIN, ZELVAR_CAMPAIGN_PROGRAM
# and ZELVAR_CAMPAIGN_AGENT, as scripts/campaign.sh takes them; otherwise the
# first run builds them.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$ROOT/build/campaign-bounded}
mkdir -p "$out"
runs=("20261213 6")
while read -r seed minutes _; do
  case $seed in ''|\#*) continue ;; esac
  runs+=("$seed $minutes")
done <"$ROOT/tests/campaign/regression-seeds"
status=0
for r in "${runs[@]}"; do
  set -- $r
  echo "== campaign seed $1, $2 minutes"
  if ! bash "$ROOT/scripts/campaign.sh" --seed "$1" --minutes "$2" --out "$out/seed-$1"; then
    status=1
    echo "== FAILED: seed $1 (see $out/seed-$1/verdicts.txt)"
  fi
  # Later runs use what the first one built.
  export ZELVAR_CAMPAIGN_STANDIN=${ZELVAR_CAMPAIGN_STANDIN:-$ROOT/build/native/tools/tds_standin/tds_standin}
  export ZELVAR_CAMPAIGN_PROGRAM=${ZELVAR_CAMPAIGN_PROGRAM:-$ROOT/build/win64/win32/Zelvar数据库备份.exe}
  export ZELVAR_CAMPAIGN_AGENT=${ZELVAR_CAMPAIGN_AGENT:-$ROOT/build/win64/tests/campaign/campaign_agent.exe}
done
exit $status
