#!/bin/sh
# Runs a test program, and the quil and unquil it starts, on the first CPU it may use: there the
# programs do their file I/O without helper threads, as on a machine with one CPU.
first="$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')"
exec taskset -c "$first" "$@"
