#!/bin/bash
# Loads and saves the cache index file of 100,000 records with the index
# storage, libcbor and Python's cbor2 in one run, on the same file: the
# cache_index_* cases of kv_benchmarks (ours and libcbor, RUNS repetitions
# each) save the file, check it and copy it here; index_cbor2_bench.py then
# checks that cbor2 reads every record of that file and writes it back byte
# for byte, times cbor2 RUNS times and prints every median with its ratio to
# ours.
#
#   bench/index_storage_bench.sh [BUILD_DIR] [RUNS]
#
# Needs: Debian's python3 with python3-cbor2, a release build with
# -DKV_BUILD_BENCH=ON.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=${1:-"$HERE/../build/release"}
RUNS=${2:-11}
BENCH=$(realpath "$BUILD_DIR/bench/kv_benchmarks")
PYTHON=/usr/bin/python3

WORK=$(mktemp -d /tmp/kv_index_storage_bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

KV_INDEX_BENCH_COPY=$WORK/cache_index_v2 "$BENCH" --benchmark_filter='^cache_index_' \
  --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true \
  --benchmark_out="$WORK/ours.json" --benchmark_out_format=json
[[ -s "$WORK/cache_index_v2" ]] || { echo "the benchmark left no index file" >&2; exit 1; }
echo
"$PYTHON" "$HERE/index_cbor2_bench.py" --runs "$RUNS" --records 100000 --ours "$WORK/ours.json" \
  "$WORK/cache_index_v2"
