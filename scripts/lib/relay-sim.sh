# Sourced by the scripts that open the viewer on the simulated relay (demo.sh, replay.sh).
#
# start_relay_sim ARGS...  starts build/release/tools/orvalis-relay-sim on 127.0.0.1:30083
#                          with ARGS and waits until it listens; on exit the relay is
#                          stopped and the private settings home removed.
# viewer_home              a private settings home (HOME for the viewer), so that a saved
#                          settings file cannot point the viewer elsewhere.

require_display() {
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: set DISPLAY (or run under a desktop session) to open the viewer." >&2
    exit 1
  fi
}

start_relay_sim() {
  "$root/build/release/tools/orvalis-relay-sim" --port 30083 "$@" &
  sim=$!
  viewer_home=$(mktemp -d)
  trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$viewer_home"' EXIT
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/30083) 2>/dev/null && return 0
    kill -0 "$sim" 2>/dev/null || { echo "The simulated relay did not start (see above; is port 30083 taken?)." >&2; exit 1; }
    sleep 0.1
  done
  echo "The simulated relay did not listen on 127.0.0.1:30083 within 10 s." >&2
  exit 1
}
