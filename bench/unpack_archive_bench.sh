#!/bin/bash
# Times installer::UnpackArchive (kv_unpack_bench) against `7zz x` and
# `bsdtar -xf` on the same archives, in one run, with peak memory.
#
# The input is made at run time and never checked in: about 150 MB of the
# machine's own ELF executables and shared libraries, packed three ways:
#   updater.7z  store-only (7zz -mx=0) of the files;
#   outer.7z    LZMA + BCJ2 holding updater.7z (the shape of a setup resource);
#   direct.7z   LZMA + BCJ2 of the files themselves.
# Each unpack is timed from start to exit (the last file closed) by hyperfine;
# the output folder is emptied before every run. Peak memory comes from
# /usr/bin/time -v. `kv_unpack_bench --decode-only` is our reader decoding every
# entry with nothing written: the decoder's own share; `7zz t` (testing the
# archive, nothing written either) is the peer's. Where eatmydata is
# installed, "ours-nofsync" is our unpack with fsync made a no-op: the share
# of flushing each finished file to disk, which the peers do not do.
# "copy-sync" copies what the archive unpacks to (already in the page cache)
# to the output folder and flushes it to disk once: about the least any
# unpack that leaves the same files durable can take on this disk.
# "baseline" is each tool's peak memory on an archive of one tiny file: what
# the process costs before it unpacks anything (mostly its shared libraries).
#
#   bench/unpack_archive_bench.sh [BUILD_DIR] [RUNS]
#
# Needs: 7zz (7zip), bsdtar (libarchive-tools), hyperfine, time; eatmydata
# is optional.
set -euo pipefail

BUILD_DIR=${1:-"$(dirname "$0")/../build/release"}
RUNS=${2:-7}
DRIVER=$(realpath "$BUILD_DIR/bench/kv_unpack_bench")
TARGET_BYTES=${KV_BENCH_BYTES:-150000000}

for tool in 7zz bsdtar hyperfine /usr/bin/time "$DRIVER"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/kv_unpack_bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/files" "$WORK/out"

# Real ELF files (not links), 16 KiB to 32 MiB each, until the target size.
total=0
while IFS= read -r -d '' f; do
  [[ $(head -c4 "$f" | od -An -c | tr -d ' ') == '177ELF' ]] || continue
  size=$(stat -c %s "$f")
  dest="$WORK/files${f}"
  mkdir -p "$(dirname "$dest")"
  cp "$f" "$dest"
  total=$((total + size))
  ((total < TARGET_BYTES)) || break
done < <(find /usr/bin /usr/lib -type f -size +16k -size -32M -print0 | sort -z)
count=$(find "$WORK/files" -type f | wc -l)
echo "input: $count ELF files, $total bytes"

BCJ2=(-m0=BCJ2 -m1=LZMA:d25 -m2=LZMA:d19 -m3=LZMA:d19 -mb0s0:1 -mb0s1:2 -mb0s2:3)
(cd "$WORK/files" && 7zz a -bd -mx=0 "$WORK/updater.7z" . >/dev/null)
(cd "$WORK" && 7zz a -bd "${BCJ2[@]}" "$WORK/outer.7z" updater.7z >/dev/null)
(cd "$WORK/files" && 7zz a -bd "${BCJ2[@]}" "$WORK/direct.7z" . >/dev/null)
for a in updater outer direct; do
  methods=$(7zz l -slt "$WORK/$a.7z" | sed -n 's/^Method = //p' | grep . | sort | uniq -c | sed 's/^ *//' | paste -sd ';')
  echo "$a.7z: $(stat -c %s "$WORK/$a.7z") bytes, methods: $methods"
done

OUT="$WORK/out"
mkdir -p "$WORK/tiny" && echo tiny >"$WORK/tiny/a.txt"
(cd "$WORK/tiny" && 7zz a -bd -mx=0 "$WORK/tiny.7z" a.txt >/dev/null)
echo
echo "baseline peak memory (max RSS, an archive of one tiny file):"
for cmd in "$DRIVER $WORK/tiny.7z $OUT" "7zz x -bd -bso0 -o$OUT -y $WORK/tiny.7z"; do
  rm -rf "$OUT" && mkdir -p "$OUT"
  rss=$(/usr/bin/time -v $cmd 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
  printf '  %-16s %7d KiB\n' "$(basename "${cmd%% *}")" "$rss"
done

for a in outer direct updater; do
  ARC="$WORK/$a.7z"
  echo
  echo "=== $a.7z ==="
  # outer.7z unpacks to updater.7z; the others to the files themselves.
  if [[ $a == outer ]]; then
    copy_sync="bash -c 'mkdir -p $OUT && exec dd if=$WORK/updater.7z of=$OUT/updater.7z bs=1M conv=fsync status=none'"
  else
    copy_sync="bash -c 'cp -r $WORK/files $OUT && exec sync -f $OUT'"
  fi
  nofsync=()
  if command -v eatmydata >/dev/null; then
    nofsync=(-n ours-nofsync "eatmydata $DRIVER $ARC $OUT")
  fi
  hyperfine --style basic -N --warmup 1 --runs "$RUNS" \
    --prepare "rm -rf $OUT" \
    --export-json "$WORK/$a.json" \
    -n ours "$DRIVER $ARC $OUT" \
    -n 7zz "7zz x -bd -bso0 -o$OUT -y $ARC" \
    -n bsdtar "bash -c 'mkdir -p $OUT && exec bsdtar -xf $ARC -C $OUT'" \
    -n decode-only "$DRIVER --decode-only $ARC" \
    -n 7zz-test "7zz t -bd -bso0 $ARC" \
    -n copy-sync "$copy_sync" \
    "${nofsync[@]}" >/dev/null
  python3 - "$WORK/$a.json" <<'PY'
import json, statistics, sys
res = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours = statistics.median(res["ours"]["times"])
print(f'{"tool":12} {"median s":>9} {"user s":>7} {"sys s":>6} {"vs ours":>8}')
for name, r in res.items():
    m = statistics.median(r["times"])
    print(f'{name:12} {m:9.3f} {r["user"]:7.3f} {r["system"]:6.3f} {m / ours:8.2f}')
PY
  echo "peak memory (max RSS, one run each):"
  for cmd in "$DRIVER $ARC $OUT" "7zz x -bd -bso0 -o$OUT -y $ARC" \
             "bsdtar -xf $ARC -C $OUT" "$DRIVER --decode-only $ARC" \
             "7zz t -bd -bso0 $ARC"; do
    rm -rf "$OUT" && mkdir -p "$OUT"
    rss=$(/usr/bin/time -v $cmd 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
    printf '  %-16s %7d KiB  %s\n' "$(basename "${cmd%% *}")" "$rss" "${cmd#* }" | sed "s|$WORK/||g"
  done
done
