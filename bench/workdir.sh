# Sourced by the bench scripts: a scratch directory for the run ($work) with a HOME of its own,
# and the programs a script starts ($pids), all stopped and the directory removed at exit; and
# start_world, which serves the compiled load world ($work/load.qzb) with $top/$build's Wendrake.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home
mkdir -p "$HOME"

# Starts the load world on a port of its own (the log named by $1); sets server_pid and server_port.
start_world() {
  local log=$work/world.$1.log
  (cd "$work" && exec "$top/$build/wendrake/Wendrake" load.qzb 0 -nologdates 2>"$log" >/dev/null) &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 100); do
    grep -q "World opened on network port" "$log" 2>/dev/null && break
    sleep 0.1
  done
  server_port=$(grep -o "network port [0-9]*" "$log" | head -n 1 | awk '{print $3}')
}
