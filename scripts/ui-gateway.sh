#!/usr/bin/env bash
# Runs the stand-in for the NAS's app gateway (Debian's nginx-light) in the
# foreground: 127.0.0.1:PORT forwards /app/qav-fnos-agent to the agent's
# gateway socket as an fnOS administrator.
#   scripts/ui-gateway.sh RUN_DIR PORT GATEWAY_SOCKET
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 RUN_DIR PORT GATEWAY_SOCKET" >&2; exit 2; }
run_dir=$(realpath -m "$1") port=$2 socket=$(realpath -m "$3")
template=$(dirname "$0")/../ui/dev/nginx.conf.in
mkdir -p "$run_dir/tmp"
# nginx workers must reach the socket (mode 0660): run them as this user.
user_line="user $(id -un) $(id -gn);"
[ "$(id -u)" -eq 0 ] || user_line=""
sed -e "s|@USER_LINE@|$user_line|" -e "s|@RUN_DIR@|$run_dir|g" -e "s|@PORT@|$port|g" \
    -e "s|@GATEWAY_SOCKET@|$socket|g" -e "s|@USER_ID@|admin|g" "$template" > "$run_dir/nginx.conf"
exec nginx -p "$run_dir" -e "$run_dir/error.log" -c "$run_dir/nginx.conf"
