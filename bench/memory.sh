#!/usr/bin/env bash
# Memory of hostile JSON bodies just under 2 MiB, by shape and by door:
# "/v1/execute" (as the args of system.info, and beside the path of
# files.list, 1 and 8 at once), a gateway POST, and one relay message.
# Each burst starts from idle (private memory within 8 MiB of the idle figure,
# waited for up to 10 s). Per row: Private_Dirty just before the burst; the
# peak (VmHWM, reset before the burst, and the highest Private_Dirty sampled
# during it, which a short burst can slip past); the figures after the burst
# (Private_Dirty and RSS from /proc/PID/smaps_rollup, read 1.5 s later while
# another keep-alive connection stays open); and the peak growth (VmHWM over
# the RSS just before) per byte of body sent at once. Prints figures only; no
# target is checked.
# The agent binary: QAV_AGENT_BIN, else build/qav-fnos-agent, else a fresh
# release build.
source "$(dirname "$0")/common.sh"
if [ -n "${QAV_AGENT_BIN:-}" ]; then agent_bin=$QAV_AGENT_BIN
elif [ -x "$top/build/qav-fnos-agent" ]; then agent_bin=$top/build/qav-fnos-agent
else build_agent; fi

# The relay server: a small Beast program, compiled here unless
# MEMORY_RELAY_BIN names a build of it.
relay_bin=${MEMORY_RELAY_BIN:-$work/memory_relay}
[ -n "${MEMORY_RELAY_BIN:-}" ] ||
  g++ -std=c++20 -O1 -DBOOST_ASIO_NO_DEPRECATED "$top/bench/memory_relay.cpp" -o "$relay_bin" -pthread
mkdir -p "$work/root" "$work/ui" "$work/bodies"
echo '<!doctype html><title>ui</title>' > "$work/ui/index.html"
mkfifo "$work/relay.in"
"$relay_bin" "$work/relay.port" < "$work/relay.in" > "$work/relay.out" &
pids+=("$!")
exec 4>"$work/relay.in"
until [ -s "$work/relay.port" ]; do sleep 0.05; done
# start_agent points QAV_CONFIG_DIR at $work: the relay settings go there.
echo "{\"serverUrl\":\"http://127.0.0.1:$(cat "$work/relay.port")\",\"deviceId\":\"bench\",\"deviceToken\":\"bench-device-token\"}" \
  > "$work/relay.json"
chmod 600 "$work/relay.json"

gw=$work/gateway.sock
QAV_UI_DIR=$work/ui QAV_GATEWAY_SOCKET=$gw start_agent "$work/root"
until [ -S "$gw" ]; do sleep 0.05; done

# The shapes, each filling a body (or relay message) to just under 2 MiB.
python3 - "$work/bodies" "$work/root" <<'PY'
import sys
out, root = sys.argv[1], sys.argv[2]
limit = 2 * 1024 * 1024 - 1
deep = "[" * 60 + "0" + "]" * 60
items = {
    "flat": "0",
    "arrays33": "[" + ",".join(["0"] * 33) + "]",
    "arrays17": "[" + ",".join(["0"] * 17) + "]",
    "objects": '{"a":0}',
    "deep": deep,
}
doors = {
    "info": ('{"tool":"system.info","args":', "}"),
    "list": ('{"tool":"files.list","args":{"path":"%s","data":' % root, "}}"),
    "relay": ('{"type":"request","requestId":"m1","method":"ext_fnos_files_list","params":{"path":"%s","data":' % root, "}}"),
}
for shape, item in items.items():
    for door, (head, tail) in doors.items():
        room = limit - len(head) - len(tail) - 2
        n = room // (len(item) + 1)
        body = head + "[" + ",".join([item] * n) + "]" + tail
        assert len(body) <= limit
        open(f"{out}/{shape}.{door}", "w").write(body)
PY

# Relay: wait for the agent's connection.
until grep -q ready "$work/relay.out" 2>/dev/null; do sleep 0.05; done

smaps() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/smaps_rollup"; }
hwm() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

