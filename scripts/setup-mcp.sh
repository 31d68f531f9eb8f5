#!/usr/bin/env bash
# Installs the MCP clients the endpoint's tests drive (tests/mcp), from the
# committed lock file, when they are missing or older than the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm
fi
marker=tests/mcp/node_modules/.package-lock.json
if [ ! -f "$marker" ] || [ tests/mcp/package-lock.json -nt "$marker" ]; then
  npm --prefix tests/mcp ci --no-audit --no-fund
fi
