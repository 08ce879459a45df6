#!/usr/bin/env bash
# Builds the benchmark and runs the unchanged sync against reading both trees, side by side,
# then the sync alone under /usr/bin/time -v for its peak memory.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBELVORIN_BENCH=ON -DBELVORIN_GTK=OFF \
  -DBELVORIN_TESTS=OFF >/dev/null
cmake --build "$build" --target app_file_sync_bench >/dev/null
bench="$build/bench/app_file_sync/app_file_sync_bench"

"$bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true
echo
echo "Peak memory of the sync alone (the trees are created in blocks of 1 MiB):"
/usr/bin/time -v "$bench" --benchmark_filter=sync_unchanged 2>&1 |
  grep -E "Maximum resident set size|sync_unchanged "
