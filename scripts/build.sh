#!/usr/bin/env bash
# scripts/build.sh <build-dir> [--target T] [-- cmake options...]
# Configures once with Ninja, then builds everything or the named target.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
target=()
if [ "${1:-}" = "--target" ]; then
  target=(--target "$2")
  shift 2
fi
[ "${1:-}" = "--" ] && shift
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" "${target[@]}"
