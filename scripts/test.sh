#!/usr/bin/env bash
# Builds the project and runs the whole test suite three times: a plain
# build, an AddressSanitizer + UndefinedBehaviorSanitizer build, and a
# ThreadSanitizer build of the tests that run threads.
#
# On a fresh Debian 12 machine (as root) it first installs what is missing.
# Usage: scripts/test.sh            everything
#        VL_SKIP_SANITIZERS=1 scripts/test.sh    the plain build only
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# Each stage prints how long it took, so a slow CI run shows where.
stage_start=$SECONDS
stage_done() {
    echo "--- $1: $((SECONDS - stage_start)) s"
    stage_start=$SECONDS
}

source scripts/lib/deps.sh
vl_install_deps
stage_done "packages"

jobs=$(nproc)
# Most of the suite's time is jobs waiting on an emulated printer's phases and
# time-outs, not CPU: twice as many tests as cores at once. Every test uses
# its own directories, ports and model names, so they do not meet.
test_jobs=$((jobs * 2))

# Every C++ file is clang-formatted.
unformatted=$(git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run -Werror 2>&1 | grep -c 'error:' || true)
if [ "$unformatted" != 0 ]; then
    git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run -Werror
    echo "clang-format: $unformatted places need formatting (run: git ls-files '*.cpp' '*.h' | xargs clang-format -i)" >&2
    exit 1
fi
stage_done "clang-format"

# build_and_test DIR CTEST_ARGS CMAKE_ARGS...
build_and_test() {
    local dir=$1 ctest_args=$2
    shift 2
    echo "=== $dir ==="
    cmake -S . -B "$dir" -G Ninja -DVL_SHARED_DIR="$top/$dir/vlshared" "$@"
    cmake --build "$dir" -j "$jobs"
    stage_done "$dir: build"
    # shellcheck disable=SC2086
    (cd "$dir" && ctest --output-on-failure -j "$test_jobs" $ctest_args)
    stage_done "$dir: tests"
}

build_and_test build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${VL_SKIP_SANITIZERS:-0}" != 1 ]; then
    # Installing, packaging, the private cupsd and the Printer Application's
    # servers are the plain build's: they check the installed files and the
    # chains of programs, not the code's memory use (and the app's servers
    # would take minutes more under the sanitizers).
    build_and_test build-asan "-LE cupsd|install|app" -DCMAKE_BUILD_TYPE=Debug \
        -DVL_SANITIZE=address,undefined -DVL_BUILD_BENCH=OFF
    build_and_test build-tsan "-L threads" -DCMAKE_BUILD_TYPE=Debug \
        -DVL_SANITIZE=thread -DVL_BUILD_BENCH=OFF
fi
echo "All tests passed in $SECONDS s."
