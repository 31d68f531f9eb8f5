#!/usr/bin/env bash
# Builds the control UI and tests it end to end in headless Chromium: the real
# agent with its gateway, the nginx stand-in for the app gateway, and fake
# Docker Engine and relay pairing endpoints.
#   scripts/test-ui.sh [AGENT_BINARY]   (default build/qav-fnos-agent, built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
agent=$(realpath -m "${1:-build/qav-fnos-agent}")

for tool in node npm nginx chromium; do
  command -v "$tool" >/dev/null || scripts/setup.sh
done
[ -d ui/node_modules ] || npm --prefix ui ci --no-audit --no-fund
npm --prefix ui run build >/dev/null
if [ ! -x "$agent" ]; then
  cmake -S . -B build -G Ninja -DQAV_TESTS=OFF >/dev/null
  ninja -C build -j1 qav-fnos-agent
  agent=$top/build/qav-fnos-agent
fi

work=$(mktemp -d /tmp/qav-ui-test.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root-a/docs" "$work/root-b/media" "$work/data" "$work/config" "$work/nginx"
echo "Shared with the agent." > "$work/root-a/README.txt"
printf '# Notes\n' > "$work/root-a/docs/notes.md"
echo "IMG_0001.jpg" > "$work/root-b/photo-list.txt"
openssl rand -hex 32 > "$work/token"
socket=$work/gateway.sock

# Proxies would divert the pairing request away from the local fake relay.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
# The agent's standard error doubles as the service log the UI shows.
QAV_AGENT_TOKEN_FILE=$work/token \
QAV_ALLOWED_ROOTS=$work/root-a:$work/root-b \
QAV_DATA_DIR=$work/data \
QAV_CONFIG_DIR=$work/config \
QAV_DOCKER_SOCKET=$work/docker.sock \
QAV_DOCKER_ACTIONS_FILE=$work/config/docker-actions \
QAV_UI_DIR=$top/ui/dist \
QAV_SERVICE_LOG=$work/service.log \
QAV_GATEWAY_SOCKET=$socket \
QAV_AGENT_PORT=0 \
  "$agent" 2>"$work/service.log" &
pids+=($!)

port=$(node -e 's=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
scripts/ui-gateway.sh "$work/nginx" "$port" "$socket" &
pids+=($!)

# Both servers are ready once the agent answers through nginx.
ui_url=http://127.0.0.1:$port/app/qav-fnos-agent/
for _ in $(seq 100); do
  curl -fs -o /dev/null "$ui_url" && break
  kill -0 "${pids[0]}" 2>/dev/null || { echo "agent exited:"; cat "$work/service.log"; exit 1; }
  sleep 0.1
done

# The committed screenshots are refreshed only on request (QAV_SCREENSHOTS=1).
shots=$work/screenshots
[ "${QAV_SCREENSHOTS:-}" = 1 ] && shots=$top/docs/screenshots
UI_URL=$ui_url \
UI_ROOTS=$work/root-a:$work/root-b \
UI_FLAG_FILE=$work/config/docker-actions \
UI_DOCKER_SOCKET=$work/docker.sock \
UI_SCREENSHOTS=$shots \
  node ui/e2e/run.mjs
