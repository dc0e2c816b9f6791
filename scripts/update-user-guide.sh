#!/usr/bin/env bash
# Writes the options block of docs/USER_GUIDE.md from the program's own --help, so the guide
# never drifts from the options. The test command checks that the two agree.
#   ./scripts/update-user-guide.sh [PATH-TO-orvalis-gui]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/release/gui/orvalis-gui}
if [ ! -x "$program" ]; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build/release" -j"$(nproc)" --target orvalis-gui
fi

guide=$root/docs/USER_GUIDE.md
help=$(mktemp)
updated=$(mktemp)
trap 'rm -f "$help" "$updated"' EXIT
# --help exits before any window opens: no display is needed. The usage line names the
# command as installed.
(cd "$(dirname "$program")" && ./"$(basename "$program")" --help) > "$help"

awk -v help="$help" '
  /^<!-- options:begin/ { print; print "```text"; while ((getline line < help) > 0) print line; print "```"; skipping = 1; next }
  /^<!-- options:end/   { skipping = 0 }
  !skipping { print }
' "$guide" > "$updated"
grep -q '^<!-- options:end' "$updated" || { echo "no options markers in $guide" >&2; exit 1; }
cat "$updated" > "$guide"
echo "Updated the options block of $guide"
