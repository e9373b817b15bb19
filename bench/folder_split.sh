#!/usr/bin/env bash
# Many small members into many volumes, in an empty folder and in a crowded
# one.  An LZH archive of 3,999 stored members of 500 to 20,000 bytes (about
# 41 MB) is split into about 200 volumes: by kestran into an empty folder,
# by kestran into a folder holding OTHER other files (default 100,000), and
# by coreutils `split -b` into as many pieces of the same total size in an
# empty folder; the three run in turn, ROUNDS times each (default 5, at
# least 3) after one round that is not counted.  Prints the median times
# and two ratios: kestran in the crowded folder / kestran in the empty one
# (goal <= 1.5) and kestran / split -b (goal <= 1.25); then what kestran adds
# in the crowded folder against one read of it by `ls -f` (the least a look-up
# ignoring case costs there), and kestran's peak resident memory in the
# crowded folder (/usr/bin/time -v; goal <= 4 MiB).
#
#   bench/folder_split.sh [ROUNDS] [OTHER]   (KESTRAN=path/to/kestran to
#                                             choose; else a release build
#                                             in build-bench/)
#
# The archive and the crowded folder are made once and kept in bench/cache/
# (not in git); the output of every run is deleted right after it, and
# written to disk (sync) before the next run starts, outside the timing.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
other=${2:-100000}
[ "$rounds" -ge 3 ] || { echo "ROUNDS must be at least 3"; exit 1; }
if [ -n "${KESTRAN:-}" ]; then
  kestran=$(cd "$(dirname "$KESTRAN")" && pwd)/$(basename "$KESTRAN")
else
  kestran=$(bench/build.sh kestran)
fi
[ -x "$kestran" ] || { echo "no kestran at $kestran: build it first"; exit 1; }
for c in split /usr/bin/time python3; do
  command -v "$c" >/dev/null || { echo "$c is missing: run scripts/install-deps"; exit 1; }
done

cache=bench/cache
src=$cache/SMALL.LZH
crowded=$cache/crowded-$other
empty=$cache/empty
limit=207000
mkdir -p "$cache" "$empty"
if [ ! -f "$src" ]; then
  echo "making $src (once)"
  python3 bench/make_lzh.py "$src" 1000000000 500 20000 3999
fi
if [ ! -f "$crowded/.complete" ]; then
  echo "making $crowded with $other files (once)"
  rm -rf "$crowded"
  python3 - "$crowded" "$other" <<'EOF'
import os, sys
top, n = sys.argv[1], int(sys.argv[2])
os.makedirs(top)
# Names as a download folder has them; none is named like a volume.
kinds = [".jpg", ".pdf", ".zip", ".txt", ".mp3", ".lzh"]
for i in range(n):
    open(os.path.join(top, "download-%06d%s" % (i, kinds[i % len(kinds)])), "wb").close()
open(os.path.join(top, ".complete"), "wb").close()
EOF
fi

now() { date +%s%N; }
clean() { rm -f "$empty"/* "$crowded"/VOL*; sync; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", (b - a) / 1e9}'; }

clean
"$kestran" "$src" "$empty/VOL" "$limit" >/dev/null
volumes=$(ls "$empty" | wc -l)
size=$(wc -c < "$src")
piece=$(( (size + volumes - 1) / volumes ))
clean

ke=(); kc=(); sp=(); ls=()
for i in $(seq 0 "$rounds"); do
  t0=$(now); "$kestran" "$src" "$empty/VOL" "$limit" >/dev/null; t1=$(now)
  got=$(ls "$empty" | wc -l)
  [ "$got" -eq "$volumes" ] || { echo "kestran wrote $got volumes, not $volumes"; exit 1; }
  clean
  t2=$(now); "$kestran" "$src" "$crowded/VOL" "$limit" >/dev/null; t3=$(now)
  clean
  t4=$(now); split -b "$piece" -a 3 "$src" "$empty/VOL"; t5=$(now)
  got=$(ls "$empty" | wc -l)
  [ "$got" -eq "$volumes" ] || { echo "split wrote $got pieces, not $volumes"; exit 1; }
  clean
  t6=$(now); ls -f "$crowded" >/dev/null; t7=$(now)
  [ "$i" -eq 0 ] && continue
  ke+=("$(elapsed "$t0" "$t1")"); kc+=("$(elapsed "$t2" "$t3")"); sp+=("$(elapsed "$t4" "$t5")")
  ls+=("$(elapsed "$t6" "$t7")")
  printf 'round %d: kestran empty %ss, kestran crowded %ss, split -b %ss, ls -f crowded %ss\n' \
    "$i" "${ke[-1]}" "${kc[-1]}" "${sp[-1]}" "${ls[-1]}"
done

/usr/bin/time -v "$kestran" "$src" "$crowded/VOL" "$limit" >/dev/null 2>"$empty/time.txt"
rss=$(awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$empty/time.txt")
clean

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
me=$(median "${ke[@]}"); mc=$(median "${kc[@]}")
ms=$(median "${sp[@]}"); ml=$(median "${ls[@]}")
printf 'archive: %s bytes, 3999 members, %s volumes; crowded folder: %s other files\n' \
  "$size" "$volumes" "$other"
printf 'medians: kestran empty %.4fs, kestran crowded %.4fs, split -b %.4fs\n' "$me" "$mc" "$ms"
printf 'kestran crowded / kestran empty: %.2f (goal <= 1.5)\n' \
  "$(awk -v a="$mc" -v b="$me" 'BEGIN {print a / b}')"
printf 'kestran empty / split -b:        %.2f (goal <= 1.25)\n' \
  "$(awk -v a="$me" -v b="$ms" 'BEGIN {print a / b}')"
printf 'kestran crowded - empty: %.4fs, one read of the folder (ls -f): %.4fs\n' \
  "$(awk -v a="$mc" -v b="$me" 'BEGIN {print a - b}')" "$ml"
printf 'kestran peak resident memory in the crowded folder: %s KiB (goal <= 4096)\n' "$rss"
