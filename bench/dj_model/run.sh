#!/usr/bin/env bash
# Bundles the DJ model benchmark for Node and runs it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
front="$here/../../frontend"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$front/node_modules/.bin/rolldown" "$here/main.ts" --format esm --platform node -o "$out/main.mjs" >/dev/null
echo "cores: $(nproc)"
node "$out/main.mjs"
