#!/usr/bin/env bash
# Runs every test of Orvalis from a fresh clone: installs what is missing, builds and tests.
#   build/release  the desktop program, the simulated relay, the benchmarks (built, not run),
#                  the real-window tests (Xvfb + WebKitWebDriver, started by the tests
#                  themselves), the packaging checks and the user guide's checks
#   build/asan     unit, network and host tests under AddressSanitizer + UndefinedBehaviorSanitizer,
#                  and every fuzz target's corpus replayed once (tests/fuzz; scripts/fuzz.sh grows them)
#   build/tsan     the concurrency stress tests under ThreadSanitizer
# The sanitizer trees use the release tree's simulated relay: it is the client they check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=$(nproc)
configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/build/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$root/build/$dir" -j"$jobs"
}
run_tests() {
  ctest --test-dir "$root/build/$1" --output-on-failure --no-tests=error -j"$jobs"
}

configure_and_build release -DORVALIS_TEST_GROUPS="window;docs"
run_tests release

# The sanitizer trees build without optimisation: the instrumented Beast code compiles about
# twice as fast as at -O1 and many times faster than at -O3, and the checks see the same
# faults (an optimiser only ever hides some).
sanitized=(-DCMAKE_CXX_FLAGS_RELEASE="-O0 -g1" -DORVALIS_BUILD_GUI=OFF -DORVALIS_BUILD_BENCH=OFF
           -DORVALIS_RELAY_SIM_EXECUTABLE="$root/build/release/tools/orvalis-relay-sim")

configure_and_build asan "${sanitized[@]}" -DORVALIS_SANITIZE=address,undefined \
  -DORVALIS_TEST_GROUPS="unit;net;host;fuzz"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests asan

configure_and_build tsan "${sanitized[@]}" -DORVALIS_SANITIZE=thread -DORVALIS_TEST_GROUPS="concurrency"
# Without address randomisation: GCC 12's ThreadSanitizer cannot map its shadow memory on
# kernels that randomise with more bits.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" setarch "$(uname -m)" -R \
  ctest --test-dir "$root/build/tsan" --output-on-failure --no-tests=error -j"$jobs"
