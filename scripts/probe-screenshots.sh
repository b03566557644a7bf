#!/usr/bin/env bash
# Pictures of opcprobe connected to the demo: the explorer page and the inspector page.
#   scripts/probe-screenshots.sh [out-dir]   (default build/screenshots; OPC UA port:
#   KORVEL_DEMO_PORT, default 48401)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/screenshots}
port=${KORVEL_DEMO_PORT:-48401}
cmake --build build --target korvel-sim OPCKorvel opcprobe >/dev/null
mkdir -p "$out"
# shellcheck source=demo-server.sh
. scripts/demo-server.sh
demo_start_simulator
demo_start_program "$port"
export XDG_CONFIG_HOME="$work/config"
# The registry entry appears once the endpoint is open; then every channel is polled.
for _ in $(seq 200); do ls "$work"/data/opc/servers/*.ini >/dev/null 2>&1 && break; sleep 0.05; done
sleep 3

shot() {  # name, then opcprobe's options
  local name=$1
  shift
  xvfb-run -a -s "-screen 0 1280x800x24" build/opcprobe/opcprobe \
    --connect "opc.tcp://127.0.0.1:$port" --grab "$out/$name.png" "$@"
  echo "$out/$name.png"
}
shot opcprobe-explorer --branch "COM1/Манометр[3]"
shot opcprobe-inspector --page inspector
