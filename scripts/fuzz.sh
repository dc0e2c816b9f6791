#!/usr/bin/env bash
# Fuzzes every reader of outside input with libFuzzer, one target after another, for
# SECONDS each (default 600), and grows the corpora kept in tests/fuzz/<target>/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# The targets are built with Clang in build/fuzz (AddressSanitizer + UndefinedBehaviorSanitizer).
# Each runs over a scratch copy of its corpus; then the corpus is rebuilt as the smallest set
# of inputs (-merge=1) that covers what the old corpus and the run's new inputs cover, so it
# stays small. The named inputs (seed-*, regression-*) always stay. A crash, leak or hang
# leaves its input in build/fuzz/artifacts/<target>/ and makes the script fail once every
# target has run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS] [TARGET...]  (SECONDS a whole number from 1; libFuzzer reads 0 as no limit)" >&2
  exit 2
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(relay_message luld_message settings_file page_call frame_stream relay_sim_script recording_file)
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

# Rebuilds tests/fuzz/<target>/: the named inputs, plus the smallest set reaching every edge
# the corpus and the scratch folder reach (edges alone, not how often each runs: that keeps
# it to a few hundred files), named by content as libFuzzer names them.
merge_back() {
  local target=$1 scratch=$2
  local corpus=$root/tests/fuzz/$target merged=$build/merged/$1
  rm -rf "$merged"
  mkdir -p "$merged"
  # shellcheck disable=SC2046
  "$build/tests/fuzz/fuzz_$target" -merge=1 -use_counters=0 $(options_for "$target") "$merged" "$corpus" "$scratch"
  find "$corpus" -type f ! -name 'seed-*' ! -name 'regression-*' -delete
  local named
  named=$(find "$corpus" -type f -exec sha1sum {} + | cut -d' ' -f1)
  for file in "$merged"/*; do
    grep -qx "$(sha1sum "$file" | cut -d' ' -f1)" <<<"$named" || cp "$file" "$corpus/"
  done
}

summary=()
failed=0
for target in "${targets[@]}"; do
  corpus=$root/tests/fuzz/$target
  scratch=$build/corpus/$target
  artifacts=$build/artifacts/$target
  log=$build/logs/$target.log
  rm -rf "$scratch" "$artifacts"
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
    merge_back "$target" "$scratch" >>"$log" 2>&1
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
