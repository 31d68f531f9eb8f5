# Shared pieces of the benchmark scripts: building, starting the agent and
# nginx on loopback, and running wrk.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d /tmp/qav-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# BENCH_BUILD_DIR reuses an existing optimised build instead of build-bench.
build_agent() {
  local dir=${BENCH_BUILD_DIR:-$top/build-bench}
  "$top/scripts/setup.sh"
  if [ -z "${BENCH_BUILD_DIR:-}" ]; then
    cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQAV_TESTS=OFF >/dev/null
  fi
  ninja -C "$dir" -j 2 qav-fnos-agent >/dev/null
  agent_bin=$dir/qav-fnos-agent
}

free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 20000))
    (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null || { echo $p; return; }
  done
}

token=bench-token-0123456789abcdef0123456789abcdef

# start_agent ROOT: starts the agent on $agent_port; prints start-up time.
start_agent() {
  agent_port=$(free_port)
  mkdir -p "$work/data"
  # Pages of a freshly linked binary stay dirty in the page cache until they
  # are written back, and would count as the agent's private memory.
  sync "$agent_bin"
  local t0 t1
  t0=$(date +%s%N)
  QAV_AGENT_TOKEN=$token QAV_ALLOWED_ROOTS=$1 QAV_DATA_DIR=$work/data QAV_CONFIG_DIR=$work \
    QAV_AGENT_PORT=$agent_port "$agent_bin" 2>"$work/agent.log" &
  agent_pid=$!
  pids+=("$agent_pid")
  # Builtins poll without forking, so the figure is the agent's and not the
  # shell's; an agent that exits (its port taken meanwhile) ends the wait.
  until : 3<>"/dev/tcp/127.0.0.1/$agent_port"; do
    kill -0 "$agent_pid" || { echo "agent exited:"; cat "$work/agent.log"; exit 1; }
  done 2>/dev/null
  t1=$(date +%s%N)
  startup_ms=$(( (t1 - t0) / 1000000 ))
}

# start_nginx CONF_BODY: nginx on $nginx_port with the given server block body.
start_nginx() {
  nginx_port=$(free_port)
  mkdir -p "$work/nginx"
  cat > "$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx; uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    $1
  }
}
CONF
  nginx -c "$work/nginx.conf"
  until (exec 3<>/dev/tcp/127.0.0.1/$nginx_port) 2>/dev/null; do :; done
}

rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

# The process's own memory: pages only it holds and has written (heap,
# stacks, written data of its libraries). RSS also counts the shared library
# pages every process maps, which the NAS pays once for all.
private_kib() { awk '/^Private_Dirty:/ {print $2}' "/proc/$1/smaps_rollup"; }

# "private N KiB (rss M KiB)" of a process.
memory() { echo "private $(private_kib "$1") KiB (rss $(rss_kib "$1") KiB)"; }

# wrk_run NAME URL [wrk args...]: prints "NAME req/s latency-avg"
wrk_run() {
  local name=$1 url=$2; shift 2
  local out
  out=$(wrk -t2 -c32 -d"${BENCH_SECONDS:-5}"s "$@" "$url")
  local rps lat
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  lat=$(awk '/Latency/ {print $2}' <<<"$out")
  printf '%-40s %12s req/s   latency avg %s\n' "$name" "$rps" "$lat"
  eval "rps_${name//[^a-zA-Z0-9]/_}=$rps"
}
