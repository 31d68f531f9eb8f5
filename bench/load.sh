#!/usr/bin/env bash
# Load and faults against the local API (TCP) and the gateway (Unix socket):
# 1,000 keep-alive connections held together with every request answered;
# 500 slow clients trickling a head that never ends (cut at the read-header
# limit) while a normal client is answered within 100 ms; the agent's private
# memory idle (<= 2 MiB) and afterwards (within 8 MiB of idle), with RSS
# beside it and at peak (<= 64 MiB); descriptors back to idle. Prints the
# figures; exits 1 when a target fails.
# The agent binary: QAV_AGENT_BIN, else build/qav-fnos-agent, else a fresh
# release build.
source "$(dirname "$0")/common.sh"
if [ -n "${QAV_AGENT_BIN:-}" ]; then agent_bin=$QAV_AGENT_BIN
elif [ -x "$top/build/qav-fnos-agent" ]; then agent_bin=$top/build/qav-fnos-agent
else build_agent; fi
ulimit -n "$(ulimit -Hn)"
[ "$(ulimit -n)" -ge 4096 ] || { echo "ulimit -n too low: $(ulimit -n)"; exit 1; }

conns=${LOAD_CONNS:-1000} reqs=${LOAD_REQS:-20} slow=${LOAD_SLOW:-500}
mkdir -p "$work/root" "$work/ui"
echo '<!doctype html><title>ui</title>' > "$work/ui/index.html"
gw=$work/gateway.sock
QAV_UI_DIR=$work/ui QAV_GATEWAY_SOCKET=$gw start_agent "$work/root"
until [ -S "$gw" ]; do sleep 0.05; done
fds() { ls "/proc/$agent_pid/fd" | wc -l; }

client() { PID=$agent_pid node "$top/bench/load-client.mjs" "$@"; }
field() { node -e 'const o=JSON.parse(process.argv[1]); console.log(o[process.argv[2]] ?? "")' "$1" "$2"; }
failures=0
need() {  # description, condition
  if eval "$2"; then echo "  ok: $1"; else echo "  FAILED: $1"; failures=$((failures + 1)); fi
}

# Warm up each door once so that idle figures include the threads and pools.
client hold "$agent_port" 4 2 /healthz >/dev/null
admin=("X-Trim-Isadmin: true" "X-Trim-Userid: admin")
api=/app/qav-fnos-agent/api/status
client hold "$gw" 4 2 "$api" "${admin[@]}" >/dev/null
idle_private=$(private_kib "$agent_pid") idle_fds=$(fds)
echo "idle: $(memory "$agent_pid"), ${idle_fds} descriptors"

peak=0
run() {  # name, client args...
  local name=$1; shift
  local out; out=$(client "$@")
  echo "$name: $out"
  local p; p=$(field "$out" peakRssKiB)
  [ "$p" -gt "$peak" ] && peak=$p
  last=$out
}

run "local API, $conns keep-alive connections" hold "$agent_port" "$conns" "$reqs" /healthz
need "all $conns connected and held" "[ $(field "$last" heldOpen) -eq $conns ]"
need "every request answered" "[ $(field "$last" answered) -eq $((conns * reqs)) ]"
run "gateway, $conns keep-alive connections" hold "$gw" "$conns" "$reqs" "$api" "${admin[@]}"
need "all $conns connected and held" "[ $(field "$last" heldOpen) -eq $conns ]"
need "every request answered" "[ $(field "$last" answered) -eq $((conns * reqs)) ]"

for door in local gateway; do
  if [ $door = local ]; then
    run "local API, $slow slow clients" slow "$agent_port" "$slow" /healthz
  else
    run "gateway, $slow slow clients" slow "$gw" "$slow" "$api" "${admin[@]}"
  fi
  need "all slow clients cut between 4.5 and 7 s" \
    "[ $(field "$last" cut) -eq $slow ] && awk 'BEGIN{exit !($(field "$last" firstCutS) >= 4.5 && $(field "$last" lastCutS) <= 7)}'"
  need "normal client answered within 100 ms" \
    "[ $(field "$last" normalFailed) -eq 0 ] && awk 'BEGIN{exit !($(field "$last" normalMaxms) < 100)}'"
done

# Descriptors return as the sessions end; give the kernel a moment.
for _ in $(seq 100); do [ "$(fds)" -le "$idle_fds" ] && break; sleep 0.1; done
# The server returns free memory at most once a second after its last
# connection ended.
sleep 1.5
after_private=$(private_kib "$agent_pid") after_fds=$(fds)
echo "peak rss ${peak} KiB; after: $(memory "$agent_pid"), ${after_fds} descriptors"
need "private memory idle <= 2 MiB" "[ $idle_private -le 2048 ]"
need "private memory back within 8 MiB of idle" "[ $after_private -le $((idle_private + 8192)) ]"
need "peak resident memory <= 64 MiB" "[ $peak -le 65536 ]"
need "descriptors back to idle" "[ $after_fds -le $idle_fds ]"
kill -0 "$agent_pid" 2>/dev/null || { echo "agent ended"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ]
