#!/bin/sh
# floppy-images.sh ARCHIVE [FORMAT]
#
# Splits ARCHIVE with the kestran on PATH into volumes of one diskette each
# and makes one FAT12 diskette image per volume with mtools, for emulators
# and floppy emulators.  FORMAT is the diskette's: 1.44M (the default),
# 720K, 360K or 1.2M.  Everything goes into a fresh folder in the current
# directory, so no volume of an earlier run can be taken for one of this
# run; each image is read back and compared with its volume, and what was
# made is printed.
#
# Exit status: 0 when every image was made and checked; 1 when kestran
# wrote no volume (the archive fits on one diskette, or it cannot be split)
# or a step failed, and then nothing is left behind; 2 for a wrong command
# line or format.
set -u

say() { printf 'floppy-images.sh: %s\n' "$*" >&2; }
usage() { echo "usage: floppy-images.sh ARCHIVE [1.44M|720K|360K|1.2M]" >&2; exit 2; }

[ $# -ge 1 ] && [ $# -le 2 ] || usage
archive=$1
format=${2:-1.44M}
# The volume size kestran is given (the space a formatted diskette holds:
# its 1.2M keyword means 1,457,664 bytes, too many for a 1.2 MB diskette)
# and the format mformat makes.
case $format in
  1.44M | 1.44m) size=1.44M fat=1440 ;;
  720K | 720k) size=720K fat=720 ;;
  360K | 360k) size=360K fat=360 ;;
  1.2M | 1.2m) size=1213952 fat=1200 ;;
  *) say "$format is no diskette format this script makes: give 1.44M, 720K, 360K or 1.2M"
     exit 2 ;;
esac
for tool in kestran mformat mcopy cmp mktemp; do
  command -v "$tool" >/dev/null 2>&1 || { say "$tool not found (mformat and mcopy come with mtools)"; exit 1; }
done

name=$(basename -- "$archive")
name=${name%.*}
dir=$(mktemp -d "./${name:-archive}-$format.XXXXXX") || exit 1
made=
trap '[ -n "$made" ] || rm -rf -- "$dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Nobody answers kestran's questions: in a fresh folder there are none.
kestran "$archive" "$dir/DISK" "$size" </dev/null
status=$?
[ "$status" = 0 ] || { say "kestran ended with status $status: no image made"; exit 1; }
set -- "$dir"/DISK*
[ -e "$1" ] || { say "kestran wrote no volume (see its message above): no image made"; exit 1; }

for volume in "$@"; do
  file=${volume##*/}
  image=${volume%.*}.img
  mformat -C -f "$fat" -i "$image" :: || { say "$image: mformat failed"; exit 1; }
  mcopy -i "$image" "$volume" "::$file" || { say "$image: mcopy could not copy $file"; exit 1; }
  mcopy -i "$image" "::$file" - | cmp -s - "$volume" ||
    { say "$image: $file read back from the image differs from the volume"; exit 1; }
done

made=1
echo
echo "Made in $dir, one $format diskette image (FAT12) per volume, each checked:"
for volume in "$@"; do
  file=${volume##*/}
  printf '  %s.img  holds %s (%s bytes)\n' "${file%.*}" "$file" "$(($(wc -c < "$volume")))"
done
