#!/usr/bin/env bash
# Runs each fuzz target for a bounded time and prints its executions.
#   fuzz/run.sh BUILD_DIR SECONDS TARGET...
# Each target starts from its committed seeds (fuzz/corpus/NAME, read only);
# what it finds goes to BUILD_DIR/corpus/NAME, crashing inputs to
# BUILD_DIR/artifacts/NAME-*.  Exits non-zero when any target fails.
set -uo pipefail
build=$1
seconds=$2
shift 2
src="$(cd "$(dirname "$0")" && pwd)"

declare -A runs
failed=()
for name in "$@"; do
  bin="$build/fuzz/${name}_fuzz"
  work="$build/corpus/$name"
  mkdir -p "$work" "$build/artifacts"
  log="$build/$name.log"
  echo "== $name: ${seconds}s"
  "$bin" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$name-" "$work" "$src/corpus/$name" >"$log" 2>&1
  rc=$?
  runs[$name]=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$rc" -ne 0 ]; then
    failed+=("$name")
    tail -40 "$log"
  fi
done

echo
printf '%-14s %14s\n' target executions
for name in "$@"; do
  printf '%-14s %14s\n' "$name" "${runs[$name]:-?}"
done
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]} (inputs in $build/artifacts)"
  exit 1
fi
