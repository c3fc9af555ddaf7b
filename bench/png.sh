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
# PNG written); "ours-p" the same as a process of its own (set against
# ImageMagick's process, "IM-p"); zlib1 / zlib6 compress2 of the bitmap's
# pixel rows in memory; sizes in bytes; o/z1 = ours / zlib1 (target <= 1),
# IM/o-p = IM-p / ours-p (target >= 3). Medians over the rounds; every round
# runs each way, starting with another one. Then instruction counts
# (callgrind) of each way on the 800 x 600 chromatogram.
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

bmp="$RUN/img/drawn-800x600.bmp"
count() {  # label, command...
  local label=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$RUN/cg.out" "$@" >/dev/null 2>"$RUN/vg.log"
  printf '  %-30s %14s instructions\n' "$label" "$(awk '/refs:/ { print $NF }' "$RUN/vg.log")"
}
echo "instructions on $(basename "$bmp") (whole process):"
count "ours (BmpFileToPngFile)" "$tool" convert "$bmp" "$RUN/cg.png"
count "zlib level 1 (with BMP read)" "$tool" deflate 1 "$bmp"
count "zlib level 6 (with BMP read)" "$tool" deflate 6 "$bmp"
count "ImageMagick PNG24:" "$IM" "$bmp" "PNG24:$RUN/cg-im.png"
