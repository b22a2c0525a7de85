#!/usr/bin/env bash
# Shows that the referee can fail: each change below is applied to a copy of
# the tree, the 64-bit program is built there, and a short campaign runs it.
# The campaign must fail with the figure that names the fault:
#   no-drain      the backup reports success without reading its last result
#                 (the server rolls the set back)        -> false_successes > 0
#   no-reconnect  the chain never opens a new connection after a lost link
#                                                        -> unexplained_failures > 0
#   usage: tests/campaign/mutations.sh [OUT]   (default build/campaign-mutations)
# Exit status 0 when every mutation was caught.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$ROOT/build/campaign-mutations}
mkdir -p "$out" && out=$(cd "$out" && pwd)
export ZELVAR_ROOT=$ROOT
# shellcheck source=/dev/null
source "$ROOT/scripts/common.sh"

# The stand-in and the agent come from this tree, unchanged.
(cd "$ROOT" && zelvar_build native "$out/build-native.log" tds_standin && \
  zelvar_build win64 "$out/build-win64.log" campaign_agent) || { echo "build failed (see $out)" >&2; exit 1; }
export ZELVAR_CAMPAIGN_STANDIN=$ROOT/build/native/tools/tds_standin/tds_standin
export ZELVAR_CAMPAIGN_AGENT=$ROOT/build/win64/tests/campaign/campaign_agent.exe

# name | file | perl substitution | seed | minutes | fault kinds | figure that must be > 0
mutations=(
  "no-drain|connection/sql_connection.cpp|s{(  outcome\.Note\(rc\);\n\n  // Drain every result)}{  outcome.Note(rc);\n  if (statement.compare(0, 15, \"backup database\") == 0) return 1;\n\n  // Drain every result}|11|3|clock|false_successes"
  "no-reconnect|backup/backup_chain.cpp|s{if \(!reconnected && }{if (false \&\& !reconnected \&\& }|12|4|server-restart,kill-standin,drop|unexplained_failures"
)
status=0
for m in "${mutations[@]}"; do
  IFS='|' read -r name file subst seed minutes kinds figure <<<"$m"
  copy=$out/$name/tree
  rm -rf "$copy" && mkdir -p "$copy"
  (cd "$ROOT" && git ls-files -z | xargs -0 tar cf - | tar xf - -C "$copy")
  perl -0pi -e "$subst" "$copy/$file"
  if cmp -s "$ROOT/$file" "$copy/$file"; then echo "$name: the change did not apply" >&2; status=1; continue; fi
  echo "== $name: $(cd "$copy" && diff -u "$ROOT/$file" "$file" | grep '^[-+] ' | head -3)"
  (cd "$copy" && ZELVAR_ROOT=$copy zelvar_build win64 "$out/$name/build.log" zelvar) || { echo "$name: build failed" >&2; status=1; continue; }
  ZELVAR_CAMPAIGN_PROGRAM="$copy/build/win64/win32/Zelvar数据库备份.exe" ZELVAR_CAMPAIGN_KINDS=$kinds \
    bash "$ROOT/scripts/campaign.sh" --seed "$seed" --minutes "$minutes" --out "$out/$name/run"
  rc=$?
  value=$(/usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$out/$name/run/summary.json" "$figure" 2>/dev/null || echo missing)
  if [ "$rc" -ne 0 ] && [ "$value" != missing ] && [ "$value" -gt 0 ]; then
    echo "== $name: caught, campaign exit $rc, $figure = $value"
  else
    echo "== $name: NOT caught (exit $rc, $figure = $value)"
    status=1
  fi
done
exit $status
