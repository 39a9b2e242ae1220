#!/usr/bin/env bash
# The main job: build libvorn and its programs, compile the example world and serve it.
# Usage: ./run.sh [port]      (default port 5000; Ctrl-C stops the server)
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >build.configure.log 2>&1 \
  || { cat build.configure.log; exit 1; }
cmake --build build -j "$(nproc)"

port=${1:-5000}
world=examples/hello/hello.qze
if [ ! -x build/qzmake/qzmake ]; then
  echo "run: the compiler is not built; the library and tests are in build/"
  exit 1
fi
mkdir -p run
cp -r examples/hello/. run/
if ! build/qzmake/qzmake run/hello.qze; then
  echo "run: compiling $world failed" >&2
  exit 1
fi
echo "run: serving $world on port $port; play it with:  telnet 127.0.0.1 $port   (Ctrl-C stops the server)"
# Ctrl-C reaches the whole foreground group: the server, started in the background, ignores it,
# and this script asks it for its clean shutdown instead (worlds save, players are told).
build/wendrake/Wendrake run/hello.qzb "$port" &
server=$!
trap 'kill -TERM "$server" 2>/dev/null || true' INT TERM
status=0
wait "$server" || status=$?
if kill -0 "$server" 2>/dev/null; then
  status=0
  wait "$server" || status=$?
fi
exit "$status"
