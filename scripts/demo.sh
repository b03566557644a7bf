#!/usr/bin/env bash
# The main job on the built-in simulator: korvel-sim answers as two lines of instruments on
# pseudo-terminals, OPCKorvel --headless polls them with the demo project and serves every
# channel over OPC UA, and opc-read shows the values and qualities a client reads.
#   scripts/demo.sh [rounds]          (OPC UA port: KORVEL_DEMO_PORT, default 4840)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build --target korvel-sim -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target OPCKorvel opc-read >/dev/null

rounds=${1:-5}
port=${KORVEL_DEMO_PORT:-4840}
# shellcheck source=demo-server.sh
. scripts/demo-server.sh
demo_start_simulator
demo_start_program "$port"

# The first round comes once every channel has been polled (periods of 1 and 2 s).
sleep 3
build/tools/opc-read/opc-read --wait 10000 --rounds "$rounds" --interval 2000 \
  "opc.tcp://127.0.0.1:$port"

kill -TERM "$korvel"
wait "$korvel" || { echo "OPCKorvel did not end cleanly" >&2; cat "$work/OPCKorvel.log" >&2; exit 1; }
pids=("${pids[@]:1}")
echo "-- OPCKorvel's log"
cat "$work/OPCKorvel.log"