# Samples the agent's Private_Dirty until $work/stop appears; the highest
# value goes to $work/peak.
sample() {
  local max=0 k v _
  while [ ! -e "$work/stop" ]; do
    while read -r k v _; do
      [ "$k" = Private_Dirty: ] && [ "$v" -gt "$max" ] && max=$v
    done < "/proc/$agent_pid/smaps_rollup"
  done
  echo "$max" > "$work/peak"
}

execute() {  # body file
  curl -s -o /dev/null -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data-binary @"$1" "http://127.0.0.1:$agent_port/v1/execute"
}
gateway() {  # body file
  curl -s -o /dev/null --unix-socket "$gw" -H 'X-Trim-Isadmin: true' -H 'X-Trim-Userid: admin' \
    -H 'X-QAV-Requested-With: fnos-control-ui' -H 'Content-Type: application/json' \
    --data-binary @"$1" http://localhost/app/qav-fnos-agent/api/settings/server
}
relay() {  # message file
  local before; before=$(grep -c reply "$work/relay.out" || true)
  echo "$1" >&4
  until [ "$(grep -c reply "$work/relay.out")" -gt "$before" ]; do sleep 0.01; done
}

# Warm each door once so that idle figures include the threads and pools.
execute "$work/bodies/flat.info"; gateway "$work/bodies/flat.info"; relay "$work/bodies/flat.relay"
sleep 3
idle_pd=$(smaps "$agent_pid" Private_Dirty) idle_rss=$(smaps "$agent_pid" Rss)
echo "agent: $agent_bin (PD: Private_Dirty)"
echo "idle: Private_Dirty ${idle_pd} KiB, RSS ${idle_rss} KiB"
printf '%-9s %-20s %4s %12s %12s %14s %15s %12s %8s\n' shape door conc "before PD" "peak HWM" "peak PD" "after PD" "after RSS" "per byte"

row() {  # shape, door label, concurrency, command...
  local shape=$1 label=$2 conc=$3; shift 3
  local wait
  for wait in $(seq 100); do
    [ "$(smaps "$agent_pid" Private_Dirty)" -le $((idle_pd + 8192)) ] && break
    sleep 0.1
  done
  # Another client keeps one keep-alive connection open across the burst.
  exec 3<>"/dev/tcp/127.0.0.1/$agent_port"
  printf 'GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n' >&3
  echo 5 > "/proc/$agent_pid/clear_refs"
  local base base_rss; base=$(smaps "$agent_pid" Private_Dirty) base_rss=$(smaps "$agent_pid" Rss)
  rm -f "$work/stop"
  sample & local sampler=$!
  local i burst=()
  for ((i = 0; i < conc; i++)); do "$@" & burst+=("$!"); done
  wait "${burst[@]}"
  local peak_hwm; peak_hwm=$(hwm "$agent_pid")
  touch "$work/stop"; wait "$sampler"
  local peak_pd; peak_pd=$(cat "$work/peak")
  sleep 1.5
  local after_pd after_rss; after_pd=$(smaps "$agent_pid" Private_Dirty) after_rss=$(smaps "$agent_pid" Rss)
  exec 3>&-
  local bytes; bytes=$(stat -c %s "${@: -1}")
  local per; per=$(awk -v p="$peak_hwm" -v i="$base_rss" -v b="$bytes" -v c="$conc" \
    'BEGIN { printf "%.1f", (p - i) * 1024 / (b * c) }')
  printf '%-9s %-20s %4s %8s KiB %8s KiB %10s KiB %11s KiB %8s KiB %7sx\n' "$shape" "$label" "$conc" \
    "$base" "$peak_hwm" "$peak_pd" "$after_pd" "$after_rss" "$per"
}

for shape in flat arrays33 arrays17 objects deep; do
  b=$work/bodies/$shape
  row "$shape" "execute system.info" 1 execute "$b.info"
  row "$shape" "execute files.list" 1 execute "$b.list"
  row "$shape" "execute files.list" 8 execute "$b.list"
  row "$shape" "gateway POST" 1 gateway "$b.info"
  row "$shape" "relay message" 1 relay "$b.relay"
done
kill -0 "$agent_pid" 2>/dev/null || { echo "agent ended"; exit 1; }
