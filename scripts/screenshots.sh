#!/usr/bin/env bash
# Takes the user guide's pictures from the program itself and writes them to docs/images:
# the simulated relay with a fixed seed, the viewer in a real window under Xvfb. Run it
# again whenever the look of the window changes, so the pictures never drift from it.
#   ./scripts/screenshots.sh [GROUP...]   (all pictures, or only the named ones: window, reconnecting, ...)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVALIS_TEST_GROUPS="window" >/dev/null
cmake --build "$root/build/release" -j"$(nproc)" --target orvalis-screenshots
"$root/build/release/tests/orvalis-screenshots" "$root/docs/images" "$@"
