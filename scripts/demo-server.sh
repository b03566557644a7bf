# Sourced by the scripts that run the demo (demo.sh, screenshots.sh): the simulator and
# OPCKorvel --headless with the demo project in a scratch folder, all ended on exit.
#   demo_start_simulator            sets $work (the scratch folder) and starts korvel-sim
#   demo_start_program PORT [MODE]  starts OPCKorvel; $korvel is its pid, its log $work/OPCKorvel.log;
#                                   MODE "windows" opens its windows, else --headless
work=$(mktemp -d)
pids=()
demo_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap demo_cleanup EXIT

demo_start_simulator() {
  build/tools/korvel-sim/korvel-sim --config tools/korvel-sim/demo.sim --map "$work/ports.ini" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/ports.ini" ] && break; sleep 0.05; done
  [ -s "$work/ports.ini" ] || { echo "korvel-sim did not start" >&2; exit 1; }
}

# The settings start collection and the OPC server; the program folder is a scratch copy so
# that the demo leaves nothing behind.
demo_start_program() {
  cp demo/Korvel.ini "$work/"
  export SERLINK_PORTS="$work/ports.ini" XDG_RUNTIME_DIR="$work" XDG_DATA_HOME="$work/data"
  local mode=(--headless)
  [ "${2:-}" = windows ] && mode=()
  build/OPCKorvel/OPCKorvel "${mode[@]}" --config-dir "$work" --port "$1" \
    --project demo/demo.net 2>"$work/OPCKorvel.log" &
  korvel=$!
  pids=("$korvel" "${pids[@]}")
}
