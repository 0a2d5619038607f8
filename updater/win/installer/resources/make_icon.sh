#!/usr/bin/env bash
# Writes the setup program's icon into a folder (default: this script's):
#   kavenset.ico              the icon file: one 16x16 image, 32 bits a pixel
#   kavenset_icon_image.bin   that image as an icon resource (type 3): the
#                             bitmap header, the pixels and the mask
#   kavenset_icon_group.bin   the group icon resource (type 14) that lists it
#                             as icon id 1
# The files are committed; run this again only to change the picture.
set -euo pipefail
out=${1:-$(dirname "$0")}
mkdir -p "$out"

byte() { printf "\\$(printf %03o "$1")"; }
le16() { byte $(($1 & 255)); byte $(($1 >> 8 & 255)); }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }

size=16
image_bytes=$((40 + size * size * 4 + size * 4))  # header, pixels, mask rows of 32 bits

image() {
  # The bitmap header; the height counts the pixels and the mask.
  le32 40; le32 $size; le32 $((size * 2)); le16 1; le16 32; le32 0
  le32 $((image_bytes - 40)); le32 0; le32 0; le32 0; le32 0
  # Pixels bottom-up, blue green red alpha: a blue tile with a white
  # diagonal band and transparent corners.
  local x y
  for ((y = size - 1; y >= 0; y--)); do
    for ((x = 0; x < size; x++)); do
      if { ((x == 0 || x == size - 1)) && ((y == 0 || y == size - 1)); }; then
        byte 0; byte 0; byte 0; byte 0
      elif ((x - y <= 1 && y - x <= 1)); then
        byte 255; byte 255; byte 255; byte 255
      else
        byte 200; byte 110; byte 30; byte 255
      fi
    done
  done
  # The mask: all opaque (the alpha channel decides).
  for ((y = 0; y < size * 4; y++)); do byte 0; done
}

# One directory entry without its last field (file offset or resource id).
entry() { byte $size; byte $size; byte 0; byte 0; le16 1; le16 32; le32 $image_bytes; }

image >"$out/kavenset_icon_image.bin"
{ le16 0; le16 1; le16 1; entry; le16 1; } >"$out/kavenset_icon_group.bin"
{ le16 0; le16 1; le16 1; entry; le32 22; cat "$out/kavenset_icon_image.bin"; } >"$out/kavenset.ico"
