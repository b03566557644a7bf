#!/usr/bin/env bash
# The main job on the built-in simulator: korvel-sim answers as a line of instruments on
# pseudo-terminals, and every channel of them is read through libserlink.
#   scripts/demo.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build --target korvel-sim -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target serlink-read >/dev/null

rounds=${1:-5}
work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
build/tools/korvel-sim/korvel-sim --config tools/korvel-sim/demo.sim --map "$work/ports.ini" &
sim=$!
for _ in $(seq 100); do [ -s "$work/ports.ini" ] && break; sleep 0.05; done
[ -s "$work/ports.ini" ] || { echo "korvel-sim did not start" >&2; exit 1; }

# Drimo-711, Nemar-5, Mibra-4, Drimo-750 (register protocol) and Velot-680 (register protocol).
SERLINK_PORTS="$work/ports.ini" build/tools/serlink-read/serlink-read \
  --rounds "$rounds" --interval 1000 COM1 3@1 12@2 34@3 71@4 73@5
