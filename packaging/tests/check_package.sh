#!/usr/bin/env bash
# The .deb of this build tree, checked the way a user meets it. One step per call, so that
# each is a test of its own:
#   check_package.sh build    BUILD_DIR WORK_DIR    CPack makes the .deb in WORK_DIR and
#                                                   dpkg-deb -x unpacks it into WORK_DIR/root
#   check_package.sh contents WORK_DIR PATH...      dpkg-deb -c lists every PATH (./usr/...)
#   check_package.sh control  WORK_DIR VERSION PACKAGE...
#                                                   dpkg-deb -I: the version, and Depends
#                                                   names every PACKAGE
#   check_package.sh lintian  WORK_DIR              lintian finds no error and no warning
#   check_package.sh programs WORK_DIR VERSION      the unpacked programs run: orvalis-gui
#                                                   --help without a display, and
#                                                   orvalis-relay-sim --version
#   check_package.sh clean    WORK_DIR              removes the .deb and the unpacked root
set -euo pipefail
step=$1
shift

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

the_deb() {
  local found
  found=$(find "$1" -maxdepth 1 -name 'orvalis_*.deb')
  [ -n "$found" ] && [ "$(wc -l <<< "$found")" -eq 1 ] || fail "expected one orvalis_*.deb in $1, found: ${found:-none}"
  echo "$found"
}

case $step in
  build)
    build_dir=$1 work=$2
    rm -rf "$work"
    mkdir -p "$work"
    cpack --config "$build_dir/CPackConfig.cmake" -B "$work"
    dpkg-deb -x "$(the_deb "$work")" "$work/root"
    ;;
  contents)
    work=$1
    shift
    listing=$(dpkg-deb -c "$(the_deb "$work")" | awk '{ print $6 }')
    for path in "$@"; do
      grep -qxF "$path" <<< "$listing" || fail "the package lacks $path; it holds:
$listing"
    done
    echo "all ${#} paths present"
    ;;
  control)
    work=$1 version=$2
    shift 2
    info=$(dpkg-deb -I "$(the_deb "$work")")
    echo "$info"
    grep -qx " Version: $version" <<< "$info" || fail "version is not $version"
    depends=$(sed -n 's/^ Depends: //p' <<< "$info" | tr ',' '\n' | sed 's/^ *//; s/ .*//')
    for package in "$@"; do
      grep -qxF "$package" <<< "$depends" || fail "Depends lacks $package"
    done
    ;;
  lintian)
    lintian --fail-on error,warning "$(the_deb "$1")"
    ;;
  programs)
    work=$1 version=$2
    bin=$work/root/usr/bin
    help=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" "$bin/orvalis-gui" --help) ||
      fail "orvalis-gui --help exited with $?"
    grep -q "Level II market depth viewer" <<< "$help" || fail "unexpected help text: $help"
    grep -q -- "--luld-ws-url" <<< "$help" || fail "help lacks the options: $help"
    sim_version=$("$bin/orvalis-relay-sim" --version) || fail "orvalis-relay-sim --version exited with $?"
    [ "$sim_version" = "orvalis-relay-sim $version" ] ||
      fail "orvalis-relay-sim --version printed '$sim_version'"
    echo "orvalis-gui --help and '$sim_version' from the unpacked package"
    ;;
  clean)
    rm -rf "$1"
    ;;
  *)
    fail "unknown step $step"
    ;;
esac
