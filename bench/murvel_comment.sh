#!/usr/bin/env bash
# murvel a and murvel d on a ~1 GiB VEK archive of stored members, against
# copies of the same file on the same file system, alternating in one run:
# first on the ordinary file system (where bench/ lies), then on an XFS
# image, whose files can share blocks.  Prints, for each, the median time
# ratio of each command to the copies and the peak resident memory.
#
# The copies:
#   cp       a plain copy of the data (cp --reflink=never where cp shares
#            blocks by itself) over an existing copy, which like murvel's
#            rename frees the old file's blocks;
#   durable  cp to a temporary name, sync of it, mv over an existing copy:
#            what a rewrite that survives a power loss costs when it has to
#            write every byte, as murvel does where blocks cannot be shared.
# Every command is timed twice: warm, with the file it reads in the page
# cache (read through just before), and cold, with it dropped from the
# cache (and, on the image, the image file too), so that it comes from the
# disk.  Where murvel shares blocks, the new archive's page cache is empty,
# and a cold walk pays one disk read per member header.
# Goals (warm): where blocks cannot be shared, murvel a and d at most 1.10 x
# durable; where they can (XFS), at most 0.05 x cp, since only the last
# block, the end marker and the comment are written.  Peak memory at most
# 4 MiB everywhere.
#
# The XFS image (6 GiB, sparse, under bench/cache/) is made with mkfs.xfs
# (package xfsprogs) and mounted through a loop device, which needs root;
# where that cannot be done the script says why and skips that part.  It is
# unmounted, detached and removed at the end, whatever happens.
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

# A plain copy of the data: cp kept from sharing blocks where it could.
cp_opt=--
if cp --reflink=never bench/murvel_comment.sh "$cache/probe.$$" 2>/dev/null; then
  cp_opt=--reflink=never
fi
rm -f "$cache/probe.$$"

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
  /usr/bin/time -v -o "$work/time.txt" "$@" </dev/null >/dev/null 2>"$work/err.txt" ||
    { echo "murvel_comment: $* failed: $(cat "$work/err.txt")" >&2; exit 1; }
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0
                               for (i = 1; i <= n; i++) s = s * 60 + p[i] }
    /Maximum resident set size/ { kb = $2 }
    END { printf "%.3f %d\n", s, kb }' "$work/time.txt"
}

# warm FILE: reads FILE through, so that it is in the page cache.
warm() { cat "$1" >/dev/null; }

# cold FILE...: writes everything out, then drops FILE (and the image file,
# when one is mounted) from the page cache.
cold() {
  sync
  python3 - "$@" ${image_dir:+"$image_dir/image"} <<'PY'
import os, sys
for name in sys.argv[1:]:
    fd = os.open(name, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
PY
}

# timed warm|cold FILE COMMAND...: readies FILE so, then times COMMAND in
# the work folder.
timed() {
  "$1" "$2" >/dev/null
  shift 2
  (cd "$work" && measure "$@")
}

# bench_in FOLDER LABEL: the rounds in a fresh folder under FOLDER.
bench_in() {
  work=$(cd "$(mktemp -d "$1/work.XXXXXX")" && pwd)
  local label=$2 src=$work/source.vek
  printf 'A new comment for the benchmark archive.\n' > "$work/c.txt"
  cp "$cp_opt" "$source" "$src"
  cp "$cp_opt" "$source" "$work/ARC.VEK"
  cp "$cp_opt" "$source" "$work/copy.vek"
  echo "== $label ($(df -T "$work" 2>/dev/null | awk 'NR == 2 { print $2 }')):" \
       "archive of $(( $(wc -c < "$src") )) bytes; $rounds rounds"
  local results=$work/results.txt
  : > "$results"
  for r in $(seq 1 "$rounds"); do
    read -r tcp kcp < <(timed warm "$src" cp "$cp_opt" "$src" "$work/copy.vek")
    read -r ta ka < <(timed warm "$work/ARC.VEK" "$murvel" a ARC.VEK c.txt)
    read -r td kd < <(timed warm "$work/ARC.VEK" "$murvel" d ARC.VEK)
    read -r tf kf < <(timed warm "$src" sh -c 'cp "$0" "$1" "$2.new" && sync "$2.new" &&
                                               mv "$2.new" "$2"' "$cp_opt" "$src" "$work/copy.vek")
    read -r ccp kccp < <(timed cold "$src" cp "$cp_opt" "$src" "$work/copy.vek")
    read -r ca kca < <(timed cold "$work/ARC.VEK" "$murvel" a ARC.VEK c.txt)
    read -r cd kcd < <(timed cold "$work/ARC.VEK" "$murvel" d ARC.VEK)
    echo "round $r: warm: cp ${tcp}s  a ${ta}s  d ${td}s  durable ${tf}s;" \
         "cold: cp ${ccp}s  a ${ca}s  d ${cd}s;  murvel ${ka} ${kd} ${kca} ${kcd} KiB"
    echo "$tcp $ta $td $tf $ccp $ca $cd $ka $kd $kca $kcd" >> "$results"
  done
  python3 - "$results" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
def ratio(i, j):
    return statistics.median(r[i] / max(r[j], 0.001) for r in rows)
print(f"warm: median murvel a / cp: {ratio(1, 0):.3f}   d / cp: {ratio(2, 0):.3f}   "
      f"a / durable: {ratio(1, 3):.3f}   d / durable: {ratio(2, 3):.3f}")
print(f"cold: median murvel a / cp: {ratio(5, 4):.3f}   d / cp: {ratio(6, 4):.3f}")
print(f"medians (s): warm cp {statistics.median(r[0] for r in rows):.3f}  "
      f"a {statistics.median(r[1] for r in rows):.3f}  d {statistics.median(r[2] for r in rows):.3f}  "
      f"durable {statistics.median(r[3] for r in rows):.3f};  cold cp "
      f"{statistics.median(r[4] for r in rows):.3f}  a {statistics.median(r[5] for r in rows):.3f}  "
      f"d {statistics.median(r[6] for r in rows):.3f}")
peak = max(max(r[7:]) for r in rows)
print(f"peak resident memory of murvel: {peak / 1024:.2f} MiB   (goal <= 4 MiB)")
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
truncate -s 6G "$image_dir/image"
mkfs.xfs -q -m reflink=1 "$image_dir/image" || skip_xfs "mkfs.xfs failed"
device=$(losetup --find --show "$image_dir/image" 2>/dev/null) || { device=""; skip_xfs "no loop device"; }
mkdir "$image_dir/mnt"
mount -t xfs "$device" "$image_dir/mnt" 2>/dev/null || skip_xfs "the image cannot be mounted here"
mounted=$image_dir/mnt
bench_in "$mounted" "XFS image (goal: a and d <= 0.05 x cp)"
