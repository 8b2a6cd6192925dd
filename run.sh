#!/usr/bin/env bash
# Builds quil and unquil (once, then only what changed) and runs quil on the given arguments, in the
# directory it is called from:
#   ./run.sh REPORT.DOC /N /S10
# Run as root on Debian, it first installs the packages the build needs; anyone else is told the
# apt-get line. Only quil's own texts reach standard output.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/tools/need-packages.sh"
# The build configures the tests too, so GoogleTest is needed even to build the two programs.
need_packages ./run.sh cmake ninja-build g++ libgtest-dev libgmock-dev

[ -x "$here/build/release/front/quil" ] ||
  echo "./run.sh: building quil and unquil in build/release (the first time takes a minute)" >&2
log="$(mktemp)"
if ! (cd "$here" && cmake --preset default && cmake --build --preset default --target quil unquil) \
       >"$log" 2>&1 </dev/null; then
  cat "$log" >&2
  rm -f "$log"
  echo "./run.sh: the build failed; its output is above" >&2
  exit 1
fi
rm -f "$log"
exec "$here/build/release/front/quil" "$@"
