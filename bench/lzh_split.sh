#!/usr/bin/env bash
# Splits a ~1 GiB LZH archive of stored members into ~100 MB volumes and
# compares the wall time with cp of the same file on the same disk, runs
# alternating; prints the median ratio and kestran's peak resident memory.
#   bench/lzh_split.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
cache=bench/cache
mkdir -p "$cache"
archive=$cache/BIG.LZH
[ -f "$archive" ] || python3 bench/make_lzh.py "$archive" $((1024 * 1024 * 1024))
kestran=$(bench/build.sh kestran)

scratch=$(mktemp -d "$cache/run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
now() { date +%s.%N; }
k_times=(); c_times=()
for i in $(seq "$runs"); do
  rm -f "$scratch"/*
  sync
  t0=$(now); "$kestran" "$archive" "$scratch/VOL" 100000000 >/dev/null; sync; t1=$(now)
  k_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
  rm -f "$scratch"/*
  sync
  t0=$(now); cp "$archive" "$scratch/copy"; sync; t1=$(now)
  c_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
done
rm -f "$scratch"/*
/usr/bin/time -v "$kestran" "$archive" "$scratch/VOL" 100000000 >/dev/null 2>"$scratch/time.txt"
rss=$(awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$scratch/time.txt")
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
km=$(median "${k_times[@]}"); cm=$(median "${c_times[@]}")
printf 'archive: %s bytes, %s volumes\n' "$(( $(wc -c < "$archive") ))" "$(ls "$scratch" | grep -c VOL)"
printf 'kestran median %.3fs, cp median %.3fs, ratio %.2f x cp\n' "$km" "$cm" "$(awk -v a="$km" -v b="$cm" 'BEGIN {print a / b}')"
printf 'kestran peak resident memory: %s KiB\n' "$rss"
