#!/usr/bin/env bash
# Builds the Debian package (with and without a control UI) and checks it in a
# throw-away root: installed files, modes and owners, the service user and its
# token, the unit (systemd-analyze), then removal and purge. Needs root for
# the owners; touches nothing outside the build directory and a temp dir.
set -uo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "test-package: run as root"; exit 1; }
scripts/setup.sh

# QAV_PKG_BUILD_DIR reuses an existing build (the test command passes its own)
# instead of a separate release build.
build=${QAV_PKG_BUILD_DIR:-build-pkg}
config=(-DCMAKE_BUILD_TYPE=Release -DQAV_TESTS=OFF)
[ -n "${QAV_PKG_BUILD_DIR:-}" ] && config=()
name=qav-fnos-agent
work=$(mktemp -d)
R=$work/root
restore_build() {  # the build dir must not keep pointing at the fake UI
  cmake -S . -B "$build" -UQAV_UI_DIST >/dev/null 2>&1
  rm -rf "$work"
}
trap restore_build EXIT

passed=0 failed=0
check() {  # description, command...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then passed=$((passed + 1))
  else failed=$((failed + 1)); echo "FAIL: $what"; fi
}
package() {  # UI directory, output .deb
  cmake -S . -B "$build" -G Ninja "${config[@]}" \
        -DQAV_UI_DIST="$1" >"$work/build.log" 2>&1 &&
    ninja -C "$build" -j1 $name >>"$work/build.log" 2>&1 &&
    (cd "$build" && cpack -B "$work/cpack") >>"$work/build.log" 2>&1 &&
    mv "$work"/cpack/${name}_*_amd64.deb "$2" ||
    { tail -30 "$work/build.log"; echo "test-package: package build failed"; exit 1; }
}
mode_owner() { [ "$(stat -c '%a %U:%G' "$1")" = "$2" ]; }
unit_has() { grep -qx "$2" <(dpkg-deb --fsys-tarfile "$1" | tar -xOf - ./lib/systemd/system/$name.service); }
pkg() { dpkg --root="$R" --force-depends --force-script-chrootless "$@" >>"$work/dpkg.log" 2>&1; }

mkdir -p "$work/ui/assets"
echo '<!doctype html><title>UI</title>' > "$work/ui/index.html"
echo 'void 0;' > "$work/ui/assets/app.js"
package "$work/no-ui" "$work/plain.deb"
package "$work/ui" "$work/ui.deb"

# Without a UI the gateway stays off (it would refuse to start); with one it is on.
check "package without UI ships no UI" \
  bash -c "! dpkg-deb -c '$work/plain.deb' | grep -q /usr/share/$name/ui"
check "package without UI leaves the gateway off" bash -c "! grep -q QAV_GATEWAY_SOCKET <(dpkg-deb --fsys-tarfile '$work/plain.deb' | tar -xOf - ./lib/systemd/system/$name.service)"
check "package with UI turns the gateway on" \
  unit_has "$work/ui.deb" "Environment=QAV_GATEWAY_SOCKET=%t/$name/gateway.sock"
deps=$(dpkg-deb -f "$work/ui.deb" Depends)
check "runtime libraries are dependencies" bash -c "for p in libboost-json1.81.0 libboost-url1.81.0 libcurl4 libssl3; do grep -qw \"\$p\" <<<'$deps' || exit 1; done"
check "agent.env is a conffile" \
  bash -c "dpkg-deb -I '$work/ui.deb' conffiles | grep -qx /etc/$name/agent.env"

# Throw-away root: an empty dpkg database and a passwd with root only. The
# maintainer scripts run without chroot and act on it through DPKG_ROOT.
mkdir -p "$R/etc" "$R/var/lib/dpkg/info" "$R/var/lib/dpkg/updates"
touch "$R/var/lib/dpkg/status"
echo 'root:x:0:0:root:/root:/bin/sh' > "$R/etc/passwd"
echo 'root:x:0:' > "$R/etc/group"
echo 'root:*:19000:0:99999:7:::' > "$R/etc/shadow"
echo 'root:*::' > "$R/etc/gshadow"

