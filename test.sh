#!/usr/bin/env bash
# Builds everything in build/release and runs every test: `cmake --workflow --preset test`.
# Run as root on Debian, it first installs the packages the build and the tests need; anyone else
# is told the apt-get line. (tmux runs the terminal tests, groff checks the manual pages; with
# libbenchmark-dev installed the micro-benchmarks are built as well.)
set -euo pipefail
cd "$(dirname "$0")"
. tools/need-packages.sh
need_packages ./test.sh cmake ninja-build g++ libgtest-dev libgmock-dev tmux groff-base
exec cmake --workflow --preset test
