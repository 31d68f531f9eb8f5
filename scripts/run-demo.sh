#!/usr/bin/env bash
# Sets up, builds and starts the agent with a demo configuration in ./demo
# (ignored by git): a generated token, an approved root with a few files, and
# the data and config directories.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
scripts/setup.sh
cmake -S . -B build -G Ninja -DQAV_TESTS=OFF >/dev/null
ninja -C build -j 2 qav-fnos-agent

demo=$top/demo
mkdir -p "$demo/root/docs" "$demo/data" "$demo/config"
[ -f "$demo/root/README.txt" ] || echo "Files in this folder are reachable through the agent." > "$demo/root/README.txt"
[ -f "$demo/root/docs/notes.md" ] || printf '# Notes\n\nA demo file.\n' > "$demo/root/docs/notes.md"

token_file=$demo/token
if [ ! -s "$token_file" ]; then
  umask 077
  openssl rand -hex 32 > "$token_file"
  chmod 600 "$token_file"
  echo "Generated the API token (shown once; it is kept in $token_file):"
  cat "$token_file"
fi

port=${QAV_AGENT_PORT:-58621}
cat <<MSG

Call the agent with:
  curl -s http://127.0.0.1:$port/healthz
  curl -s -H "Authorization: Bearer \$(cat $token_file)" http://127.0.0.1:$port/v1/tools
  curl -s -H "Authorization: Bearer \$(cat $token_file)" -d '{"tool":"files.list","args":{"path":"$demo/root"}}' http://127.0.0.1:$port/v1/execute
  curl -s -H "Authorization: Bearer \$(cat $token_file)" -d '{"tool":"system.info"}' http://127.0.0.1:$port/v1/execute

MSG

export QAV_AGENT_TOKEN_FILE=$token_file
export QAV_ALLOWED_ROOTS=$demo/root
export QAV_DATA_DIR=$demo/data
export QAV_CONFIG_DIR=$demo/config
export QAV_DOCKER_ACTIONS_FILE=$demo/config/docker-actions
export QAV_AGENT_PORT=$port
exec build/qav-fnos-agent
