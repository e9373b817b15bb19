#!/usr/bin/env bash
# Splitting a ZIP of about 1 GiB (about 2,000 stored members of 10 KB to
# 1 MB of random data) into volumes of 100,000,000 bytes: kestran against
# Info-ZIP's zipsplit -n 100000000 and against cp of the same file, run
# in turn, ROUNDS times each (default 7) after one round that is not
# counted.  Prints each run, the median times, their ratios and kestran's
# peak memory (/usr/bin/time -v).
#
#   bench/zip_split.sh [ROUNDS]        (KESTRAN=path/to/kestran to choose;
#                                       else a release build in build-bench/)
#
# The archive is made once and kept in bench/cache/ (not in git); the
# output of every run is deleted right after it.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-7}
if [ -n "${KESTRAN:-}" ]; then
  kestran=$(cd "$(dirname "$KESTRAN")" && pwd)/$(basename "$KESTRAN")
else
  kestran=$(bench/build.sh kestran)
fi
limit=100000000
cache=bench/cache
src=$cache/BENCH.ZIP
scratch=$cache/scratch
[ -x "$kestran" ] || { echo "no kestran at $kestran: build it first"; exit 1; }
for c in zipsplit /usr/bin/time python3; do
  command -v "$c" >/dev/null || { echo "$c is missing: run scripts/install-deps"; exit 1; }
done

mkdir -p "$cache"
if [ ! -f "$src" ]; then
  echo "making $src (once)"
  python3 - "$src" <<'EOF'
import random, sys, zipfile
rnd = random.Random(2000)
tmp = sys.argv[1] + ".part"
with zipfile.ZipFile(tmp, "w", zipfile.ZIP_STORED) as z:
    for i in range(2000):
        z.writestr(f"member{i:04d}.bin", rnd.randbytes(rnd.randint(10_000, 1_000_000)))
import os
os.replace(tmp, sys.argv[1])
EOF
fi
echo "source: $(( $(wc -c < "$src") )) bytes, $(python3 -c "import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))" "$src") members"

rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
log=$(mktemp)
trap 'rm -rf "$scratch" "$log"' EXIT

# run NAME COMMAND...: one timed run in an empty scratch folder; appends
# "NAME seconds peak-kB" to $log and removes what the run wrote.
run() {
  local name=$1
  shift
  sync
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -v -o "$scratch/.time" "$@" >"$scratch/.out" 2>&1 \
    || { cat "$scratch/.out"; echo "$name failed"; exit 1; }
  t1=$(date +%s.%N)
  local rss
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$scratch/.time")
  local made
  made=$(find "$scratch" -name '*.[Zz][Ii][Pp]' | wc -l)
  local secs
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
  printf '%-9s %7.3f s  %6d kB peak  %2d file(s)\n' "$name" "$secs" "$rss" "$made"
  echo "$name $secs $rss" >>"$log"
  find "$scratch" -mindepth 1 -delete
}

# One round first that is not counted: the first writes after the archive
# is made (or after a long pause) run slower for all three.
run kestran "$kestran" "$src" "$scratch/VOL" "$limit" >/dev/null
run zipsplit zipsplit -n "$limit" -b "$scratch" "$src" >/dev/null
run cp cp "$src" "$scratch/COPY.ZIP" >/dev/null
: >"$log"

for ((i = 1; i <= rounds; i++)); do
  run kestran "$kestran" "$src" "$scratch/VOL" "$limit"
  run zipsplit zipsplit -n "$limit" -b "$scratch" "$src"
  run cp cp "$src" "$scratch/COPY.ZIP"
done

python3 - "$log" <<'EOF'
import statistics, sys
times, rss = {}, {}
for line in open(sys.argv[1]):
    name, t, kb = line.split()
    times.setdefault(name, []).append(float(t))
    rss.setdefault(name, []).append(int(kb))
med = {n: statistics.median(v) for n, v in times.items()}
for n in ("kestran", "zipsplit", "cp"):
    print(f"median {n:9s} {med[n]:7.3f} s")
print(f"kestran / cp       {med['kestran'] / med['cp']:.2f}   (goal <= 1.5)")
print(f"kestran / zipsplit {med['kestran'] / med['zipsplit']:.2f}   (goal <= 0.5)")
print(f"zipsplit / cp      {med['zipsplit'] / med['cp']:.2f}")
print(f"kestran peak RSS   {max(rss['kestran'])} kB (max of {len(rss['kestran'])} runs;"
      f" goal <= 4096 kB)")
EOF
