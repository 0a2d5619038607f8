#!/bin/bash
# Makes a real archive pair and three patches of it, for timing the
# deflate-aware patch's apply (`patch_check skel`) as a whole command against
# `xdelta3 -d` and `zstd -d --patch-from` applying their own patches of the
# same pair.
#
# The pair: a zip (the `zip` tool, level 6) of the machine's Python standard
# library (sources, compiled modules and extension libraries), and the same
# tree one "release" later: about one source in forty edited, one package
# removed, one added. Both are tens of MB.
#
#   bench/skel_patch_pair.sh BUILD_DIR WORK_DIR
#
# Leaves in WORK_DIR: old.zip new.zip skel.patch xdelta.patch zstd.patch, and
# prints the three apply commands. BUILD_DIR is a release build with
# KV_BUILD_BENCH=ON (kv_skel_patch_make) and tools/patch_check.
set -euo pipefail

BUILD_DIR=$(realpath "$1")
WORK=$(realpath -m "$2")
SOURCE=${KV_PAIR_SOURCE:-/usr/lib/python3.11}
MAKE="$BUILD_DIR/bench/kv_skel_patch_make"
CHECK="$BUILD_DIR/tools/patch_check/patch_check"
for tool in zip xdelta3 zstd "$MAKE" "$CHECK"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

rm -rf "$WORK" && mkdir -p "$WORK/old" "$WORK/new"
(cd "$SOURCE" && find . -type f -print0 | sort -z | xargs -0 cp --parents -t "$WORK/old")
cp -a "$WORK/old/." "$WORK/new/"

# One release later: edits spread through the tree, a package gone, one new.
i=0
while IFS= read -r -d '' f; do
  if ((i % 40 == 0)); then
    sed -i '1i # revised' "$f"
    printf '\n\ndef _revised_%d():\n    return %d\n' "$i" "$i" >>"$f"
  fi
  i=$((i + 1))
done < <(cd "$WORK/new" && find . -name '*.py' -print0 | sort -z | sed -z "s|^\.|$WORK/new|")
rm -rf "$WORK/new/lib2to3"
mkdir -p "$WORK/new/revised_pkg" && cp "$WORK/old/json/"*.py "$WORK/new/revised_pkg/"

(cd "$WORK/old" && zip -qrX -6 "$WORK/old.zip" .)
(cd "$WORK/new" && zip -qrX -6 "$WORK/new.zip" .)
echo "old.zip: $(stat -c %s "$WORK/old.zip") bytes, new.zip: $(stat -c %s "$WORK/new.zip") bytes"

"$MAKE" "$WORK/old.zip" "$WORK/new.zip" "$WORK/skel.patch"
xdelta3 -e -9 -f -s "$WORK/old.zip" "$WORK/new.zip" "$WORK/xdelta.patch"
zstd -q -f -19 --long=31 --patch-from="$WORK/old.zip" "$WORK/new.zip" -o "$WORK/zstd.patch"
for p in skel xdelta zstd; do echo "$p.patch: $(stat -c %s "$WORK/$p.patch") bytes"; done

# Each apply must give new.zip exactly before anything is timed.
"$CHECK" skel "$WORK/old.zip" "$WORK/skel.patch" "$WORK/out.skel" >/dev/null
xdelta3 -d -f -s "$WORK/old.zip" "$WORK/xdelta.patch" "$WORK/out.xdelta"
zstd -q -d -f --long=31 --patch-from="$WORK/old.zip" "$WORK/zstd.patch" -o "$WORK/out.zstd"
for o in skel xdelta zstd; do cmp "$WORK/new.zip" "$WORK/out.$o"; done
echo "all three give new.zip"

echo "$CHECK skel $WORK/old.zip $WORK/skel.patch $WORK/out.skel"
echo "xdelta3 -d -f -s $WORK/old.zip $WORK/xdelta.patch $WORK/out.xdelta"
echo "zstd -q -d -f --long=31 --patch-from=$WORK/old.zip $WORK/zstd.patch -o $WORK/out.zstd"
