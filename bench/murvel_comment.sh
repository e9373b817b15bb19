#!/usr/bin/env bash
# murvel a and murvel d on a ~1 GiB VEK archive of stored members, against
# copies of the same file on the same file system, alternating in one run:
# first on the ordinary file system (where bench/ lies), then on an XFS
# image, whose files can share blocks.  Prints, for each, the median time
# ratio of each command to the copies and the peak resident memory.
#
# The copies:
#   cp       a plain copy of the data (cp --reflink=never) over an existing
#            copy, which like murvel's rename frees the old file's blocks;
#   durable  cp to a temporary name, sync of it, mv over an existing copy:
#            what a rewrite that survives a power loss costs when it has to
#            write every byte, as murvel does where blocks cannot be shared.
# Goals: where blocks cannot be shared, murvel a and d at most 1.10 x
# durable; where they can (XFS), at most 0.05 x cp, since only the last
# block, the end marker and the comment are written.  Peak memory at most
# 4 MiB everywhere.
#
# The XFS image (4 GiB, sparse, under bench/cache/) is made with mkfs.xfs
# (package xfsprogs) and mounted through a loop device, which needs root;
# where that cannot be done the script says why and skips that part.  It is
# unmounted, detached and removed at the end, whatever happens.
#
# Usage: bench/murvel_comment.sh [BUILD_DIR] [ROUNDS]
# The archive is made once and kept under bench/cache/ (git-ignored).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
murvel=$(cd "$build" && pwd)/murvel
[ -x "$murvel" ] || { echo "murvel_comment: $murvel is not built"; exit 1; }
[ -x /usr/bin/time ] || { echo "murvel_comment: /usr/bin/time is missing (scripts/install-deps)"; exit 1; }

cache=$(pwd)/bench/cache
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

work=""
image_dir=""
mounted=""
device=""
cleanup() {
  [ -n "$work" ] && rm -rf "$work"
  if [ -n "$mounted" ]; then umount "$mounted" || umount -l "$mounted"; fi
  [ -n "$device" ] && losetup -d "$device"
  [ -n "$image_dir" ] && rm -rf "$image_dir"
  return 0
}
trap cleanup EXIT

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

# bench_in FOLDER LABEL: the rounds in a fresh folder under FOLDER.
bench_in() {
  work=$(cd "$(mktemp -d "$1/work.XXXXXX")" && pwd)
  local label=$2 src=$work/source.vek
  printf 'A new comment for the benchmark archive.\n' > "$work/c.txt"
  cp --reflink=never "$source" "$src"
  cp --reflink=never "$source" "$work/ARC.VEK"
  cp --reflink=never "$source" "$work/copy.vek"
  echo "== $label ($(df -T "$work" | awk 'NR == 2 { print $2 }')):" \
       "archive of $(stat -c %s "$src") bytes; $rounds rounds of cp, murvel a, murvel d, durable"
  local results=$work/results.txt
  : > "$results"
  for r in $(seq 1 "$rounds"); do
    read -r tcp kcp < <(measure cp --reflink=never "$src" "$work/copy.vek")
    read -r ta ka < <(cd "$work" && measure "$murvel" a ARC.VEK c.txt)
    read -r td kd < <(cd "$work" && measure "$murvel" d ARC.VEK)
    read -r tf kf < <(measure sh -c 'cp --reflink=never "$1" "$2.new" && sync "$2.new" &&
                                     mv "$2.new" "$2"' sh "$src" "$work/copy.vek")
    echo "round $r: cp ${tcp}s  a ${ta}s (${ka} KiB)  d ${td}s (${kd} KiB)  durable ${tf}s"
    echo "$tcp $ta $td $ka $kd $tf" >> "$results"
  done
  python3 - "$results" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
def ratio(i, j):
    return statistics.median(r[i] / max(r[j], 0.001) for r in rows)
print(f"median murvel a / cp: {ratio(1, 0):.3f}   median murvel d / cp: {ratio(2, 0):.3f}")
print(f"median murvel a / durable: {ratio(1, 5):.3f}   median murvel d / durable: {ratio(2, 5):.3f}")
peak = max(max(r[3], r[4]) for r in rows)
print(f"peak resident memory: {peak / 1024:.2f} MiB   (goal <= 4 MiB)")
PY
  rm -rf "$work"
  work=""
}

bench_in "$cache" "ordinary file system (goal: a and d <= 1.10 x durable)"

# The XFS image.
skip_xfs() { echo "== XFS image skipped: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip_xfs "mounting an image needs root"
command -v mkfs.xfs >/dev/null || skip_xfs "mkfs.xfs is missing (package xfsprogs; scripts/install-deps)"
command -v losetup >/dev/null || skip_xfs "losetup is missing"
image_dir=$(mktemp -d "$cache/xfs.XXXXXX")
truncate -s 4G "$image_dir/image"
mkfs.xfs -q -m reflink=1 "$image_dir/image" || skip_xfs "mkfs.xfs failed"
device=$(losetup --find --show "$image_dir/image" 2>/dev/null) || { device=""; skip_xfs "no loop device"; }
mkdir "$image_dir/mnt"
mount -t xfs "$device" "$image_dir/mnt" 2>/dev/null || skip_xfs "the image cannot be mounted here"
mounted=$image_dir/mnt
bench_in "$mounted" "XFS image (goal: a and d <= 0.05 x cp)"
