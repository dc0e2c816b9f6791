#!/usr/bin/env bash
# Runs the viewer against the bundled simulated relay: installs what is missing, builds,
# starts the simulated relay on 127.0.0.1:30083 and opens the viewer on a demo symbol with
# the LULD band enabled. Closing the window stops both.
#   ./scripts/demo.sh [SYMBOL]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
symbol=${1:-ABAT}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j"$(nproc)" --target orvalis-gui orvalis-relay-sim

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: set DISPLAY (or run under a desktop session) to open the viewer." >&2
  exit 1
fi

"$root/build/release/tools/orvalis-relay-sim" --port 30083 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/30083) 2>/dev/null && break
  kill -0 "$sim" 2>/dev/null || { echo "The simulated relay did not start (is port 30083 taken?)." >&2; exit 1; }
  sleep 0.1
done

# The viewer's defaults point at 127.0.0.1:30083; a saved settings file may point elsewhere,
# so the demo names the relay explicitly through a private settings home.
demo_home=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$demo_home"' EXIT
HOME="$demo_home" "$root/build/release/gui/orvalis-gui" "$symbol" --luld-enabled
