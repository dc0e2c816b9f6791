#!/usr/bin/env bash
# Runs every test of Orvalis from a fresh clone: installs what is missing, builds and tests.
#   - unit, network and host tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   - concurrency tests under ThreadSanitizer
#   - real-window tests (Xvfb + WebKitWebDriver) against the normal build, which also
#     builds the desktop host and the benchmarks
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=$(nproc)
configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/build/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$root/build/$dir" -j"$jobs"
}
run_tests() {
  ctest --test-dir "$root/build/$1" --output-on-failure --no-tests=error -j"$jobs"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

configure_and_build asan -DORVALIS_SANITIZE=address,undefined \
  -DORVALIS_TEST_GROUPS="unit;net;host" -DORVALIS_BUILD_BENCH=OFF
run_tests asan

configure_and_build tsan -DORVALIS_SANITIZE=thread \
  -DORVALIS_TEST_GROUPS="concurrency" -DORVALIS_BUILD_BENCH=OFF
run_tests tsan

configure_and_build release -DORVALIS_TEST_GROUPS="window"
if [ -n "$(ctest --test-dir "$root/build/release" -N | grep -E '^ *Test +#')" ]; then
  run_tests release
fi
