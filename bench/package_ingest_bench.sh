#!/bin/bash
# Ingests one resource package of 2,000 resources (about 20 MB raw) with the
# container parser and with `brotli -d` plus Python's cbor2, in one run, on
# the same package: package_bench_make.py makes the package and its resource
# list once; the package_ingest/ours case of kv_benchmarks (RUNS
# repetitions) parses it into a private cache, checked against the list;
# package_ingest_cbor2_bench.py then checks that the peer writes the same
# resources, times it RUNS times writing plain files and RUNS times with the
# file steps of ours (write beside, rename), and prints every median
# in MB/s (raw bytes) and resources/s with its ratio to ours.
#
#   bench/package_ingest_bench.sh [BUILD_DIR] [RUNS]
#
# Needs: Debian's python3 with python3-cbor2, the brotli tool, a release
# build with -DKV_BUILD_BENCH=ON.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=${1:-"$HERE/../build/release"}
RUNS=${2:-11}
BENCH=$(realpath "$BUILD_DIR/bench/kv_benchmarks")
PYTHON=/usr/bin/python3

WORK=$(mktemp -d /tmp/kv_package_ingest_bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

"$PYTHON" "$HERE/package_bench_make.py" --resources 2000 --raw-bytes 20000000 --name ingest \
  "$WORK"
KV_PACKAGE_INGEST_DIR=$WORK TMPDIR=$WORK "$BENCH" --benchmark_filter='^package_ingest/' \
  --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true \
  --benchmark_out="$WORK/ours.json" --benchmark_out_format=json
echo
"$PYTHON" "$HERE/package_ingest_cbor2_bench.py" --runs "$RUNS" --ours "$WORK/ours.json" "$WORK"
