#!/bin/bash
# Downloads 50 resource packages (40 resources, about 400 KB raw each;
# brotli-compressed web bundles made by package_bench_make.py) from the
# loopback package server, through the resource downloader over the real
# network service (kv_package_download_bench fetch) and with `curl --parallel
# --parallel-max 5`, each timed as a whole command (start to exit), in one
# run, turn about, every run against a fresh server over the same files.
#
# What each case does:
#   package_download/curl         the 50 URLs, five at a time, each written
#                                 to a file (no fsync)
#   package_download/ours_files   download only, the like-for-like case: the
#                                 same URLs fetched as single web resources,
#                                 five at a time, each held whole and saved as
#                                 one cached file (its body and header file,
#                                 each written beside its place and
#                                 renamed over it) with the cache
#                                 index
#   package_download/ours_parse   what the bundle registry does with a
#                                 package: each download streamed into the
#                                 container parser as it arrives and parsed
#                                 into the cache (the brotli item decoded, 40
#                                 resources stored as body and header file
#                                 each): more work than curl does, so its
#                                 ratio bounds the cost of the whole path
#                                 rather than compares like with like (the
#                                 parse alone is compared with a peer by
#                                 package_ingest_bench.sh)
# Every run is checked: the server saw exactly one request per package;
# curl's files are the packages byte for byte;
# after each fetch of ours, a new process checks that the cache serves every
# package (ours_files) or every listed resource with its SHA-256
# (ours_parse). The medians give packages/s and MB/s (package bytes), with
# the largest peak resident set (/usr/bin/time), the most requests the
# server answered at once over the runs, and the time ratios. The server
# counts a request from its headers read until its thread is back from the
# last write, so a request the client has already finished can overlap the
# next one there for a moment: a count of 6 can come from that alone.
#
#   bench/package_download_bench.sh [BUILD_DIR] [RUNS]
#
# Needs: curl, time, Debian's python3 with python3-cbor2, the brotli tool, a
# release build with -DKV_BUILD_BENCH=ON.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=${1:-"$HERE/../build/release"}
RUNS=${2:-7}
DRIVER=$(realpath "$BUILD_DIR/bench/kv_package_download_bench")
PYTHON=/usr/bin/python3
PACKAGES=50
CASES=(ours_parse ours_files curl)

for tool in curl /usr/bin/time brotli "$PYTHON" "$DRIVER"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/kv_package_download_bench.XXXXXX)
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

"$PYTHON" "$HERE/package_bench_make.py" --packages "$PACKAGES" --resources 40 \
  --raw-bytes 400000 --name download "$WORK/packages" >"$WORK/make.log"
BYTES=$(cat "$WORK/packages"/*.drav | wc -c)

# Starts a fresh server; sets BASE and writes the URL list and curl's
# configuration for it.
start_server() {
  "$DRIVER" serve "$WORK/packages" >"$WORK/server.log" 2>&1 &
  server_pid=$!
  BASE=
  for _ in $(seq 200); do
    BASE=$(sed -n 's/^listening on //p' "$WORK/server.log")
    [[ -n "$BASE" ]] && break
    sleep 0.05
  done
  [[ -n "$BASE" ]] || { echo "the package server did not start" >&2; exit 1; }
  : >"$WORK/urls.txt"
  : >"$WORK/curl.cfg"
  local file name
  for file in "$WORK/packages"/*.drav; do
    name=$(basename "$file")
    echo "$BASE/packages/$name" >>"$WORK/urls.txt"
    printf 'url = "%s/packages/%s"\noutput = "%s/curl/%s"\n' "$BASE" "$name" "$WORK" "$name" \
      >>"$WORK/curl.cfg"
  done
}

# Stops the server; checks that it answered one request per package and
# sets SERVER_CONCURRENT to the most it answered at once.
stop_server() {
  local name=$1
  kill -TERM "$server_pid"
  wait "$server_pid"
  server_pid=
  local requests concurrent
  read -r _ requests _ concurrent < <(grep '^requests ' "$WORK/server.log")
  if ((requests != PACKAGES)); then
    echo "$name: the server answered $requests requests, not $PACKAGES" >&2
    exit 1
  fi
  SERVER_CONCURRENT=$concurrent
}

# run NAME: one timed run of the case; appends "NAME MICROSECONDS PEAK_KIB
# MOST_AT_ONCE" to the results.
run() {
  local name=$1 command
  rm -rf "$WORK/root" "$WORK/curl"
  mkdir -p "$WORK/root" "$WORK/curl"
  start_server
  case $name in
    ours_parse) command=("$DRIVER" fetch "$WORK/root" packages "$WORK/urls.txt") ;;
    ours_files) command=("$DRIVER" fetch "$WORK/root" files "$WORK/urls.txt") ;;
    curl) command=(curl -sS --fail --parallel --parallel-max 5 -K "$WORK/curl.cfg") ;;
  esac
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$WORK/rss" "${command[@]}" >"$WORK/out" 2>&1 || {
    echo "$name failed:" >&2
    cat "$WORK/out" >&2
    exit 1
  }
  end=$(date +%s%N)
  stop_server "$name"
  case $name in
    ours_parse) "$DRIVER" check "$WORK/root" packages "$WORK/packages" "$WORK/urls.txt" >"$WORK/check" ;;
    ours_files) "$DRIVER" check "$WORK/root" files "$WORK/packages" "$WORK/urls.txt" >"$WORK/check" ;;
    curl)
      local file
      for file in "$WORK/packages"/*.drav; do
        cmp -s "$file" "$WORK/curl/$(basename "$file")" || {
          echo "curl: $(basename "$file") differs from the package" >&2
          exit 1
        }
      done
      echo "$PACKAGES of $PACKAGES packages as served" >"$WORK/check"
      ;;
  esac
  echo "$name $(((end - start) / 1000)) $(tail -1 "$WORK/rss") $SERVER_CONCURRENT" >>"$WORK/results"
  [[ -s "$WORK/checks.$name" ]] || cp "$WORK/check" "$WORK/checks.$name"
}

echo "$PACKAGES packages, $BYTES bytes in all; $(curl --version | head -1 | cut -d' ' -f1-2)"
for ((r = 0; r < RUNS; r++)); do
  for name in "${CASES[@]}"; do
    run "$name"
  done
done

printf '\nMedians of %d runs each (whole commands, turn about)\n' "$RUNS"
for name in "${CASES[@]}"; do
  # The runs of the case, fastest first.
  awk -v name="$name" '$1 == name' "$WORK/results" | sort -k2,2n | awk -v name="$name" \
    -v packages="$PACKAGES" -v bytes="$BYTES" -v check="$(cat "$WORK/checks.$name")" '
    { t[NR] = $2; if ($3 > peak) peak = $3; if ($4 > most) most = $4 }
    END {
      median = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      printf "  package_download/%-11s %8.1f ms %6.1f packages/s %6.1f MB/s %6d KiB peak," \
             " at most %d at once (min %.1f, max %.1f ms; %s)\n", name, median / 1000,
             packages * 1e6 / median, bytes / median, peak, most, t[1] / 1000, t[NR] / 1000, check
      print name, median >> "'"$WORK/medians"'"
    }'
done
curl_median=$(awk '$1 == "curl" { print $2 }' "$WORK/medians")
printf '\ncurl time / our time (above 1: ours is faster)\n'
for name in ours_files ours_parse; do
  awk -v name="$name" -v peer="$curl_median" '$1 == name {
    printf "  %-12s %.2f\n", name, peer / $2 }' "$WORK/medians"
done
