#!/usr/bin/env bash
# Puts the README's pictures (docs/screenshots) from the last test run's
# screenshots (build/test-run/artifacts, or the run folder given). The test
# run itself never touches the tracked tree.
#   usage: bash scripts/refresh-screenshots.sh [RUN_DIR]
set -euo pipefail
ZELVAR_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ZELVAR_ROOT"
RUN=${1:-build/test-run}
missing=0
for shot in main-window after-connect backup-log; do
  if [ -f "$RUN/artifacts/$shot.png" ]; then
    cp "$RUN/artifacts/$shot.png" docs/screenshots/
    echo "docs/screenshots/$shot.png"
  else
    echo "no $RUN/artifacts/$shot.png (run bash scripts/test.sh first)" >&2; missing=1
  fi
done
exit "$missing"
