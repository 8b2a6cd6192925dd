#!/usr/bin/env bash
# Whole-process wall time of quil and unquil against the everyday tools that do a similar job,
# measured pair by pair on the same input in the same run (ours and theirs take turns, run by
# run), output written to a file in both cases. Prints one table row per job: our median, theirs,
# the ratio and the target.
#
# Needs: hyperfine (for the timing; without it a plain loop timed by bash is used), ncompress
# (for `compress`), coreutils (base64, head), tar, awk. It installs nothing itself.
#
# Every run starts with its output files removed, so that both tools create them afresh. With
# OVERWRITE=1 they are left in place and each run overwrites the previous run's files instead;
# on ext4 that adds the kernel's cost of truncating them (and of writing back a file truncated
# and rewritten) to both sides.
#
# Usage: [OVERWRITE=1] [TMPDIR=dir] bench/compare.sh [--cpus N] [BUILD_DIR] [RUNS]
#   --cpus N   run both sides on N CPUs only (taskset -c with the last N of the CPUs this shell
#              may use), as on a small machine; default: all of them
#   BUILD_DIR  the build holding front/quil and unquil/unquil (default: build/release beside this
#              script's folder, else build-perf or build)
#   RUNS       timed runs per command, at least 5 (default 7); the median counts
set -euo pipefail

cpus=""
if [[ "${1:-}" == "--cpus" ]]; then
  cpus="${2:-}"
  [[ "$cpus" =~ ^[1-9][0-9]*$ ]] || { echo "compare.sh: --cpus needs a number of CPUs" >&2; exit 2; }
  shift 2
fi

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
for tool in base64 compress tar head awk; do
  command -v "$tool" >/dev/null || { echo "compare.sh: '$tool' is missing (see the header)" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/quil-compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "Making the inputs in $work ..." >&2
head -c 64M /dev/urandom > RAND.BIN
tar cf - -C /usr include 2>/dev/null | head -c 32M > HDRS.TAR || true
[[ $(stat -c %s HDRS.TAR) -eq 33554432 ]] || { echo "compare.sh: /usr/include gave less than 32 MiB" >&2; exit 2; }
base64 RAND.BIN > RAND.B64
mkdir restore
"$quil" RAND.BIN > /dev/null
mv RAND.000 restore/RAND.000
sync

# median_pair LABEL TARGET PREPARE OURS THEIRS [DIR]: times both commands (through the shell, so
# that redirections work the same for both), RUNS rounds after one of warming up, and prints a
# row with the median of each.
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

rows=()
median_pair() {
  local label="$1" target="$2" prepare="$3" ours="$4" theirs="$5" dir="${6:-.}"
  local ours_s theirs_s
  [[ "${OVERWRITE:-0}" == 1 ]] && prepare=true
  # Dirty pages of the files made or removed before a run are written back first, so that
  # neither side is timed against the kernel flushing what an earlier run left behind.
  prepare="$prepare; sync"
  pushd "$dir" > /dev/null
  # The two commands take turns, one run each per round, so that a slow spell of a shared
  # machine falls on both sides alike rather than on whichever was being timed just then.
  local round ours_all=() theirs_all=()
  if (( have_hyperfine )); then
    # A failed run is an error, except in the one job that ends with a failure status on purpose
    # (see the /S1K row).
    local ignore=()
    [[ "$label" == *"status 111"* ]] && ignore=(-i)
    for ((round = 0; round <= runs; round++)); do  # round 0 warms up
      "${pin[@]}" hyperfine --style none "${ignore[@]}" -r 1 --prepare "$prepare" \
        --export-csv times.csv "$ours" "$theirs" > /dev/null 2> hyperfine.err ||
        { echo "compare.sh: a run of '$label' failed:" >&2; cat hyperfine.err >&2; exit 1; }
      if (( round > 0 )); then
        ours_all+=("$(awk -F, 'NR == 2 { print $2 }' times.csv)")
        theirs_all+=("$(awk -F, 'NR == 3 { print $2 }' times.csv)")
      fi
    done
    rm -f hyperfine.err times.csv
  else
    for ((round = 0; round <= runs; round++)); do
      local o t
      o=$(time_once "$prepare" "$ours")
      t=$(time_once "$prepare" "$theirs")
      if (( round > 0 )); then ours_all+=("$o"); theirs_all+=("$t"); fi
    done
  fi
  ours_s=$(printf '%s\n' "${ours_all[@]}" | median_of)
  theirs_s=$(printf '%s\n' "${theirs_all[@]}" | median_of)
  popd > /dev/null
  rows+=("$(awk -v l="$label" -v o="$ours_s" -v t="$theirs_s" -v g="$target" 'BEGIN {
    r = o / t; printf "| %s | %.1f ms | %.1f ms | %.2f | <= %s | %s |", l, o * 1000, t * 1000, r, g, (r <= g ? "ok" : "MISSED") }')")
  echo "${rows[-1]}" >&2
}

clean='rm -f RAND.[0-9][0-9][0-9] HDRS.[0-9][0-9][0-9] TARVOTMP.\$\$\$ out.b64 out.Z con.txt'
password="printf 'secret\\rsecret\\r'"

median_pair '`quil FILE` (64 MiB random) vs `base64 FILE > out`' 0.5 "$clean" \
  "$quil RAND.BIN > con.txt" "base64 RAND.BIN > out.b64"
# 1K is 16 lines, 768 input bytes per volume: this job ends after volume 999 with status 111, as
# the format allows no more volumes. The row after it splits into volumes of 1 MiB of lines.
median_pair '`quil FILE /N /S1K` (ends at volume 999, status 111) vs `base64 FILE > out`' 0.5 "$clean" \
  "$quil RAND.BIN /N /S1K > con.txt" "base64 RAND.BIN > out.b64"
median_pair '`quil FILE /N /S1024K` (86 volumes) vs `base64 FILE > out`' 0.5 "$clean" \
  "$quil RAND.BIN /N /S1024K > con.txt" "base64 RAND.BIN > out.b64"
median_pair '`quil FILE /P`, password from a pipe, vs `base64 FILE > out`' 1.0 "$clean" \
  "$password | $quil RAND.BIN /P > con.txt" "base64 RAND.BIN > out.b64"
median_pair '`quil FILE /L` (32 MiB tar of headers) vs `compress -b12 -c FILE > out`' 0.5 "$clean" \
  "$quil HDRS.TAR /L > con.txt" "compress -b12 -c HDRS.TAR > out.Z"
# Overwriting, the restore tool needs /Y to replace the file it restored in the run before.
replace=""
[[ "${OVERWRITE:-0}" == 1 ]] && replace=" /y"
median_pair '`unquil FILE.000` (64 MiB random) vs `base64 -d` of the same data' 0.5 \
  'rm -f RAND.BIN out.bin con.txt' "$unquil RAND.000$replace > con.txt" "base64 -d ../RAND.B64 > out.bin" restore

echo
echo "Outputs $( [[ "${OVERWRITE:-0}" == 1 ]] && echo 'overwritten run after run' || echo 'created afresh in every run'), in $(df -T "$work" | awk 'NR == 2 { print $2 }')."
echo "Median wall time of $runs runs each ($( (( have_hyperfine )) && echo hyperfine || echo 'bash loop')), $(nproc) cores$( [[ -n "$cpus" ]] && echo ", both sides on CPUs $cpu_list"):"
echo
echo "| job | ours | theirs | ratio | target | |"
echo "| --- | --- | --- | --- | --- | --- |"
printf '%s\n' "${rows[@]}"
