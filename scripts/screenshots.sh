#!/usr/bin/env bash
# Pictures of OPCKorvel's windows for a reviewer: the program runs under Xvfb on the demo
# project with korvel-sim answering as its instruments, collects for a few seconds and saves
# PNGs of the main window (project open, collecting, OPC panel shown), the tree's popup, the
# property pages of the network, a port, an instrument and a channel, the settings dialog, the
# about box and the splash.
#   scripts/screenshots.sh [DIR]      (default build/screenshots; OPC UA port KORVEL_DEMO_PORT,
#                                      default 4840)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")
scripts/setup.sh
scripts/build.sh build --target korvel-sim -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target OPCKorvel >/dev/null

port=${KORVEL_DEMO_PORT:-4840}
work=$(mktemp -d)
sim=
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

build/tools/korvel-sim/korvel-sim --config tools/korvel-sim/demo.sim --map "$work/ports.ini" &
sim=$!
for _ in $(seq 100); do [ -s "$work/ports.ini" ] && break; sleep 0.05; done
[ -s "$work/ports.ini" ] || { echo "korvel-sim did not start" >&2; exit 1; }

# The demo settings start collection and the OPC server; a scratch program folder keeps the
# operator's own settings out of it.
cp demo/Korvel.ini "$work/"
mkdir -p "$out"
rm -f "$out"/*.png
export SERLINK_PORTS="$work/ports.ini" XDG_RUNTIME_DIR="$work" XDG_DATA_HOME="$work/data"
export KORVEL_SCREENSHOTS="$out"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
xvfb-run -a -s "-screen 0 1280x800x24" \
  build/OPCKorvel/OPCKorvel --no-splash --config-dir "$work" --port "$port" \
  --project demo/demo.net 2>"$work/OPCKorvel.log" || {
  echo "OPCKorvel did not end cleanly" >&2
  cat "$work/OPCKorvel.log" >&2
  exit 1
}
ls -1 "$out"/*.png
