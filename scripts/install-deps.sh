#!/usr/bin/env bash
# Installs, with apt-get, every Debian package Orvalis needs to build, run and test.
# Only what is missing is installed, so a run on a ready machine costs a second or two.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache
  # libraries
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev ca-certificates
  libcli11-dev libspdlog-dev libfmt-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # the alert sound, played through the desktop's sound theme
  libcanberra-gtk3-dev
  # runtime: a font with the page's symbols that DejaVu lacks (the eye of the key toggle)
  fonts-symbola
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth webkit2gtk-driver openssl curl
  # a private session bus for the tests
  dbus-daemon
  # fuzzing (scripts/fuzz.sh): Clang and its libFuzzer and sanitizer runtimes
  clang-14 libclang-rt-14-dev
  # packaging: manual pages, the .deb and its checks
  help2man dpkg-dev desktop-file-utils appstream lintian
  # profiling the program under bench_load: CPU samples (perf), the web process's
  # repaints as it sends them (strace)
  linux-perf strace
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
