#!/bin/bash
# Times 1,000 small POSTs to the loopback HTTP server through the network
# service (kv_network_service_bench) against the curl command line doing the
# same requests, one at a time and 5 at a time (`curl --parallel
# --parallel-max 5`), in one run, with requests per second and peak memory.
#
# Each tool runs RUNS times per mode as a whole command (start to exit);
# the median wall time gives requests per second, /usr/bin/time -v the
# largest peak resident set. Every request carries the same 256 random
# bytes to "/bench?i=<n>"; the server (testing's loopback_http_server
# program, one answer at a time, one request per connection) answers 200
# with an empty body, and the script checks that it saw every POST.
#
#   bench/network_service_bench.sh [BUILD_DIR] [COUNT] [RUNS]
#
# Needs: curl, time, bc.
set -euo pipefail

BUILD_DIR=${1:-"$(dirname "$0")/../build/release"}
COUNT=${2:-1000}
RUNS=${3:-5}
DRIVER=$(realpath "$BUILD_DIR/bench/kv_network_service_bench")
SERVER=$(realpath "$BUILD_DIR/testing/loopback_http_server")

for tool in curl bc /usr/bin/time "$DRIVER" "$SERVER"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/kv_network_service_bench.XXXXXX)
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

"$SERVER" >"$WORK/server.log" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$WORK/server.log" && break
  sleep 0.05
done
BASE=$(sed -n 's/^listening on //p' "$WORK/server.log")
[[ -n "$BASE" ]] || { echo "the loopback server did not start" >&2; exit 1; }
URL="$BASE/bench"

head -c 256 /dev/urandom >"$WORK/body"
for ((i = 0; i < COUNT; i++)); do
  printf 'url = "%s?i=%d"\noutput = "/dev/null"\n' "$URL" "$i"
done >"$WORK/curl.cfg"

posts_seen() { grep -c '^POST /bench?i=' "$WORK/server.log" || true; }

# run NAME COMMAND...: RUNS timed runs; prints one result line.
run() {
  local name=$1
  shift
  local times=() peak=0
  for ((r = 0; r < RUNS; r++)); do
    local before after start end rss
    before=$(posts_seen)
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$WORK/rss" "$@" >"$WORK/out" 2>&1 || {
      echo "$name failed:" >&2
      cat "$WORK/out" >&2
      exit 1
    }
    end=$(date +%s%N)
    after=$(posts_seen)
    if ((after - before != COUNT)); then
      echo "$name: the server saw $((after - before)) POSTs, not $COUNT" >&2
      exit 1
    fi
    times+=($(((end - start) / 1000)))
    rss=$(tail -1 "$WORK/rss")
    ((rss > peak)) && peak=$rss
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p")
  printf '%-28s %8.0f requests/s  %6d KiB peak  (median %.3f s of %d runs)\n' \
    "$name" "$(echo "$COUNT * 1000000 / $median" | bc -l)" "$peak" \
    "$(echo "$median / 1000000" | bc -l)" "$RUNS"
  echo "$name $median $peak" >>"$WORK/results"
}

echo "$COUNT POSTs of 256 bytes to $URL; curl $(curl --version | head -1 | cut -d' ' -f2)"
run "sequential/ours" "$DRIVER" "$URL" "$COUNT" 1 "$WORK/body"
run "sequential/curl" curl -sS --fail --data-binary @"$WORK/body" -K "$WORK/curl.cfg"
run "parallel-5/ours" "$DRIVER" "$URL" "$COUNT" 5 "$WORK/body"
run "parallel-5/curl" curl -sS --fail --parallel --parallel-max 5 \
  --data-binary @"$WORK/body" -K "$WORK/curl.cfg"

# Ratios: curl's time over ours (above 1: ours is faster), curl's peak over ours.
while read -r mode; do
  read -r _ ours_time ours_peak < <(grep "^$mode/ours " "$WORK/results")
  read -r _ curl_time curl_peak < <(grep "^$mode/curl " "$WORK/results")
  printf '%-16s time ratio curl/ours %.2f, peak memory ratio curl/ours %.2f\n' "$mode" \
    "$(echo "$curl_time / $ours_time" | bc -l)" "$(echo "$curl_peak / $ours_peak" | bc -l)"
done < <(printf 'sequential\nparallel-5\n')
