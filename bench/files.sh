#!/usr/bin/env bash
# files.read of a 1 MiB file against nginx serving the same file, and
# files.list of a 500-entry directory against nginx's /healthz, in one run.
source "$(dirname "$0")/common.sh"
build_agent
root=$work/root
mkdir -p "$root/many"
head -c 1048576 /dev/urandom > "$root/big.bin"
for i in $(seq 1 500); do : > "$root/many/f$i"; done
# nginx's workers run as an unprivileged user: they must reach the file.
chmod a+rx "$work" "$root"
chmod a+r "$root/big.bin"
start_agent "$root"
start_nginx "location = /healthz { default_type application/json; return 200 '{\"ok\":true}\n'; }
    location /files/ { alias $root/; }"

lua() {  # name, tool, args
  cat > "$work/$1.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"tool":"$2","args":$3}'
wrk.headers["Authorization"] = "Bearer $token"
LUA
}
lua read files.read "{\"path\":\"$root/big.bin\",\"maxBytes\":1048576}"
lua list files.list "{\"path\":\"$root/many\"}"
# The agent's own listing reply, served by nginx as a static file: what the
# same bytes cost without any directory read (a ceiling, not a target).
curl -s -H "Authorization: Bearer $token" -d "{\"tool\":\"files.list\",\"args\":{\"path\":\"$root/many\"}}" \
  "http://127.0.0.1:$agent_port/v1/execute" > "$root/listing.json"
chmod a+r "$root/listing.json"
# Both must really serve the file, not an error page.
size=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:$nginx_port/files/big.bin")
[ "$size" = "200 1048576" ] || { echo "nginx does not serve the file: $size" >&2; exit 1; }
for round in 1 2; do
  wrk_run "nginx 1 MiB file" "http://127.0.0.1:$nginx_port/files/big.bin"
  wrk_run "agent files.read 1 MiB" "http://127.0.0.1:$agent_port/v1/execute" -s "$work/read.lua"
  wrk_run "nginx /healthz" "http://127.0.0.1:$nginx_port/healthz"
  wrk_run "agent files.list 500" "http://127.0.0.1:$agent_port/v1/execute" -s "$work/list.lua"
  wrk_run "nginx same listing as a file" "http://127.0.0.1:$nginx_port/files/listing.json"
done
awk -v r="$rps_agent_files_read_1_MiB" -v n="$rps_nginx_1_MiB_file" -v l="$rps_agent_files_list_500" -v h="$rps_nginx__healthz" \
  -v s="$rps_nginx_same_listing_as_a_file" \
  'BEGIN { printf "ratios: files.read %.2f of nginx file (target >= 0.5), files.list %.2f of nginx /healthz (target >= 0.5; nginx serving the listing as a file: %.2f)\n", r/n, l/h, s/h }'
