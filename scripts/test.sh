#!/usr/bin/env bash
# Runs the tests of Orvalis from a fresh clone: installs what is missing, builds and tests.
# One normal build tree holds the library, the simulated relay, the desktop host, the
# benchmarks and the test groups: unit, network, and real-window tests (Xvfb +
# WebKitWebDriver, started by the tests themselves).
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

configure_and_build release -DORVALIS_TEST_GROUPS="unit;net;window"
run_tests release
