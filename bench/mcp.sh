#!/usr/bin/env bash
# The MCP endpoint against the local API it translates to, in one run:
# requests/s of tools/call system_info on /mcp and of system.info on
# /v1/execute, alternating; then the instructions each request costs the
# agent, counted by callgrind (stable where requests/s are not, on a shared
# machine).  Target: /mcp at least 0.9 times /v1/execute.
#   BENCH_SECONDS (default 5), BENCH_ROUNDS (default 3; 0: callgrind only), BENCH_CALLS (default 2000)
source "$(dirname "$0")/common.sh"
build_agent
mkdir -p "$work/root"

mcp_body='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"system_info","arguments":{}}}'
exec_body='{"tool":"system.info"}'
cat > "$work/mcp.lua" <<LUA
wrk.method = "POST"
wrk.body = '$mcp_body'
wrk.headers["Authorization"] = "Bearer $token"
wrk.headers["Content-Type"] = "application/json"
LUA
cat > "$work/exec.lua" <<LUA
wrk.method = "POST"
wrk.body = '$exec_body'
wrk.headers["Authorization"] = "Bearer $token"
LUA

start_agent "$work/root"
# Both answer before measuring: a wrong reply must not pass as a fast one.
curl -fsS -H "Authorization: Bearer $token" -d "$mcp_body" "http://127.0.0.1:$agent_port/mcp" | grep -q '"structuredContent"'
curl -fsS -H "Authorization: Bearer $token" -d "$exec_body" "http://127.0.0.1:$agent_port/v1/execute" | grep -q '"ok":true'

sum_mcp=0 sum_exec=0
for round in $(seq "${BENCH_ROUNDS:-3}"); do
  wrk_run "v1/execute system.info" "http://127.0.0.1:$agent_port/v1/execute" -s "$work/exec.lua"
  wrk_run "mcp tools/call system_info" "http://127.0.0.1:$agent_port/mcp" -s "$work/mcp.lua"
  sum_exec=$(awk -v a="$sum_exec" -v b="$rps_v1_execute_system_info" 'BEGIN { print a + b }')
  sum_mcp=$(awk -v a="$sum_mcp" -v b="$rps_mcp_tools_call_system_info" 'BEGIN { print a + b }')
done
[ "$sum_exec" = 0 ] || awk -v m="$sum_mcp" -v e="$sum_exec" \
  'BEGIN { printf "requests/s ratio mcp / v1/execute: %.2f (target >= 0.9)\n", m / e }'
kill "$agent_pid"; wait "$agent_pid" 2>/dev/null || true

# Instructions per request: the agent under callgrind, counting only while
# one keep-alive connection sends BENCH_CALLS requests of one kind.
command -v valgrind >/dev/null || { apt-get update -qq; apt-get install -y -qq valgrind; }
calls=${BENCH_CALLS:-2000}
per_request() {  # path body -> instructions per request
  local path=$1 body=$2 out=$work/callgrind.$RANDOM
  agent_port=$(free_port)
  QAV_AGENT_TOKEN=$token QAV_ALLOWED_ROOTS=$work/root QAV_DATA_DIR=$work/data QAV_CONFIG_DIR=$work \
    QAV_AGENT_PORT=$agent_port valgrind --tool=callgrind --instr-atstart=no \
    --callgrind-out-file="$out" "$agent_bin" 2>"$work/valgrind.log" &
  local pid=$!
  until : 3<>"/dev/tcp/127.0.0.1/$agent_port"; do
    kill -0 "$pid" || { echo "agent exited:"; cat "$work/valgrind.log"; exit 1; }
    sleep 0.1
  done 2>/dev/null
  # One warm-up request, so that first-use costs stay out of the count.
  callgrind_control -i on "$pid" >/dev/null 2>&1
  curl -fsS -o /dev/null -H "Authorization: Bearer $token" -d "$body" "http://127.0.0.1:$agent_port$path"
  callgrind_control -z "$pid" >/dev/null 2>&1
  {
    for _ in $(seq "$calls"); do
      printf 'url = "http://127.0.0.1:%s%s"\noutput = /dev/null\n' "$agent_port" "$path"
    done
  } > "$work/curl.cfg"
  curl -fsS -H "Authorization: Bearer $token" -d "$body" -K "$work/curl.cfg"
  callgrind_control -d "$pid" >/dev/null 2>&1
  kill "$pid"; wait "$pid" 2>/dev/null || true
  local ir
  ir=$(awk '/^summary:/ { s += $2 } END { print s }' "$out".1)
  awk -v ir="$ir" -v n="$calls" 'BEGIN { printf "%.0f", ir / n }'
}
ir_exec=$(per_request /v1/execute "$exec_body")
ir_mcp=$(per_request /mcp "$mcp_body")
printf '%-40s %12s instructions/request\n' "v1/execute system.info" "$ir_exec"
printf '%-40s %12s instructions/request\n' "mcp tools/call system_info" "$ir_mcp"
awk -v m="$ir_mcp" -v e="$ir_exec" \
  'BEGIN { printf "instructions ratio v1/execute / mcp: %.2f (target >= 0.9)\n", e / m }'
