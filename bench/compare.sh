#!/usr/bin/env bash
# Whole-process wall time of quil and unquil against the everyday tools that do a similar job,
# measured pair by pair on the same input in the same run (ours and theirs take turns, run by
# run), output written to a file in both cases. Prints one table row per job: our median, theirs,
# the ratio and the target (rows shown for context have none), and then the peak resident memory
# of both programs on a small, a large and the largest input.
#
# Needs: hyperfine (for the timing; without it a plain loop timed by bash is used), ncompress
# (for `compress`), zstd and lz4 (for two rows of context), GNU time (/usr/bin/time, for the
# memory rows), coreutils (base64, cat, head, truncate), tar, awk. It installs nothing itself.
#
# Every run starts with its output files removed, so that both tools create them afresh. With
# OVERWRITE=1 they are left in place and each run overwrites the previous run's files instead;
# on ext4 that adds the kernel's cost of truncating them (and of writing back a file truncated
# and rewritten) to both sides.
#
# Usage: [OVERWRITE=1] [TMPDIR=dir] bench/compare.sh [--cpus N] [--no-memory] [BUILD_DIR] [RUNS]
#   --cpus N     run both sides on N CPUs only (taskset -c with the last N of the CPUs this shell
#                may use), as on a small machine; default: all of them. On one CPU the programs
#                use no helper threads, so their rows there are the rows with the threads off
#   --no-memory  leave out the memory rows (their 1 GiB and 4 GiB inputs take a while and about
#                10 GB of disk)
#   BUILD_DIR    the build holding front/quil and unquil/unquil (default: build/release beside
#                this script's folder, else build-perf or build)
#   RUNS         timed runs per command, at least 5 (default 7); the median counts
set -euo pipefail

cpus=""
memory=1
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --cpus)
      cpus="${2:-}"
      [[ "$cpus" =~ ^[1-9][0-9]*$ ]] || { echo "compare.sh: --cpus needs a number of CPUs" >&2; exit 2; }
      shift 2 ;;
    --no-memory) memory=0; shift ;;
    *) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${1:-}"
if [[ -z "$build" ]]; then
  for candidate in "$root/build/release" "$root/build-perf" "$root/build"; do
    if [[ -x "$candidate/front/quil" ]]; then build="$candidate"; break; fi
  done
fi
[[ -d "$build" ]] || { echo "compare.sh: no build directory found; build first" >&2; exit 2; }
build="$(cd "$build" && pwd)"
runs="${2:-7}"
(( runs >= 5 )) || { echo "compare.sh: at least 5 runs are needed for a median" >&2; exit 2; }
quil="$build/front/quil"
unquil="$build/unquil/unquil"
for tool in "$quil" "$unquil"; do
  [[ -x "$tool" ]] || { echo "compare.sh: $tool not found; build first" >&2; exit 2; }
done
pin=()
if [[ -n "$cpus" ]]; then
  command -v taskset >/dev/null || { echo "compare.sh: --cpus needs 'taskset' (util-linux)" >&2; exit 2; }
  # The CPUs this shell may use, one per line, and of those the last N.
  allowed=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ if (NF == 2) for (c = $1; c <= $2; c++) print c; else print $1 }')
  (( $(wc -l <<< "$allowed") >= cpus )) || { echo "compare.sh: fewer than $cpus CPUs to run on" >&2; exit 2; }
  cpu_list=$(tail -n "$cpus" <<< "$allowed" | paste -sd, -)
  pin=(taskset -c "$cpu_list")
fi
for tool in base64 cat compress zstd lz4 tar head truncate awk; do
  command -v "$tool" >/dev/null || { echo "compare.sh: '$tool' is missing (see the header)" >&2; exit 2; }
