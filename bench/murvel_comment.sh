#!/usr/bin/env bash
# murvel a and murvel d on a ~1 GiB VEK archive of stored members, against
# cp of the same file on the same disk, alternating in one run.  Prints the
# median time ratio of each command to cp and the peak resident memory.
# Goal: at most 1.25 x cp, and at most 4 MiB of peak memory.
#
# cp copies over an existing copy, so that like murvel (whose rename frees
# the old archive) it pays for dropping the old file.  murvel also has the
# new archive written to disk (fsync) before it takes the old one's place,
# which cp does not; "cp+sync" (cp, then sync of the copy) is shown beside
# it for that reason.
#
# Usage: bench/murvel_comment.sh [BUILD_DIR] [ROUNDS]
# Without BUILD_DIR, murvel is built (release) in build-bench/.
# The archive is made once and kept under bench/cache/ (git-ignored).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
rounds=${2:-5}
if [ -n "$build" ]; then
  murvel=$(cd "$build" && pwd)/murvel
else
  murvel=$(bench/build.sh murvel)
fi
[ -x "$murvel" ] || { echo "murvel_comment: $murvel is not built"; exit 1; }
[ -x /usr/bin/time ] || { echo "murvel_comment: /usr/bin/time is missing (scripts/install-deps)"; exit 1; }

cache=bench/cache
mkdir -p "$cache"
source=$cache/murvel-1g.vek
if [ ! -f "$source" ]; then
  echo "making $source (4096 stored members of 256 KiB)"
  python3 - "$source" <<'PY'
import os, sys
sys.path.insert(0, "tests/e2e")
import vekdata
block = os.urandom(1 << 20)
with open(sys.argv[1] + ".part", "wb") as f:
    for i in range(4096):
        off = (i * 4099) % ((1 << 20) - (1 << 18))
        f.write(vekdata.member(b"M%05d.BIN" % i, block[off:off + (1 << 18)]))
    f.write(b"\x00an old comment\n")
os.rename(sys.argv[1] + ".part", sys.argv[1])
PY
fi

work=$(cd "$(mktemp -d "$cache/work.XXXXXX")" && pwd)
trap 'rm -rf "$work"' EXIT
printf 'A new comment for the benchmark archive.\n' > "$work/c.txt"
cp "$source" "$work/ARC.VEK"
cp "$source" "$work/copy.vek"

# Runs a command under /usr/bin/time -v; prints "seconds kbytes".
measure() {
  sync
  /usr/bin/time -v -o "$work/time.txt" "$@" </dev/null >/dev/null 2>&1
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0
                               for (i = 1; i <= n; i++) s = s * 60 + p[i] }
    /Maximum resident set size/ { kb = $2 }
    END { printf "%.3f %d\n", s, kb }' "$work/time.txt"
}

echo "archive: $(( $(wc -c < "$source") )) bytes; $rounds rounds of cp, murvel a, murvel d, cp+sync"
results=$work/results.txt
: > "$results"
for r in $(seq 1 "$rounds"); do
  read -r tcp kcp < <(measure cp "$source" "$work/copy.vek")
  read -r ta ka < <(cd "$work" && measure "$murvel" a ARC.VEK c.txt)
  read -r td kd < <(cd "$work" && measure "$murvel" d ARC.VEK)
  read -r ts ks < <(measure sh -c 'cp "$1" "$2" && sync "$2"' sh "$source" "$work/copy.vek")
  echo "round $r: cp ${tcp}s  a ${ta}s (${ka} KiB)  d ${td}s (${kd} KiB)  cp+sync ${ts}s"
  echo "$tcp $ta $td $ka $kd $ts" >> "$results"
done

python3 - "$results" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
ra = statistics.median(r[1] / r[0] for r in rows)
rd = statistics.median(r[2] / r[0] for r in rows)
peak = max(max(r[3], r[4]) for r in rows)
print(f"median murvel a / cp: {ra:.2f}   median murvel d / cp: {rd:.2f}   (goal <= 1.25)")
sa = statistics.median(r[1] / r[5] for r in rows)
sd = statistics.median(r[2] / r[5] for r in rows)
print(f"median murvel a / cp+sync: {sa:.2f}   median murvel d / cp+sync: {sd:.2f}")
print(f"peak resident memory: {peak / 1024:.2f} MiB   (goal <= 4 MiB)")
PY
