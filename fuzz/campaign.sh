#!/usr/bin/env bash
# A fuzzing campaign: every fuzz target at once for SECONDS, each from its seed corpus
# (fuzz/corpus/NAME) and what earlier campaigns added (build/sanitize/fuzz-corpus/NAME), then per
# target the executions, executions per second and coverage (edges reached of the instrumented
# ones, and libFuzzer's finer features). Builds build/sanitize with clang first.
#
#   fuzz/campaign.sh SECONDS [WORKERS]
#
# WORKERS: processes per target (libFuzzer's fork mode), default 1. A finding stops its target;
# the input is left in build/sanitize/fuzz-findings/ and the script ends with status 1. Logs:
# build/sanitize/fuzz-campaign/NAME.log.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: fuzz/campaign.sh SECONDS [WORKERS]" >&2
  exit 2
}
[[ $# -ge 1 && $# -le 2 && $1 =~ ^[1-9][0-9]*$ ]] || usage
seconds=$1
workers=${2:-1}
[[ $workers =~ ^[1-9][0-9]*$ ]] || usage

build=build/sanitize
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DTOLVEK_SANITIZE=ON -DTOLVEK_FUZZ=ON \
  >/dev/null
targets=()
for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

logs=$build/fuzz-campaign
findings=$build/fuzz-findings
mkdir -p "$logs" "$findings"
fork=()
[[ $workers -gt 1 ]] && fork=(-fork="$workers")

echo "fuzzing ${#targets[@]} targets for $seconds s, $workers process(es) each"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/fuzz-corpus/$t"
  "$build/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 "${fork[@]}" -artifact_prefix="$findings/$t-" \
    "$build/fuzz-corpus/$t" "fuzz/corpus/$t" >"$logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
results=()
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then results+=(ok); else results+=("FINDING (see $logs/${targets[$i]}.log)"); failed=1; fi
done

# Coverage the same way in both modes: one pass over the corpus the campaign ends with.
for t in "${targets[@]}"; do
  "$build/fuzz_$t" -runs=0 -timeout=20 -rss_limit_mb=2048 "$build/fuzz-corpus/$t" \
    "fuzz/corpus/$t" >"$logs/$t.coverage.log" 2>&1 &
done
wait

printf '%-14s %12s %9s %17s %9s %8s  %s\n' target executions exec/s "coverage (edges)" features corpus result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=$logs/$t.log
  counters=$(sed -n 's/.*(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -1)
  inited=$(grep -E 'INITED' "$logs/$t.coverage.log" | tail -1 || true)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$inited")
  ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$inited")
  corp=$(sed -n 's/.*corp: \([0-9]*\).*/\1/p' <<<"$inited")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [[ -z $runs ]]; then  # fork mode: the last status line counts the runs of every job
    runs=$(grep -E '^#[0-9]+: ' "$log" | tail -1 | sed -n 's/^#\([0-9]*\).*/\1/p')
    rate=$((${runs:-0} / seconds))
  fi
  printf '%-14s %12s %9s %17s %9s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" \
    "${cov:-?} of ${counters:-?}" "${ft:-?}" "${corp:-?}" "${results[$i]}"
done
exit $failed
