#!/usr/bin/env bash
# The library exports exactly the functions its header declares, and nothing else.
set -euo pipefail
library=$1
header=$2
declared=$(grep -E '^SL_API' "$header" | grep -oE '\bSL_[A-Za-z]+\('  | tr -d '(' | sort -u)
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort -u)
if [ "$declared" != "$exported" ]; then
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi
count=$(echo "$exported" | wc -l)
[ "$count" -eq 39 ] || { echo "expected 39 exports, found $count"; exit 1; }
echo "39 exports, all declared"
