#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from its SVG (needs rsvg-convert, package librsvg2-bin).
# The PNGs are kept in the tree so that neither the build nor the tray needs an SVG renderer.
set -euo pipefail
cd "$(dirname "$0")/hicolor"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" scalable/apps/org.vellumor.Vellumor.svg \
        -o "${size}x${size}/apps/org.vellumor.Vellumor.png"
done
