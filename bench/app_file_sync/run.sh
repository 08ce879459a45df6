#!/usr/bin/env bash
# Builds the benchmark and runs, side by side: the unchanged sync against reading both trees and
# against the bare block-by-block comparison of the two trees, and the sync of a changed tree
# (every file differs) against cp -r of the same tree. Then the peak memory of each alone under
# /usr/bin/time -v: the two syncs and cp -r.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBELVORIN_BENCH=ON -DBELVORIN_GTK=OFF \
  -DBELVORIN_TESTS=OFF >/dev/null
cmake --build "$build" --target app_file_sync_bench >/dev/null
bench="$build/bench/app_file_sync/app_file_sync_bench"
root="${BELVORIN_BENCH_DIR:-${TMPDIR:-/tmp}}/app-file-sync-bench"
export BELVORIN_BENCH_KEEP=1
trap 'rm -rf "$root"' EXIT

"$bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true
echo
echo "Peak memory of each alone (the trees are created in blocks of 1 MiB):"
for filter in sync_unchanged sync_changed; do
  /usr/bin/time -v "$bench" --benchmark_filter="$filter" 2>&1 |
    grep -E "Maximum resident set size|^$filter "
done
echo "cp -r:"
/usr/bin/time -v cp -r "$root/app-b/." "$root/ws-cp" 2>&1 | grep -E "Maximum resident set size"
