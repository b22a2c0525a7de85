#!/bin/bash
# Backs up a database through the stand-in and copies the same file with cp on
# the same disk, in alternating rounds from the same cache state, and prints
# both speeds with their spread and the ratio of the medians (goal: >= 0.9).
# Before each timed step the page cache is dropped (CACHE cold, the default
# when this runs as root: both read the database from the disk), or the file
# is read once so that both find it cached (CACHE warm); either way each time
# ends when the written file is on the disk (sync of that file).
#   usage: backup-vs-cp.sh [TDS_STANDIN_BINARY] [SIZE_BYTES] [ROUNDS] [CACHE]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../../build/native-release/tools/tds_standin/tds_standin}
size=${2:-1073741824}
rounds=${3:-5}
cache=${4:-cold}
[ -w /proc/sys/vm/drop_caches ] || cache=warm
work=$(mktemp -d "${TMPDIR:-/var/tmp}/standin-bench-XXXXXX")
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/d"
"$bin" --data "$work/data" --port 0 --browser-port 0 --drive "D=$work/d" --seed "BENCH:$size" \
  --ready-file "$work/ready" > /dev/null 2>&1 &
pid=$!
for _ in $(seq 600); do [ -s "$work/ready" ] && break; sleep 0.1; done
[ -s "$work/ready" ] || { echo "the stand-in did not start"; exit 1; }
port=$(cat "$work/ready")
src=$work/data/BENCH.mdf

if [ "$cache" = cold ]; then
  cache="dropped before each step (cold)"
  same_cache() { sync; echo 3 > /proc/sys/vm/drop_caches; }
else
  cache="source read before each step (warm)"
  same_cache() { sync; cat "$src" > /dev/null; }
fi
now() { date +%s.%N; }
time_cp() {
  rm -f "$work/d/copy"; same_cache
  local t0; t0=$(now); cp "$src" "$work/d/copy"; sync "$work/d/copy"; echo "$(now) - $t0" | bc -l
  rm -f "$work/d/copy"
}
time_backup() { # ROUND
  rm -f "$work/d/backup-$1"; same_cache
  local t0 t1; t0=$(now)
  printf "backup database BENCH to disk='D:\\\\backup-%s'\ngo\nexit\n" "$1" |
    tsql -H 127.0.0.1 -p "$port" -U sa -P plumcart48203957 > "$work/tsql.out" 2>&1
  sync "$work/d/backup-$1"; t1=$(now)
  grep -q "BACKUP DATABASE successfully processed" "$work/tsql.out" || { cat "$work/tsql.out" >&2; return 1; }
  rm -f "$work/d/backup-$1"
  echo "$t1 - $t0" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mbs() { echo "$size / 1048576 / $1" | bc -l; }

echo "$((size / 1048576)) MiB, $rounds rounds, the page cache $cache"
cps=() bks=()
for round in $(seq "$rounds"); do
  # The order alternates, so that neither always runs second.
  if [ $((round % 2)) -eq 1 ]; then c=$(time_cp); b=$(time_backup "$round"); else b=$(time_backup "$round"); c=$(time_cp); fi
  cps+=("$c") bks+=("$b")
  printf 'round %d: cp %.3f s, backup %.3f s\n' "$round" "$c" "$b"
done
cp_med=$(median "${cps[@]}") bk_med=$(median "${bks[@]}")
spread() { printf '%s\n' "$@" | sort -g | sed -n '1p;$p' | tr '\n' ' ' | awk -v s="$size" '{ printf "%.1f to %.1f MB/s", s / 1048576 / $2, s / 1048576 / $1 }'; }
printf 'cp:     %.1f MB/s median (%s)\n' "$(mbs "$cp_med")" "$(spread "${cps[@]}")"
printf 'backup: %.1f MB/s median (%s)\n' "$(mbs "$bk_med")" "$(spread "${bks[@]}")"
printf 'ratio (backup speed / cp speed): %.2f (goal >= 0.9)\n' "$(echo "$cp_med / $bk_med" | bc -l)"
