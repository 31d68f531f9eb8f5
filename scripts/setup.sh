#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, when missing.
set -euo pipefail
pkgs=(cmake ninja-build ccache g++ pkg-config
      libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
      libssl-dev libcurl4-openssl-dev libgtest-dev libgmock-dev
      clang-14 libclang-rt-14-dev
      docker.io busybox-static nginx-light wrk curl openssl ca-certificates procps nodejs
      chromium fonts-wqy-microhei
      systemd)  # systemd-analyze checks the packaged unit
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The control UI build and its browser tests need Node.js; Debian's is enough.
if ! command -v node >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm
fi
