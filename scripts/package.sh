#!/usr/bin/env bash
# Builds the Debian package of Orvalis with CPack and checks it with lintian:
#   ./scripts/package.sh [OUTPUT_FOLDER]     (default: the current folder)
# then install it with `apt install ./orvalis_*.deb`.
# The package has its own build tree, build/package, compiled with Debian's hardening flags
# (dpkg-buildflags); the runtime dependencies come from dpkg-shlibdeps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(cd "${1:-.}" && pwd)
tree="$root/build/package"

"$root/scripts/install-deps.sh"

# Every hardening feature; no debug information (the package ships stripped programs) and
# the project's own optimisation level for Release.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
cxxflags="$(cd "$root" && dpkg-buildflags --get CPPFLAGS) $(cd "$root" && dpkg-buildflags --get CXXFLAGS)"
ldflags=$(cd "$root" && dpkg-buildflags --get LDFLAGS)

cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DORVALIS_TEST_GROUPS="" -DORVALIS_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$tree" -j"$(nproc)" --target orvalis-gui orvalis-relay-sim orvalis-manpages

rm -rf "$tree/deb"
cpack --config "$tree/CPackConfig.cmake" -B "$tree/deb"
deb=$(find "$tree/deb" -maxdepth 1 -name 'orvalis_*.deb')

echo "lintian:"
lintian --fail-on error --display-info "$deb"
cp "$deb" "$out/"
echo "Built $out/$(basename "$deb")"