done
(( memory == 0 )) || [[ -x /usr/bin/time ]] || { echo "compare.sh: /usr/bin/time is missing (see the header)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quil-compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "Making the inputs in $work ..." >&2
head -c 64M /dev/urandom > RAND.BIN
tar cf - -C /usr include 2>/dev/null | head -c 32M > HDRS.TAR || true
[[ $(stat -c %s HDRS.TAR) -eq 33554432 ]] || { echo "compare.sh: /usr/include gave less than 32 MiB" >&2; exit 2; }
mkdir restore
"$quil" RAND.BIN > /dev/null
mv RAND.000 restore/RAND.000
sync

have_hyperfine=0
command -v hyperfine >/dev/null && have_hyperfine=1

median_of() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

time_once() {  # PREPARE COMMAND: prints the wall time of one run in seconds, timed by bash
  local prepare="$1" command="$2" start end
  bash -c "$prepare"
  start=$EPOCHREALTIME
  "${pin[@]}" bash -c "$command" || true
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }'
}

# row LABEL OURS_S THEIRS_S TARGET: a table row; TARGET "-" for a row shown for context.
rows=()
row() {
  rows+=("$(awk -v l="$1" -v o="$2" -v t="$3" -v g="$4" 'BEGIN {
    r = o / t
    if (g == "-") verdict = ""; else verdict = (r <= g + 0 ? "ok" : "MISSED")
    printf "| %s | %.1f ms | %.1f ms | %.2f | %s | %s |", l, o * 1000, t * 1000, r, (g == "-" ? "-" : "<= " g), verdict }')")
  echo "${rows[-1]}" >&2
}

# median_pair LABEL TARGET PREPARE OURS THEIRS [DIR]: times both commands (through the shell, so
# that redirections work the same for both), RUNS rounds after one of warming up, and adds a row
# with the median of each.
median_pair() {
  local label="$1" target="$2" prepare="$3" ours="$4" theirs="$5" dir="${6:-.}"
  local commands=("$ours" "$theirs")
  [[ "${OVERWRITE:-0}" == 1 ]] && prepare=true
  # Dirty pages of the files made or removed before a run are written back first, so that
  # neither side is timed against the kernel flushing what an earlier run left behind.
  prepare="$prepare; sync"
  pushd "$dir" > /dev/null
  # The commands take turns, one run each per round, so that a slow spell of a shared machine
  # falls on all sides alike rather than on whichever was being timed just then.
  local round k all=()
  for ((round = 0; round <= runs; round++)); do  # round 0 warms up
    if (( have_hyperfine )); then
      "${pin[@]}" hyperfine --style none -r 1 --prepare "$prepare" \
        --export-csv times.csv "${commands[@]}" > /dev/null 2> hyperfine.err ||
        { echo "compare.sh: a run of '$label' failed:" >&2; cat hyperfine.err >&2; exit 1; }
      (( round > 0 )) && for k in "${!commands[@]}"; do
        all[k]+="$(awk -F, -v n=$((k + 2)) 'NR == n { print $2 }' times.csv) "
      done
    else
      for k in "${!commands[@]}"; do
        local t
        t=$(time_once "$prepare" "${commands[k]}")
        (( round > 0 )) && all[k]+="$t "
      done
    fi
  done
  rm -f hyperfine.err times.csv
  popd > /dev/null
  local medians=()
  for k in "${!commands[@]}"; do medians[k]=$(tr ' ' '\n' <<< "${all[k]}" | grep . | median_of); done
  row "$label" "${medians[0]}" "${medians[1]}" "$target"
}

clean='rm -f RAND.[0-9][0-9][0-9] HDRS.[0-9][0-9][0-9] TARVOTMP.\$\$\$ out.* con.txt'
password="printf 'secret\\rsecret\\r'"

# The copy limit: cat copies inside the kernel, and quil writes 1.375 times the bytes it reads.
median_pair '`quil FILE` (64 MiB random) vs `base64 FILE > out`' 0.3 "$clean" \
  "$quil RAND.BIN > con.txt" "base64 RAND.BIN > out.b64"
median_pair '`quil FILE` (64 MiB random) vs `cat FILE > out`' 1.0 "$clean" \
  "$quil RAND.BIN > con.txt" "cat RAND.BIN > out.bin"
