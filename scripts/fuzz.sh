#!/usr/bin/env bash
# scripts/fuzz.sh <build-dir> <seconds>: runs every fuzz target over its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
seconds=$2
failed=0
for target in "$dir"/fuzz/*/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "-- $name for ${seconds}s"
  if "$target" -max_total_time="$seconds" -artifact_prefix="$dir/fuzz/" "$work" "${seeds[@]}" >"$work.log" 2>&1; then
    echo "   ok ($(grep -c . "$work.log" || true) log lines)"
  else
    echo "   FAILED (the input is kept in $dir/fuzz/)"; tail -40 "$work.log"; failed=1
  fi
  rm -rf "$work" "$work.log"
done
exit $failed
