#!/usr/bin/env bash
# Runs two builds of the filter on the same jobs and compares what they send,
# byte for byte, with their exit status and messages: the check that a change
# made for speed keeps every output byte. The jobs cover every halftoning
# method in both compression modes on the shipped models (the benchmark's
# 10-page job of 1 m labels, photo-like and gray-ramp pages, a single
# 62 x 29 mm label, widths that are not a multiple of 8, die-cut
# labels, the 124 mm two-strip paper, the LX-50 tape with mirror, brightness
# and contrast, fine and draft resolutions, blank-space removal, compressed,
# truncated and uncollated rasters, standard input).
#
# Usage: bench/compare_output.sh OLD_BUNDLES [NEW_BUNDLES] [BUILD_DIR]
#   OLD_BUNDLES, NEW_BUNDLES: directories holding the model bundles
#   (<dir>/RV-316K/rastertovelmora, <dir>/LX-50/rastertovelmora); NEW_BUNDLES
#   defaults to BUILD_DIR/bundles, BUILD_DIR to build.
#   Keep a copy of the bundles before a change, e.g.
#   cp -a build/bundles build/orig-bundles
# Prints one line per job that differs and a summary; exit status 1 when any
# job differs.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { sed -n '/^# Usage/,/^# job differs/p' "$0" >&2; exit 2; }
old=$(cd "$1" && pwd)
build=$(cd "${3:-$top/build}" && pwd)
new=$(cd "${2:-$build/bundles}" && pwd)
write="$build/bin/rasterwrite"
for f in "$write" "$old/RV-316K/rastertovelmora" "$new/RV-316K/rastertovelmora" \
    "$build/ppd/velmora-rv-316k.ppd" "$build/ppd/velmora-lx-50.ppd"; do
    [ -e "$f" ] || { echo "missing $f" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"

# Rasters. RV-316K: 300 dpi, 62 mm = 732 dots (696 printed, so wider pages
# are cropped); LX-50: 180 dpi tapes.
w() { "$write" -o "$work/$1.ras" "${@:2}"; }
w bench --resolution 300 --size 175.75,2834.65 --pages 10 --pattern text
w rv-random --resolution 300 --size 175.75,141.73 --pixels 731,600 -p random -n 2
w rv-gradient -z --resolution 300 --size 175.75,141.73 --pixels 733,400 -p gradient
w rv-photo --resolution 300 --size 175.75,141.73 --pixels 732,600 -p photo -n 2
w rv-62x29 --resolution 300 --size 175.75,82.2 --page-size-name 62x29mm -p photo
w rv-random-z -z --resolution 300 --size 175.75,141.73 --pixels 731,600 -p random -n 2
w rv-narrow --resolution 300 --size 175.75,141.73 --pixels 501,300 -p checker --cell 3
w rv-labels --resolution 300 --size 175.75,82.2 --page-size-name 62x29mm -p text -n 3
w rv-124 --resolution 300 --size 351.5,283.46 --page-size-name 124mm -p text -n 2
w rv-124-random --resolution 300 --size 351.5,141.73 --pixels 1463,500 -p random
w rv-fine --resolution 300x600 --size 175.75,141.73 -p text -n 2
w rv-copies --resolution 300 --size 175.75,141.73 -p random --copies 3 -n 2
w rv-collated --resolution 300 --size 175.75,141.73 -p gradient --copies 2 --collate -n 2
w rv-blank-tail --resolution 300 --size 175.75,283.46 --pixels 732,1181 -p bands --cell 200
w lx-12 --resolution 180 --size 34.02,283.46 -p text -n 2
w lx-24 --resolution 180 --size 68.03,141.73 -p gradient
w lx-6 --resolution 180 --size 17.01,141.73 --pixels 43,354 -p random
w lx-18-fine --resolution 180x360 --size 51.02,141.73 -p text
w lx-9-draft --resolution 180x90 --size 25.51,141.73 -p checker --cell 5
w lx-copies --resolution 180 --size 34.02,141.73 -p random --copies 2
# Cut inside the pixels of page 2, and inside page 1 of a compressed stream.
head -c $(($(stat -c %s "$work/rv-random.ras") - 100000)) "$work/rv-random.ras" \
    >"$work/rv-cut.ras"
head -c $(($(stat -c %s "$work/rv-random-z.ras") / 4)) "$work/rv-random-z.ras" \
    >"$work/rv-cut-z.ras"
head -c $(($(stat -c %s "$work/lx-12.ras") - 3333)) "$work/lx-12.ras" >"$work/lx-cut.ras"

methods=(VlErrorDiffusion VlDither VlBinary)
jobs=()  # "model|raster|options|input" (input: file or stdin)
add() { jobs+=("$1|$2|$3|${4:-file}"); }
for m in "${methods[@]}"; do
    for c in ON OFF; do
        base="VlHalftonePattern=$m VlCompress=$c"
        add RV-316K bench "media=62mm $base"
        add RV-316K rv-random "media=62mm $base"
        add RV-316K rv-gradient "media=62mm $base"
        add RV-316K rv-photo "media=62mm $base"
        add RV-316K rv-62x29 "media=62x29mm $base"
        add RV-316K rv-narrow "media=62mm $base"
        add RV-316K rv-labels "media=62x29mm $base"
        add RV-316K rv-124 "media=124mm $base"
        add RV-316K rv-124-random "media=124mm $base"
        add RV-316K rv-fine "media=62mm VlResolution=VlQuality300x600dpi $base"
        add RV-316K rv-copies "media=62mm $base"
        add RV-316K rv-collated "media=62mm $base"
        add RV-316K rv-cut "media=62mm $base"
        add RV-316K rv-cut-z "media=62mm $base"
        add RV-316K rv-random-z "media=62mm $base"
        add RV-316K rv-blank-tail "media=62mm VlRemoveBlkSpace=ON $base"
        add RV-316K rv-random "media=62mm VlPriority=VlQuality $base"
        add RV-316K rv-gradient "media=62mm VlBrightness=3 VlContrast=-3 $base"
        add LX-50 lx-12 "media=12mm $base"
        add LX-50 lx-12 "media=12mm VlMirror=ON $base"
        add LX-50 lx-24 "media=24mm VlBrightness=-5 VlContrast=5 VlMirror=ON $base"
        add LX-50 lx-24 "media=24mm VlBrightness=5 $base"
        add LX-50 lx-6 "media=6mm $base"
        add LX-50 lx-18-fine "media=18mm Resolution=180x360dpi $base"
        add LX-50 lx-9-draft "media=9mm Resolution=180x90dpi $base"
        add LX-50 lx-copies "media=12mm VlRemoveBlkSpace=ON $base"
        add LX-50 lx-cut "media=12mm $base"
    done
done
add RV-316K rv-labels "media=62x29mm" stdin
add LX-50 lx-12 "media=12mm VlCompress=OFF" stdin

# run BUNDLES MODEL RASTER OPTIONS INPUT OUT: the stream in OUT, the exit
# status and standard error in OUT.err.
run() {
    local ppd
    ppd="$build/ppd/velmora-$(echo "$2" | tr 'A-Z' 'a-z').ppd"
    local rc=0
    if [ "$5" = stdin ]; then
        PPD="$ppd" TMPDIR="$work/tmp" "$1/$2/rastertovelmora" 7 bench job 1 "$4" \
            <"$work/$3.ras" >"$6" 2>"$6.err" || rc=$?
    else
        PPD="$ppd" TMPDIR="$work/tmp" "$1/$2/rastertovelmora" 7 bench job 1 "$4" \
            "$work/$3.ras" >"$6" 2>"$6.err" </dev/null || rc=$?
    fi
    echo "exit $rc" >>"$6.err"
    # The messages name the bundle's own files; the two bundles differ there.
    sed -i "s|$1/|BUNDLES/|g" "$6.err"
}

differ=0
for job in "${jobs[@]}"; do
    IFS='|' read -r model raster options input <<<"$job"
    run "$old" "$model" "$raster" "$options" "$input" "$work/old"
    run "$new" "$model" "$raster" "$options" "$input" "$work/new"
    if ! cmp -s "$work/old" "$work/new" || ! cmp -s "$work/old.err" "$work/new.err"; then
        echo "DIFFERS: $model $raster ($input) $options"
        differ=$((differ + 1))
    fi
    if [ -n "$(ls -A "$work/tmp")" ]; then
        echo "LEFT IN TMPDIR: $model $raster $options: $(ls "$work/tmp")"
        rm -f "$work/tmp"/*
        differ=$((differ + 1))
    fi
done
echo "${#jobs[@]} jobs, $differ differ"
[ "$differ" -eq 0 ]
