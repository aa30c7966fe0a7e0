#!/bin/sh
# Runs a test program offscreen inside a fresh, empty working directory.
set -e
dir="$1"; shift
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
export QT_QPA_PLATFORM=offscreen
exec "$@"
