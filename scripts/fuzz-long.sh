#!/usr/bin/env bash
# Runs the libFuzzer targets for as long as asked and prints each target's
# figures: runs, executions per second, coverage, corpus and findings.
#
#   bash scripts/fuzz-long.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 600); TARGET names such as PageFuzz (default:
# every target of the build). JOBS=n runs n targets at once (default 1; the
# machine is shared, keep it at 4 or less). Builds build-fuzz (clang,
# -DSVD_FUZZ=ON) first. Everything a run makes stays in
# build-fuzz/fuzz-long/<Target>/: the working corpus (kept, so a later run
# goes on from it), the findings (artifacts/), the log and the target's own
# temporary folders; the seeds and regressions of the checkout are only read.
# A finding stops its target (fix it, then add the input to
# tests/fuzz/regressions/<kind>/); the script then exits with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
jobs=${JOBS:-1}
build=build-fuzz
source scripts/packages.sh
svd_install cmake make g++ pkg-config libgtest-dev libgmock-dev libpng-dev clang libclang-rt-14-dev

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DSVD_FUZZ=ON -DSVD_BENCH=OFF >/dev/null
list="$build/fuzz/targets.txt"
declare -A maxlen corpus
all=()
while read -r name len dirs; do
  all+=("$name")
  maxlen[$name]=$len
  corpus[$name]=$dirs
done <"$list"
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")
for t in "${targets[@]}"; do
  [[ -n ${maxlen[$t]:-} ]] || { echo "no fuzz target $t (targets: ${all[*]})" >&2; exit 2; }
done
cmake --build "$build" -j4 --target "${targets[@]}"

out=$PWD/$build/fuzz-long
run_one() {  # target
  local t=$1 dir=$out/$1
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
  # shellcheck disable=SC2086 # the seed folders are one word each
  TMPDIR=$dir/tmp "$PWD/$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="${maxlen[$t]}" -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
    "$dir/corpus" ${corpus[$t]} >"$dir/log.txt" 2>&1 || true
  rm -rf "$dir/tmp"
}

echo "fuzzing ${targets[*]} for $seconds s each, $jobs at a time; logs in $out/<target>/log.txt"
running=0
for t in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
wait

found=0
printf '\n%-12s %10s %8s %7s %7s %7s  %s\n' target runs exec/s cov ft corpus findings
for t in "${targets[@]}"; do
  log=$out/$t/log.txt
  stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  runs=$(stat number_of_executed_units)
  [[ -n $runs ]] || runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' <<<"$last")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  units=$(find "$out/$t/corpus" -type f | wc -l)
  findings=$(find "$out/$t/artifacts" -type f | wc -l)
  what=""
  if ((findings)); then
    found=1
    what=$(grep -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|fuzz check failed' "$log" |
      sed 's/^[=0-9]*//' | cut -c1-60 || true)
    what=" ($what)"
  fi
  printf '%-12s %10s %8s %7s %7s %7s  %s\n' "$t" "${runs:-?}" \
    "$(stat average_exec_per_sec)" "${cov:-?}" "${ft:-?}" "$units" "$findings$what"
done
exit $found
