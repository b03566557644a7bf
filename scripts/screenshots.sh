#!/usr/bin/env bash
# Pictures of the windows for a reviewer, on the demo project with korvel-sim answering as its
# instruments, under Xvfb:
# - OPCKorvel collects for fifteen seconds (a trend for the channel page) and saves PNGs of the
#   main window (project open, collecting, OPC panel shown), the tree's popup, the property pages
#   of the network, a port, an instrument and a channel, the settings dialog, the client bridge
#   window and its server selection, the about box and the splash, then ends;
# - opcprobe, connected to OPCKorvel --headless on the same demo, pictures its explorer and
#   inspector pages.
#   scripts/screenshots.sh [DIR]      (default build/screenshots; OPC UA port KORVEL_DEMO_PORT,
#                                      default 4840)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")
scripts/setup.sh
scripts/build.sh build --target korvel-sim -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target OPCKorvel opcprobe >/dev/null

port=${KORVEL_DEMO_PORT:-4840}
mkdir -p "$out"
rm -f "$out"/*.png
# shellcheck source=demo-server.sh
. scripts/demo-server.sh
demo_start_simulator
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
xvfb() { xvfb-run -a -s "-screen 0 1280x800x24" "$@"; }

# The demo settings start collection and the OPC server; a scratch program folder keeps the
# operator's own settings out of it. The program ends by itself once its pictures are taken.
cp demo/Korvel.ini "$work/"
export SERLINK_PORTS="$work/ports.ini" XDG_RUNTIME_DIR="$work" XDG_DATA_HOME="$work/data"
KORVEL_SCREENSHOTS="$out" KORVEL_SCREENSHOTS_DELAY_MS=${KORVEL_SCREENSHOTS_DELAY_MS:-15000} \
  xvfb build/OPCKorvel/OPCKorvel --no-splash --config-dir "$work" \
  --port "$port" --project demo/demo.net 2>"$work/OPCKorvel.log" || {
  echo "OPCKorvel did not end cleanly" >&2
  cat "$work/OPCKorvel.log" >&2
  exit 1
}

demo_start_program "$port"
export XDG_CONFIG_HOME="$work/config"
# The registry entry appears once the endpoint is open; then every channel is polled.
for _ in $(seq 200); do ls "$work"/data/opc/servers/*.ini >/dev/null 2>&1 && break; sleep 0.05; done
sleep 3
probe_shot() {  # name, then opcprobe's options
  local name=$1
  shift
  xvfb build/opcprobe/opcprobe --connect "opc.tcp://127.0.0.1:$port" --grab "$out/$name.png" "$@"
}
probe_shot opcprobe-explorer --branch "COM1/Манометр[3]"
probe_shot opcprobe-inspector --page inspector
ls -1 "$out"/*.png
