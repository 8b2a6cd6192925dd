#!/usr/bin/env bash
# How often one changed character in the body of /L volumes is caught by unquil, and how often
# the restore ends with "Done!" and wrong bytes. Each trial changes one character of one body line
# (its data or, with /N, its line number) into another character of the alphabet, so that the
# line still looks whole, and restores the result to standard output.
#
# Usage: bench/changed_characters.sh [BUILD_DIR] [TRIALS]
#   BUILD_DIR  the build holding front/quil and unquil/unquil (default: build/release)
#   TRIALS     changes tried per kind of run (default 500); the same seed gives the same changes
# Needs: coreutils, awk, cmp. Prints one table row per kind of run.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build/release}" && pwd)"
trials="${2:-500}"
quil="$build/front/quil"
unquil="$build/unquil/unquil"
for tool in "$quil" "$unquil"; do
  [[ -x "$tool" ]] || { echo "changed_characters.sh: $tool not found; build first" >&2; exit 2; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
alphabet='abcdefghijklmno0123456789pqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ[z]wxy'
printf 'secret\n' > "$work/password"

# Inputs that pack: English-like text and C source, about 100 KB each.
awk 'BEGIN { srand(7); split("the of a volume line packed restore file text mail and to in is", w, " ");
             for (i = 0; i < 18000; i++) printf "%s%s", w[int(rand() * 14) + 1], (i % 12 == 11) ? "\n" : " " }' \
  > "$work/prose.txt"
(cat "$here"/../*/*.cpp || true) | head -c 100000 > "$work/source.txt"

echo "| input | switches | changes | caught (status 4) | Done! with wrong bytes | Done! with right bytes |"
echo "| --- | --- | --- | --- | --- | --- |"
RANDOM=12345
for input in prose.txt source.txt; do
  for switches in "/L" "/L /N" "/L /P"; do
    run="$work/run"
    rm -rf "$run" && mkdir "$run"
    cp "$work/$input" "$run/IN.TXT"
    # shellcheck disable=SC2086
    (cd "$run" && printf 'secret\nsecret\n' > keys && "$quil" IN.TXT $switches < keys > quil.log)
    grep -q "not effective" "$run/quil.log" && { echo "packing did not pay for $input" >&2; exit 1; }
    lines=$(wc -l < "$run/IN.000")
    width=64
    [[ "$switches" == *N* ]] && width=68
    caught=0 wrong=0 right=0
    for ((t = 0; t < trials; t++)); do
      line=$((RANDOM % (lines - 3) + 2))   # a body line, not the header, trailer or short last line
      column=$((RANDOM % width + 1))
      awk -v L="$line" -v C="$column" -v A="$alphabet" -v R="$RANDOM" '
        NR == L { old = substr($0, C, 1); i = index(A, old) - 1; new = substr(A, (i + 1 + R % 63) % 64 + 1, 1);
                  $0 = substr($0, 1, C - 1) new substr($0, C + 1) }
        { printf "%s\n", $0 }' "$run/IN.000" > "$run/CHANGED.000"
      status=0
      "$unquil" "$run/CHANGED.000" /F- < "$work/password" > "$run/out" 2> /dev/null || status=$?
      if ((status == 4)); then
        caught=$((caught + 1))
      elif ((status == 0)) && cmp -s "$run/out" "$run/IN.TXT"; then
        right=$((right + 1))
      elif ((status == 0)); then
        wrong=$((wrong + 1))
      else
        echo "unexpected status $status" >&2; exit 1
      fi
    done
    echo "| $input | \`$switches\` | $trials | $caught | $wrong | $right |"
  done
done
