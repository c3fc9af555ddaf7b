#!/usr/bin/env bash
# Benchmark 3: the chromatogram conversion. BmpFileToPngFile against
# ImageMagick's convert writing the same kind of PNG ("PNG24:", 8-bit RGB)
# and against raw zlib deflate of the same pixels at levels 1 and 6.
#
# The chromatograms: one from svdstation itself (its own size, 642 x 400),
# and 640 x 480, 800 x 600 and 1920 x 1080 ones drawn by the benchmark's
# program in svdstation's style (svdstation draws one size only).
# ImageMagick is Debian's own binary, /usr/bin/convert-im6.q16 (the
# imagemagick package), never a wrapper found first on PATH.
#
# Columns: "ours" BmpFileToPngFile in the benchmark's process (BMP read and
# PNG file written beside it); "write" SaveBitmapAsPng alone, of the bitmap
# in memory to a file on tmpfs (/dev/shm); "ours-p" BmpFileToPngFile as a
# process of its own (set against ImageMagick's process, "IM-p"); zlib1 /
# zlib6 compress2 of the bitmap's pixel rows in memory; sizes in bytes;
# o/z1 = ours / zlib1 and w/z1 = write / zlib1 (target <= 1), IM/o-p =
# IM-p / ours-p (target >= 3). Medians over the rounds; every round
# runs each way, starting with another one. Then the instruction counts
# (callgrind) of each way on each chromatogram, which do not depend on how
# busy the machine is.
#
#   bash bench/png.sh [ROUNDS]     (default 7)
source "$(dirname "$0")/common.sh"
ROUNDS=${1:-7}
IM=/usr/bin/convert-im6.q16
bench_install imagemagick valgrind
bench_build svd_convert_bench
[ -x "$IM" ] || { echo "$IM is missing (Debian package imagemagick)." >&2; exit 1; }
tool="$BUILD/bench/svd_convert_bench"

bench_setup_gateway
bench_start_station
mkdir -p "$RUN/img"
"$tool" station "$RUN/img/station-642x400.bmp"
for size in 640x480 800x600 1920x1080; do
  "$tool" draw "${size%x*}" "${size#*x}" "$RUN/img/drawn-$size.bmp"
done

bench_machine
echo "ImageMagick: $IM ($("$IM" -version | head -1))"
echo "build: $BUILD; $ROUNDS rounds"
"$tool" compare "$ROUNDS" "$IM" "$RUN"/img/station-642x400.bmp "$RUN"/img/drawn-{640x480,800x600,1920x1080}.bmp

# Instructions (callgrind): the PNG write alone and the deflates alone are
# the whole process less a process that only reads the BMP; ImageMagick's
# is its whole process.
irefs() {  # command...: the instructions of one run of it
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/refs:/ { gsub(",", "", $NF); print $NF }'
}
echo "instructions (millions): \"read\" a process that only reads the BMP (start-up included); the PNG write (ours) and the zlib 1 and 6 deflates: their processes less \"read\"; ImageMagick: its whole process"
printf '  %-22s %8s %8s %8s %8s %8s %8s\n' file read ours zlib1 zlib6 IM ours/z1
for bmp in "$RUN"/img/station-642x400.bmp "$RUN"/img/drawn-{640x480,800x600,1920x1080}.bmp; do
  base=$(irefs "$tool" load "$bmp")
  ours=$(($(irefs "$tool" convert "$bmp" "$RUN/cg.png") - base))
  z1=$(($(irefs "$tool" deflate 1 "$bmp") - base))
  z6=$(($(irefs "$tool" deflate 6 "$bmp") - base))
  im=$(irefs "$IM" "$bmp" "PNG24:$RUN/cg-im.png")
  awk -v n="$(basename "$bmp")" -v b="$base" -v o="$ours" -v a="$z1" -v c="$z6" -v m="$im" \
    'BEGIN { printf "  %-22s %8.1f %8.1f %8.1f %8.1f %8.1f %8.3f\n", n, b / 1e6, o / 1e6, a / 1e6, c / 1e6, m / 1e6, o / a }'
done
