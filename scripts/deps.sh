#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the example need, when they are missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config clang
      zlib1g-dev libminizip-dev libpng-dev libjpeg62-turbo-dev libgif-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      libmariadb-dev-compat mariadb-server-core mariadb-client-core
      zip unzip gzip python3 libcrypt-dev
      libssl-dev openssl ca-certificates)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps: missing packages and not root; install them first: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
