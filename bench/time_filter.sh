#!/usr/bin/env bash
# Times the filter on a 10-page job of 62 mm x 1 m labels at 300 dpi (error
# diffusion, compression on, the shipped RV-316K model) against rasterread,
# which only reads the same raster with libcups. Reports the median of
# several runs (CPU time: user + system, and wall time) and the peak
# resident memory, with the targets: at most 3 times the read, and at most
# 16 MiB plus one bit per dot of a page.
#
# Usage: bench/time_filter.sh [BUILD_DIR] [RUNS]   (default: build, 5)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-5}

for f in "$build/bin/rasterwrite" "$build/bin/rasterread" \
    "$build/bundles/RV-316K/rastertovelmora" "$build/ppd/velmora-rv-316k.ppd"; do
    [ -e "$f" ] || { echo "missing $f: build the project first" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
raster="$work/job.ras"
# 62 mm x 1 m at 300 dpi: 732 x 11811 pixels a page; uncompressed version 3
# raster, as Debian's rasterizers write it.
"$build/bin/rasterwrite" -o "$raster" --resolution 300 --size 175.75,2834.65 \
    --pages 10 --pattern text

# measure NAME COMMAND...: runs the command $runs times; prints
# "NAME cpu wall rss" with the median CPU and wall seconds and the peak RSS
# in KiB.
measure() {
    local name=$1
    shift
    local i
    : >"$work/$name.times"
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -f '%U %S %e %M' -o "$work/one" "$@" >/dev/null 2>"$work/$name.err"
        awk '{ printf "%.3f %.3f %d\n", $1 + $2, $3, $4 }' "$work/one" >>"$work/$name.times"
    done
    local cpu wall rss
    cpu=$(sort -n -k1 "$work/$name.times" | awk -v n="$runs" 'NR == int((n + 1) / 2) { print $1 }')
    wall=$(sort -n -k2 "$work/$name.times" | awk -v n="$runs" 'NR == int((n + 1) / 2) { print $2 }')
    rss=$(sort -n -k3 "$work/$name.times" | tail -1 | awk '{ print $3 }')
    echo "$name $cpu $wall $rss"
}

read_line=$(measure read "$build/bin/rasterread" "$raster")
filter_line=$(PPD="$build/ppd/velmora-rv-316k.ppd" measure filter \
    "$build/bundles/RV-316K/rastertovelmora" 1 bench label 1 \
    "media=62mm VlHalftonePattern=VlErrorDiffusion VlCompress=ON" "$raster")

page_bits=$((732 * 11811))
limit_kib=$((16 * 1024 + page_bits / 8 / 1024))
echo "$read_line" "$filter_line" | awk -v limit="$limit_kib" -v runs="$runs" '{
    printf "10 pages of 62 mm x 1 m at 300 dpi, median of %d runs\n", runs
    printf "%-12s %9s %9s %12s\n", "", "CPU s", "wall s", "peak RSS"
    printf "%-12s %9.3f %9.3f %9d KiB\n", "rasterread", $2, $3, $4
    printf "%-12s %9.3f %9.3f %9d KiB\n", "filter", $6, $7, $8
    ratio = $2 > 0 ? $6 / $2 : 0
    printf "CPU ratio filter / read: %.1f (target at most 3)\n", ratio
    printf "peak RSS %d KiB, target at most %d KiB (16 MiB + one bit per dot of a page)\n", $8, limit
}'
