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
if [ ! -x build/qzmake/qzmake ] || [ ! -x build/wendrake/Wendrake ]; then
  echo "run: the compiler and the world server are not built yet; the library and tests are in build/"
  exit 0
fi
mkdir -p run
cp -r examples/hello/. run/
build/qzmake/qzmake run/hello.qze
exec build/wendrake/Wendrake run/hello.qzb "$port" -trusted
