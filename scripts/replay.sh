#!/usr/bin/env bash
# Replays a session recorded with `orvalis-gui --record FILE`: builds, starts the simulated
# relay on 127.0.0.1:30083 serving the recording, and opens the viewer on the recorded
# symbol (that of the recording's first "connected" line), with the LULD band when the
# recording holds LULD frames. Closing the window stops both.
#   ./scripts/replay.sh FILE [SPEED]     SPEED divides the recorded spacing (default 1;
#                                        0: as fast as the viewer takes the frames)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/relay-sim.sh"
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 FILE [SPEED]" >&2
  exit 2
fi
recording=$1
speed=${2:-1}
[ -r "$recording" ] || { echo "Cannot read the recording $recording." >&2; exit 1; }

# The recorder writes the marker's keys in this order: {"ms":N,"feed":"l2","event":"connected","symbol":"..."}
symbol=$(grep -m1 -o '"event":"connected","symbol":"[^"]*"' "$recording" | sed 's/.*"symbol":"\([^"]*\)"/\1/' || true)
if [ -z "$symbol" ]; then
  echo "The recording $recording holds no \"connected\" line: no symbol to open." >&2
  exit 1
fi
luld=()
# A LULD frame, with its symbol (recordings since frames name it) or without.
grep -qE '"feed":"luld",("symbol":"[^"]*",)?"text"' "$recording" && luld=(--luld-enabled)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j"$(nproc)" --target orvalis-gui orvalis-relay-sim

require_display
# The recording is checked before the relay listens: a bad file ends here with its line.
start_relay_sim --replay "$recording" --speed "$speed"
HOME="$viewer_home" "$root/build/release/gui/orvalis-gui" "$symbol" "${luld[@]}"
