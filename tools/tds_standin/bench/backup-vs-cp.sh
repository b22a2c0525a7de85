#!/bin/bash
# Backs up a 1 GiB database through the stand-in and copies the same file
# with cp on the same disk; prints both speeds and the ratio (goal: >= 0.9).
# Times are taken without the final sync (both end in the page cache); the
# best of three rounds counts, the machine being shared and noisy.
#   usage: backup-vs-cp.sh [TDS_STANDIN_BINARY] [SIZE_BYTES]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../../build/native/tools/tds_standin/tds_standin}
size=${2:-1073741824}
work=$(mktemp -d "${TMPDIR:-/var/tmp}/standin-bench-XXXXXX")
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/d"
"$bin" --data "$work/data" --port 0 --browser-port 0 --drive "D=$work/d" --seed "BENCH:$size" \
  --ready-file "$work/ready" > /dev/null 2>&1 &
pid=$!
for _ in $(seq 600); do [ -s "$work/ready" ] && break; sleep 0.1; done
port=$(cat "$work/ready")
src=$work/data/BENCH.mdf
# Warm the page cache the same way for both runs.
cat "$src" > /dev/null

now() { date +%s.%N; }
best_cp=
best_bk=
for round in 1 2 3; do
  rm -f "$work/d/copy" "$work/d/backup-$round"
  sync
  t0=$(now); cp "$src" "$work/d/copy"; t1=$(now); sync
  cp_s=$(echo "$t1 - $t0" | bc -l)
  rm -f "$work/d/copy"; sync
  t0=$(now)
  printf "backup database BENCH to disk='D:\\\\backup-%s'\ngo\nexit\n" "$round" |
    tsql -H 127.0.0.1 -p "$port" -U sa -P plumcart48203957 > "$work/tsql.out" 2>&1
  t1=$(now); sync
  grep -q "BACKUP DATABASE successfully processed" "$work/tsql.out" || { cat "$work/tsql.out"; exit 1; }
  bk_s=$(echo "$t1 - $t0" | bc -l)
  rm -f "$work/d/backup-$round"
  printf 'round %d: cp %.3f s, backup %.3f s\n' "$round" "$cp_s" "$bk_s"
  if [ -z "$best_cp" ] || (( $(echo "$cp_s < $best_cp" | bc -l) )); then best_cp=$cp_s; fi
  if [ -z "$best_bk" ] || (( $(echo "$bk_s < $best_bk" | bc -l) )); then best_bk=$bk_s; fi
done
mb=$(echo "$size / 1048576" | bc -l)
printf 'cp:     %.1f MB/s\n' "$(echo "$mb / $best_cp" | bc -l)"
printf 'backup: %.1f MB/s\n' "$(echo "$mb / $best_bk" | bc -l)"
printf 'ratio (backup speed / cp speed): %.2f (goal >= 0.90)\n' "$(echo "$best_cp / $best_bk" | bc -l)"
