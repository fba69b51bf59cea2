#!/usr/bin/env bash
# Builds one fuzz target with libFuzzer (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz/) and runs it.
#
# Usage: scripts/fuzz.sh TARGET [SECONDS [LIBFUZZER-OPTION...]]
#   TARGET   one of the folders of fuzz/corpus (job_loop, status_replies, ...)
#   SECONDS  how long to run (default 600)
#
# The seeds in fuzz/corpus/TARGET are read, never written: inputs that add
# coverage go to build-fuzz/corpus/TARGET, findings to
# build-fuzz/findings/TARGET. A finding is replayed with
#   build-fuzz/bin/fuzz_TARGET FILE      (prints why it failed)
# and becomes a test once it is copied into fuzz/corpus/TARGET.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
source scripts/lib/deps.sh
vl_packages+=(clang libclang-rt-14-dev)
vl_install_deps

if [ $# -lt 1 ] || [ ! -d "fuzz/corpus/$1" ]; then
    echo "usage: $0 TARGET [SECONDS [LIBFUZZER-OPTION...]]; targets: $(ls fuzz/corpus | tr '\n' ' ')" >&2
    exit 2
fi
target=$1
seconds=${2:-600}
shift $(( $# >= 2 ? 2 : 1 ))

dir=build-fuzz
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Coverage instrumentation for the whole project, libFuzzer for the targets.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DVL_SANITIZE=address,undefined -DVL_FUZZ_LIBFUZZER=ON \
    -DVL_BUILD_TESTS=OFF -DVL_BUILD_BENCH=OFF -DVL_SHARED_DIR="$top/$dir/vlshared" \
    "${launcher[@]}" >/dev/null
cmake --build "$dir" --target "fuzz_$target"

mkdir -p "$dir/corpus/$target" "$dir/findings/$target"
dict=()
if [ -f "fuzz/dict/$target.dict" ]; then
    dict=(-dict="fuzz/dict/$target.dict")
fi
# Allocations above 2 GiB fail, as on a print server without overcommit:
# libcups 2.4.2 itself asks for up to 4 GiB for a compressed page whose
# header lies about its line length, and the fuzzer would stop on each.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:max_allocation_size_mb=2048}
# Standard error is closed for the target (the filter's PAGE: and STATE:
# lines); libFuzzer's own reports still appear.
exec "$dir/bin/fuzz_$target" -max_total_time="$seconds" -close_fd_mask=2 \
    -artifact_prefix="$dir/findings/$target/" -print_final_stats=1 "${dict[@]}" "$@" \
    "$dir/corpus/$target" "fuzz/corpus/$target"
