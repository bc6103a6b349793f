#!/usr/bin/env bash
# Draws the program's icon (a cream flame over a fen's two waves on a teal tile) and writes every
# file the build and the installers use: 32x32.png, 128x128.png, 128x128@2x.png (256 px),
# icon.icns and icon.ico (PNG images of 32, 16, 24, 48, 64 and 256 px, in that order).
# Needs ImageMagick (convert), icnsutils (png2icns) and python3. The outputs are committed; run
# this only to change the artwork: ./icons/make-icons.sh
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Plain 8-bit RGBA PNGs without time stamps or colour chunks, so the bytes depend only on the
# drawing and every decoder reads the same pixels.
write_png() { # <source> <size> <target>
  convert "$1" -resize "$2x$2" -strip \
    -define png:exclude-chunks=date,time,gAMA,cHRM,bKGD,iCCP,sRGB,tEXt,zTXt \
    -define png:color-type=6 -define png:bit-depth=8 "PNG32:$3"
}

# The points of one and a half sine periods from x0 to x1 around y, as a polyline.
wave() { # <x0> <x1> <y> <amplitude>
  awk -v a="$1" -v b="$2" -v y="$3" -v h="$4" 'BEGIN {
    for (i = 0; i <= 48; i++) { x = a + (b - a) * i / 48
      printf "%.1f,%.1f ", x, y - h * sin(i / 48 * 3 * 3.14159265) } }'
}

master=$tmp/master.png
convert -size 1024x1024 gradient:'#27a996'-'#0f5f56' -alpha set \
  \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 72,72 952,952 210,210' \) \
  -compose DstIn -composite -compose Over \
  -fill '#f6f1e7' -stroke none \
  -draw 'path "M 512,170 C 660,340 720,450 720,580 C 720,705 625,790 512,790 C 399,790 304,705 304,580 C 304,450 364,340 512,170 Z"' \
  -fill '#d17824' \
  -draw 'path "M 512,420 C 585,505 615,560 615,628 C 615,690 570,735 512,735 C 454,735 409,690 409,628 C 409,560 439,505 512,420 Z"' \
  -fill none -stroke '#f6f1e7' -strokewidth 30 \
  -draw "stroke-linecap round stroke-linejoin round polyline $(wave 262 762 850 26)" \
  -draw "stroke-linecap round stroke-linejoin round polyline $(wave 352 672 912 18)" \
  "PNG32:$master"

write_png "$master" 32 32x32.png
write_png "$master" 128 128x128.png
write_png "$master" 256 128x128@2x.png
for size in 16 24 48 64 512; do write_png "$master" "$size" "$tmp/$size.png"; done
cp 32x32.png "$tmp/32.png"
cp 128x128.png "$tmp/128.png"
cp 128x128@2x.png "$tmp/256.png"

png2icns icon.icns "$tmp/16.png" "$tmp/32.png" "$tmp/128.png" "$tmp/256.png" "$tmp/512.png" >/dev/null

# ICO: a directory of PNG images (Windows Vista and later read PNG entries of any size).
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
sizes = [32, 16, 24, 48, 64, 256]
images = [open(f"{tmp}/{s}.png", "rb").read() for s in sizes]
header = struct.pack("<HHH", 0, 1, len(images))
offset = len(header) + 16 * len(images)
entries, data = b"", b""
for size, png in zip(sizes, images):
    dim = 0 if size == 256 else size  # 0 means 256 in an ICO directory
    entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset + len(data))
    data += png
open("icon.ico", "wb").write(header + entries + data)
PY
echo "icons written"
