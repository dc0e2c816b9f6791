#!/usr/bin/env bash
# Runs the viewer against the bundled simulated relay: installs what is missing, builds,
# starts the simulated relay on 127.0.0.1:30083 and opens the viewer on a demo symbol with
# the LULD band enabled. Closing the window stops both.
#   ./scripts/demo.sh [SYMBOL]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/relay-sim.sh"
symbol=${1:-ABAT}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j"$(nproc)" --target orvalis-gui orvalis-relay-sim

require_display
start_relay_sim
HOME="$viewer_home" "$root/build/release/gui/orvalis-gui" "$symbol" --luld-enabled
