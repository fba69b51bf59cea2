#!/usr/bin/env bash
# Prints the sample labels (samples/label.png and samples/label.pdf) for every
# shipped model, the way CUPS would: cupsfilter turns each sample into CUPS
# raster with the model's PPD, then rastertovelmora turns the raster into the
# printer's command stream. vldecode checks each stream and draws what the
# printer would print.
#
# Writes to demo-output/: per model and sample the raster (.ras), the command
# stream (.prn), the filter's messages (.log), the decoded summary (.txt) and
# page previews (<name>-preview/page-0001.png, ...). Then it prints one label
# through the Printer Application (velmora-printer-app) on the printer
# emulator, into demo-output/app/.
#
# On a fresh Debian 12 machine (as root) it first installs what is missing.
# Usage: scripts/demo.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
source scripts/lib/deps.sh
vl_install_deps

build=build-demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVL_BUILD_TESTS=OFF -DVL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target rastertovelmora vldecode vl_bundles vl_ppds vlprinter-emu \
    velmora-printer-app

out=demo-output
rm -rf "$out"
mkdir -p "$out"

# The page size each model prints the samples on: the 62 x 29 mm die-cut
# label on the roll printer, the 18 mm tape on the tape printer.
media_for() {
    case "$1" in
        RV-*) echo "62x29mm" ;;
        LX-*) echo "18mm" ;;
        *) echo "" ;;
    esac
}

printf '%-8s %-10s %5s %7s %9s  %s\n' model sample pages lines bytes preview
status=0
for bundle_src in resources/*/; do
    model=$(basename "$bundle_src")
    lower=$(echo "$model" | tr 'A-Z' 'a-z')
    # The build's model bundle (the filter beside Resources/printerInfo.xml)
    # and the PPD compiled for it.
    ppd="$top/$build/ppd/velmora-$lower.ppd"
    filter="$top/$build/bundles/$model/rastertovelmora"
    if [ ! -f "$ppd" ] || [ ! -x "$filter" ]; then
        echo "$model: no PPD or bundle in $build" >&2
        status=1
        continue
    fi

    media=$(media_for "$model")
    options=""
    [ -n "$media" ] && options="media=$media"
    for sample in samples/label.png samples/label.pdf; do
        name="$model-$(basename "$sample" | tr '.' '-')"
        ras="$out/$name.ras"
        prn="$out/$name.prn"
        cupsfilter_args=(-p "$ppd" -m application/vnd.cups-raster)
        [ -n "$media" ] && cupsfilter_args+=(-o "media=$media")
        if ! cupsfilter "${cupsfilter_args[@]}" "$sample" >"$ras" 2>"$out/$name.cupsfilter.log"; then
            echo "$name: cupsfilter failed, see $out/$name.cupsfilter.log" >&2
            status=1
            continue
        fi
        if ! PPD="$ppd" "$filter" 1 demo "$(basename "$sample")" 1 "$options" \
            "$ras" >"$prn" 2>"$out/$name.log"; then
            echo "$name: the filter failed, see $out/$name.log" >&2
            status=1
            continue
        fi
        if ! "$build/bin/vldecode" "$prn" >"$out/$name.txt" 2>&1; then
            echo "$name: the command stream does not decode, see $out/$name.txt" >&2
            status=1
            continue
        fi
        "$build/bin/vldecode" --png "$out/$name-preview" "$prn" >/dev/null
        pages=$(grep -c '^PAGE: ' "$out/$name.log" || true)
        lines=$("$build/bin/vldecode" --dots "$prn" |
            awk '/^page [0-9]+: [0-9]+ lines/ { sum += $3 } END { print sum + 0 }')
        bytes=$(stat -c %s "$prn")
        printf '%-8s %-10s %5s %7s %9s  %s\n' "$model" "$(basename "$sample")" "$pages" "$lines" \
            "$bytes" "$out/$name-preview/"
    done
done
echo "Command streams, summaries and previews are in $out/."

# One label through the Printer Application: a private server on a free
# loopback port, an RV-316K on the emulator device, samples/label.png on the
# 62 x 29 mm labels. The server is stopped by its process id.
app_dir="$top/$out/app"
mkdir -p "$app_dir/spool" "$app_dir/printed"
app="$app_dir/velmora-demo-app-$$"
ln -s "$top/$build/bin/velmora-printer-app" "$app"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$app" server -o server-port="$port" -o listen-hostname=localhost \
    -o spool-directory="$app_dir/spool" -o state-file="$app_dir/state" \
    -o log-file="$app_dir/server.log" -o log-level=info &
app_pid=$!
# The server leaves its socket (named after the program) behind.
sock="$(basename "$app").sock"
trap 'kill $app_pid 2>/dev/null; wait $app_pid 2>/dev/null;
      rm -f "/run/$sock" "${XDG_RUNTIME_DIR:-/tmp}/$sock"' EXIT
for _ in $(seq 100); do
    curl -s -o /dev/null "http://localhost:$port/" && break
    sleep 0.1
done
"$app" add -d demo -m velmora_rv_316k \
    -v "velmora-emu://localhost/usb://Velmora/RV-316K?out=$app_dir/printed&print-time=100"
job=$("$app" submit -d demo -o media=om_62x29mm_62x28.93mm samples/label.png)
job=${job##*-}
state=""
for _ in $(seq 600); do
    state=$("$app" jobs -d demo | awk -v j="$job" '$1 == j { print $2 }')
    case "$state" in completed | canceled | aborted) break ;; esac
    sleep 0.1
done
if [ "$state" = completed ] && "$build/bin/vldecode" --png "$app_dir/preview" \
    "$app_dir/printed/job-$job.prn" >"$app_dir/job-$job.txt"; then
    echo "Printer Application: job $job printed; stream, report and preview in $app_dir/"
else
    echo "Printer Application: job $job ended '$state', see $app_dir/server.log" >&2
    status=1
fi
exit $status