check "install into the throw-away root" pkg -i "$work/ui.deb"
user=$(awk -F: -v n=$name '$1 == n' "$R/etc/passwd")
IFS=: read -r _ _ uid gid _ home shell <<<"$user"
check "system user with its own group and no login" \
  bash -c "[ '${uid:-x}' -lt 1000 ] && [ '$shell' = /usr/sbin/nologin ] && [ '$home' = /var/lib/$name ] && grep -q '^$name:x:$gid:' '$R/etc/group'"
check "binary" mode_owner "$R/usr/bin/$name" "755 root:root"
check "start wrapper" mode_owner "$R/usr/lib/$name/start" "755 root:root"
check "unit" mode_owner "$R/lib/systemd/system/$name.service" "644 root:root"
check "settings directory" mode_owner "$R/etc/$name" "755 root:root"
check "environment file" mode_owner "$R/etc/$name/agent.env" "644 root:root"
check "control UI" mode_owner "$R/usr/share/$name/ui/assets/app.js" "644 root:root"
token=$(cat "$R/etc/$name/token" 2>/dev/null)
check "token: 0600, owned by the service user" \
  bash -c "[ \"\$(stat -c '%a %u:%g' '$R/etc/$name/token')\" = '600 $uid:$gid' ]"
check "token: 32 random bytes in hex" grep -qxE '[0-9a-f]{64}' <<<"$token"
check "token never printed" bash -c "! grep -qF '${token:-none}' '$work/dpkg.log'"
# The installed binary loads its libraries and refuses to run without a token.
check "installed binary runs" \
  bash -c "env -i '$R/usr/bin/$name' 2>&1 | grep -q 'token must be at least 32 bytes'"
# The wrapper carries the switch recorded by the control UI over a restart.
sed "s|^exec /usr/bin/$name\$|exec env|" "$R/usr/lib/$name/start" > "$work/start-env"
printf '1\n' > "$work/flag"
check "recorded Docker-actions switch wins at start" bash -c "QAV_ENABLE_DOCKER_ACTIONS=0 \
  QAV_DOCKER_ACTIONS_FILE='$work/flag' sh '$work/start-env' | grep -qx QAV_ENABLE_DOCKER_ACTIONS=1"
check "without a recorded switch the setting stays" bash -c "QAV_ENABLE_DOCKER_ACTIONS=1 \
  QAV_DOCKER_ACTIONS_FILE='$work/none' sh '$work/start-env' | grep -qx QAV_ENABLE_DOCKER_ACTIONS=1"

# verify resolves the unit's dependencies inside the root: lend it the targets.
mkdir -p "$R/usr/lib/systemd/system"
cp -P /lib/systemd/system/*.target "$R/usr/lib/systemd/system/"
check "systemd-analyze verify accepts the unit" \
  bash -c "out=\$(systemd-analyze verify --root='$R' $name.service 2>&1) && [ -z \"\$out\" ] || { echo \"\$out\" >&2; exit 1; }"
security=$(systemd-analyze security --offline=yes --root="$R" $name.service 2>&1 | grep 'Overall exposure')
echo "${security#→ }"
check "sandbox exposure at most 2.0" \
  awk -v s="$security" 'BEGIN { split(s, w, ": "); exit !(w[2] + 0 > 0 && w[2] + 0 <= 2.0) }'

check "reinstall" pkg -i "$work/ui.deb"
check "reinstall keeps the token" bash -c "[ \"\$(cat '$R/etc/$name/token')\" = '$token' ]"

mkdir -p "$R/var/lib/$name"
echo '{}' > "$R/var/lib/$name/audit.jsonl"
echo '{}' > "$R/var/lib/$name/relay.json"
check "remove" pkg -r $name
check "remove takes the program" test ! -e "$R/usr/bin/$name" -a ! -e "$R/lib/systemd/system/$name.service"
check "remove keeps token, settings, audit log and environment file" \
  test -s "$R/etc/$name/token" -a -e "$R/var/lib/$name/relay.json" -a -e "$R/var/lib/$name/audit.jsonl" -a -e "$R/etc/$name/agent.env"
check "purge" pkg --purge $name
check "purge deletes token, settings, audit log and environment file" \
  test ! -e "$R/etc/$name" -a ! -e "$R/var/lib/$name"

[ $failed = 0 ] || { echo "--- dpkg output"; cat "$work/dpkg.log"; }
echo "$passed passed, $failed failed"
[ $failed = 0 ]
