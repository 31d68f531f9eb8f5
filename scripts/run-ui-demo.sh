#!/usr/bin/env bash
# Starts the demo agent (scripts/run-demo.sh) with its control-UI gateway and
# the nginx stand-in for the NAS's app gateway, which vouches for an
# administrator. The UI is then at http://127.0.0.1:$QAV_UI_PORT/app/qav-fnos-agent/
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
scripts/setup.sh
[ -d ui/node_modules ] || npm --prefix ui ci --no-audit --no-fund
npm --prefix ui run build

demo=$top/demo
ui_port=${QAV_UI_PORT:-8088}
mkdir -p "$demo/nginx"
export QAV_GATEWAY_SOCKET=$demo/gateway.sock
export QAV_UI_DIR=$top/ui/dist
export QAV_SERVICE_LOG=$demo/service.log
touch "$QAV_SERVICE_LOG"

scripts/ui-gateway.sh "$demo/nginx" "$ui_port" "$QAV_GATEWAY_SOCKET" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null || true' EXIT
echo "Control UI: http://127.0.0.1:$ui_port/app/qav-fnos-agent/"
# The agent logs to standard error; a copy becomes the service log the UI shows.
scripts/run-demo.sh 2> >(tee -a "$QAV_SERVICE_LOG" >&2)
