#!/usr/bin/env bash
# Draws the installer's icon (a translated page with an arrow) and writes
# oskavel.ico with the 16, 24, 32, 48 and 256 pixel images. Needs ImageMagick.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -size 256x256 xc:none \
  -fill '#1d3557' -draw 'roundrectangle 8,8 247,247 40,40' \
  -fill '#f1faee' -draw 'polygon 56,36 156,36 196,76 196,220 56,220' \
  -fill '#a8dadc' -draw 'polygon 156,36 156,76 196,76' \
  -fill '#457b9d' \
  -draw 'rectangle 80,96 172,108' -draw 'rectangle 80,124 172,136' \
  -draw 'rectangle 80,152 140,164' \
  -fill '#e63946' -stroke '#f1faee' -strokewidth 6 \
  -draw 'polygon 168,148 212,148 212,188 236,188 190,238 144,188 168,188' \
  "$tmp/icon.png"

convert "$tmp/icon.png" -depth 8 -define icon:auto-resize=256,48,32,24,16 "$here/oskavel.ico"
identify "$here/oskavel.ico"
