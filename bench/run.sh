#!/usr/bin/env bash
# The performance pass, by hand (never a test): every figure beside its anchor measured in the
# same run on the same machine, with the ratio and the goal.
#   - the interpreter (bench/interp.sh): machine instructions per proc call of fib(30) under
#     callgrind, fib(30) beside Lua 5.4, 1,000,000 sleeping runs;
#   - a counting loop, texts built from numbers and a list (bench/speed.qze) beside Lua 5.4 and
#     CPython 3 (bench/speed.lua, bench/speed.py);
#   - the benchmark programs of bench/programs/ and the four above, each checking its result,
#     beside lua5.4 and luajit -joff, with the geometric means (bench/programs.sh);
#   - telnet round trips of 50 loopback players (bench/telnet_load) beside the inline PING of 50
#     clients on a redis-server started here, driven by the same load client;
#   - 10,000 idle telnet players held by one server, and 1,000 walking and chatting players for
#     60 s: the share of ticks the server missed (goal under 5 %) and its resident memory after
#     warm-up and at the end (goal: no growth);
#   - qzmake on a generated 100k-line project beside luac5.4 -p (bench/qzmake_throughput.sh).
#
# Usage: bench/run.sh [build-dir]     (default: build)
# Sizes: BENCH_IDLE (10000), BENCH_WALKERS (1000), BENCH_WALK_SECONDS (60), BENCH_RTT_SECONDS (10);
# runs of each timed program in the interpreter section, the best kept: BENCH_BEST_OF (9).
# The Debian packages valgrind, lua5.4, luajit, python3 and redis-server are installed when
# missing (needs root).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build=${1:-build}
idle=${BENCH_IDLE:-10000}
walkers=${BENCH_WALKERS:-1000}
walkSeconds=${BENCH_WALK_SECONDS:-60}
rttSeconds=${BENCH_RTT_SECONDS:-10}
bestOf=${BENCH_BEST_OF:-9}

. bench/packages.sh
install_missing run.sh valgrind lua5.4 luajit python3 redis-server
cmake --build "$build" --target qzmake Wendrake interp_driver telnet_load >/dev/null
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

. bench/workdir.sh

# figure NAME VALUE ANCHOR-NAME ANCHOR-VALUE GOAL: the ratio value / anchor beside the goal.
figure() {
  awk -v n="$1" -v v="$2" -v an="$3" -v a="$4" -v g="$5" \
    'BEGIN {printf "%-34s %12s   %-22s %12s   ratio %6.2f   goal %s\n", n, v, an, a, (a > 0 ? v / a : 0), g}'
}
# The seconds field of the best of $bestOf runs of a command that prints "... seconds S" (a
# handful of runs, since the times of one program swing with the machine's state).
best() {
  local b=""
  for _ in $(seq "$bestOf"); do
    local t
    t=$("$@" | awk '{for (i = 1; i < NF; i++) if ($i == "seconds") print $(i + 1)}')
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN {exit !(t < b)}'; then b=$t; fi
  done
  echo "$b"
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

echo "== interpreter"
bench/interp.sh "$build"

echo "== loop, texts and lists beside Lua 5.4 and CPython 3 (seconds, best of $bestOf)"
cp bench/speed.qze "$work/"
(cd "$work" && "$top/$build/qzmake/qzmake" speed.qze >/dev/null)
for b in "loop 3000000" "strings 500000" "lists 1000000"; do
  set -- $b
  q=$(best "$build/bench/interp_driver" "$work/speed.qzb" "$1" "$2")
  l=$(best lua5.4 bench/speed.lua "$1" "$2")
  p=$(best python3 bench/speed.py "$1" "$2")
  figure "$1($2) s" "$q" "lua5.4 s" "$l" "<= 1.00"
  figure "$1($2) s" "$q" "python3 s" "$p" "<= 1.00"
done

echo "== benchmark programs beside lua5.4 and luajit -joff (seconds, best of ${BENCH_ROUNDS:-3} interleaved rounds)"
bench/programs.sh "$build" || echo "(some programs gave wrong results: above)"

echo "== telnet round trips, 50 loopback players, ${rttSeconds} s"
cp bench/load.qze "$work/"
(cd "$work" && "$top/$build/qzmake/qzmake" load.qze >/dev/null)
start_world rtt
rtt=$("$build/bench/telnet_load" "$server_port" rtt 50 "$rttSeconds" | awk '{print $NF}')
kill "$server_pid"
redisPort=$(free_port)
redis-server --port "$redisPort" --bind 127.0.0.1 --protected-mode no --save "" --appendonly no --daemonize no >/dev/null &
pids+=("$!")
sleep 0.5
# The same load client on both sides: redis answers the inline PING of 50 clients with +PONG.
redis=$("$build/bench/telnet_load" "$redisPort" line 50 "$rttSeconds" PING +PONG | awk '{print $NF}')
figure "telnet commands/s" "$rtt" "redis PING (same client)/s" "${redis:-0}" ">= 1.00"

echo "== $idle idle telnet players, 10 s"
start_world idle
"$build/bench/telnet_load" "$server_port" idle "$idle" 10 2>"$work/idle.err" | tee "$work/idle.out"
grep "players in after" "$work/idle.err" || true
echo "resident memory: $(rss_kb "$server_pid") kB (goal: overrun under 5 %)"
kill "$server_pid"

echo "== $walkers walking and chatting players, ${walkSeconds} s"
start_world walk
"$build/bench/telnet_load" "$server_port" walk "$walkers" "$walkSeconds" >"$work/walk.out" 2>"$work/walk.err" &
loadPid=$!
pids+=("$loadPid")
while ! grep -q "players in after" "$work/walk.err"; do
  kill -0 "$loadPid" 2>/dev/null || break
  sleep 0.2
done
sleep $((walkSeconds / 6))
warm=$(rss_kb "$server_pid")
wait "$loadPid" || true
cat "$work/walk.out"
last=$(rss_kb "$server_pid")
figure "resident memory at the end kB" "$last" "after warm-up kB" "$warm" "<= 1.00 (no growth)"
kill "$server_pid"

echo "== qzmake beside luac5.4 -p"
bench/qzmake_throughput.sh "$build" "$bestOf"
