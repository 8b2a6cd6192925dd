#!/usr/bin/env bash
# Builds quil and unquil (once, then only what changed) and runs quil on the given arguments:
#   ./run.sh REPORT.DOC /N /S10
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cmake --workflow --preset default >/dev/null 2>&1 </dev/null ||
  { echo "build failed; run: cmake --workflow --preset default" >&2; exit 1; }
exec "$here/build/release/front/quil" "$@"
