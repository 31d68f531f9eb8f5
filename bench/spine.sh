#!/usr/bin/env bash
# The local API against nginx answering the same health body, in one run:
# requests/s and latency for /healthz and for system.info, the agent's
# private memory (with RSS beside it) idle and after the load, and the time
# from start to listening. The agent binary: QAV_AGENT_BIN, else a fresh
# release build.
source "$(dirname "$0")/common.sh"
if [ -n "${QAV_AGENT_BIN:-}" ]; then agent_bin=$QAV_AGENT_BIN; else build_agent; fi
mkdir -p "$work/root"
start_agent "$work/root"
health='{"ok":true,"data":{"service":"qav-fnos-agent","version":"0.3.0"}}'
start_nginx "location = /healthz { default_type application/json; return 200 '$health\n'; }"
echo "start-up to listening: ${startup_ms} ms"
idle=$(memory "$agent_pid")

cat > "$work/exec.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"tool":"system.info"}'
wrk.headers["Authorization"] = "Bearer $token"
LUA
for round in 1 2; do
  wrk_run "nginx /healthz" "http://127.0.0.1:$nginx_port/healthz"
  wrk_run "agent /healthz" "http://127.0.0.1:$agent_port/healthz"
  wrk_run "agent system.info" "http://127.0.0.1:$agent_port/v1/execute" -s "$work/exec.lua"
done
echo "agent memory: idle ${idle}, after load $(memory "$agent_pid")"
awk -v a="$rps_agent__healthz" -v n="$rps_nginx__healthz" -v s="$rps_agent_system_info" \
  'BEGIN { printf "ratios to nginx: /healthz %.2f (target >= 0.8), system.info %.2f (target >= 0.6)\n", a/n, s/n }'