# Volumes of 1 MiB of lines: 86 volumes, each made, reserved, flushed and placed.
median_pair '`quil FILE /N /S1024K` (86 volumes) vs `base64 FILE > out`' 0.35 "$clean" \
  "$quil RAND.BIN /N /S1024K > con.txt" "base64 RAND.BIN > out.b64"
median_pair '`quil FILE /P`, password from a pipe, vs `base64 FILE > out`' 0.4 "$clean" \
  "$password | $quil RAND.BIN /P > con.txt" "base64 RAND.BIN > out.b64"
median_pair '`quil FILE /L` (32 MiB tar of headers) vs `compress -b12 -c FILE > out`' 0.5 "$clean" \
  "$quil HDRS.TAR /L > con.txt" "compress -b12 -c HDRS.TAR > out.Z"
median_pair '`quil FILE /L` vs `zstd -1 -c FILE | base64 > out`' - "$clean" \
  "$quil HDRS.TAR /L > con.txt" "zstd -q -1 -c HDRS.TAR | base64 > out.b64"
median_pair '`quil FILE /L` vs `lz4 -1 -c FILE | base64 > out`' - "$clean" \
  "$quil HDRS.TAR /L > con.txt" "lz4 -q -1 -c HDRS.TAR | base64 > out.b64"
# Overwriting, the restore tool needs /Y to replace the file it restored in the run before.
replace=""
[[ "${OVERWRITE:-0}" == 1 ]] && replace=" /y"
median_pair '`unquil FILE.000` (64 MiB random) vs `cat FILE.000 > out`' 0.7 \
  'rm -f RAND.BIN out.bin con.txt' "$unquil RAND.000$replace > con.txt" "cat RAND.000 > out.bin" restore

# Peak resident memory, in KiB as GNU time reports it, of one run of each program on inputs of
# 32 MiB, 1 GiB and 4 GiB - 1 (the largest the format holds; sparse, so that it costs no disk to
# make, though its volume does).
memory_rows=()
peak_kib() { "${pin[@]}" /usr/bin/time -f %M -o peak.txt "$@" > /dev/null 2>&1 || true; cat peak.txt; }
if (( memory )); then
  rm -rf restore RAND.BIN
  mkdir memory
  cd memory
  for size in 32M 1G 4294967295; do
    echo "Peak memory at $size ..." >&2
    truncate -s 0 BIG.BIN
    if [[ "$size" == 4294967295 ]]; then truncate -s "$size" BIG.BIN; else head -c "$size" /dev/urandom > BIG.BIN; fi
    q=$(peak_kib "$quil" BIG.BIN)
    rm -f BIG.BIN
    u=$(peak_kib "$unquil" BIG.000)
    rm -f BIG.000 BIG.BIN
    memory_rows+=("$(awk -v s="$size" -v q="$q" -v u="$u" 'BEGIN {
      limit = 4 * 1024
      printf "| peak memory, %s input | %.2f MiB | %.2f MiB | <= 4 MiB | %s |", (s == 4294967295 ? "4 GiB - 1 (sparse)" : s), q / 1024, u / 1024, (q <= limit && u <= limit ? "ok" : "MISSED") }')")
    echo "${memory_rows[-1]}" >&2
  done
  cd ..
fi

echo
echo "Outputs $( [[ "${OVERWRITE:-0}" == 1 ]] && echo 'overwritten run after run' || echo 'created afresh in every run'), in $(df -T "$work" | awk 'NR == 2 { print $2 }')."
echo "Median wall time of $runs runs each ($( (( have_hyperfine )) && echo hyperfine || echo 'bash loop')), $(nproc) cores$( [[ -n "$cpus" ]] && echo ", both sides on CPUs $cpu_list"):"
echo
echo "| job | ours | theirs | ratio | target | |"
echo "| --- | --- | --- | --- | --- | --- |"
printf '%s\n' "${rows[@]}"
if (( memory )); then
  echo
  echo "| job | quil | unquil | target | |"
  echo "| --- | --- | --- | --- | --- |"
  printf '%s\n' "${memory_rows[@]}"
fi
