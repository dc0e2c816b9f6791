#!/usr/bin/env bash
# Fuzzes every reader of outside input with libFuzzer, one target after another, for
# SECONDS each (default 600), and grows the corpora kept in tests/fuzz/<target>/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# The targets are built with Clang in build/fuzz (AddressSanitizer + UndefinedBehaviorSanitizer).
# Each runs over a scratch copy of its corpus; the new inputs that reach new code are then
# merged back (-merge=1), so the committed corpus grows only by what adds coverage. A crash,
# leak or hang leaves its input in build/fuzz/artifacts/<target>/ and makes the script fail
# once every target has run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(relay_message luld_message settings_file page_call frame_stream relay_sim_script)
fi

"$root/scripts/install-deps.sh"

build=$root/build/fuzz
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g" -DORVALIS_FUZZ=ON -DORVALIS_BUILD_GUI=OFF -DORVALIS_BUILD_BENCH=OFF \
  -DORVALIS_TEST_GROUPS="" >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

# What every run shares. The dictionary helps the JSON readers; the frame reader takes
# longer inputs, a few frames of some size.
common=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -max_total_time="$seconds")
options_for() {
  case $1 in
    frame_stream) echo "-max_len=16384" ;;
    *) echo "-dict=$root/tests/fuzz/json.dict -max_len=4096" ;;
  esac
}

summary=()
failed=0
for target in "${targets[@]}"; do
  corpus=$root/tests/fuzz/$target
  scratch=$build/corpus/$target
  artifacts=$build/artifacts/$target
  log=$build/logs/$target.log
  rm -rf "$scratch"
  mkdir -p "$scratch" "$artifacts" "$(dirname "$log")"
  cp "$corpus"/* "$scratch"/
  echo "== $target: ${seconds} s"
  status=0
  # shellcheck disable=SC2046
  "$build/tests/fuzz/fuzz_$target" "${common[@]}" $(options_for "$target") \
    -artifact_prefix="$artifacts/" "$scratch" >"$log" 2>&1 || status=$?
  final_stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  runs=$(final_stat number_of_executed_units)
  rate=$(final_stat average_exec_per_sec)
  before=$(find "$corpus" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    # shellcheck disable=SC2046
    "$build/tests/fuzz/fuzz_$target" -merge=1 $(options_for "$target") "$corpus" "$scratch" \
      >>"$log" 2>&1
    result=ok
  else
    failed=1
    result="FAILED (exit $status): $(grep -m1 -E 'ERROR: |fuzz check failed|Test unit written' "$log" || true)"
  fi
  after=$(find "$corpus" -type f | wc -l)
  line=$(printf '%-17s %12s runs %8s exec/s  corpus %4s -> %4s  %s' \
    "$target" "${runs:-?}" "${rate:-?}" "$before" "$after" "$result")
  echo "$line"
  summary+=("$line")
done

echo
echo "Fuzzing summary (${seconds} s per target; logs and artifacts in build/fuzz):"
printf '%s\n' "${summary[@]}"
exit "$failed"
