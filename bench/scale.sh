#!/usr/bin/env bash
# The server's scale figures, by hand (never a test), with loopback binary players
# (bench/binary_load) on the load world (bench/load.qze):
#   - 10,000 logged-in idle players held for 10 s: the tick overrun (goal under 5 %);
#   - 1,000 players walking and chatting for 60 s: the tick overrun (goal under 5 %) and the
#     server's resident memory at the end against its value 10 s into the run (goal within 5 %),
#     with the samples every 10 s beside it;
#   - 10,000 telnet logins, 1,000 connecting at a time (goal: under 5 s, the time per thousand
#     flat, the server's CPU per login the same for the last thousand as for the first);
#   - 5,000 telnet players walking and chatting for 60 s: the tick overrun (goal under 5 %);
#   - 2,000 telnet players resetting their connections at once while one more counts the
#     departures it hears (goal: every one, the world still up);
#   - a telnet player who never reads beside one who has the world told 60,000-character
#     lines for 20 s (goal: the talker is served throughout, the memory stays bounded);
#   for the last two the server's resident memory before and after.
# The overrun is world time against wall time: the share of the run's ticks the server missed.
#
# Usage: bench/scale.sh [build-dir]     (default: build)
# Sizes: BENCH_IDLE (10000), BENCH_IDLE_SECONDS (10), BENCH_WALKERS (1000), BENCH_WALK_SECONDS (60),
# BENCH_LEAVERS (2000), BENCH_SILENT_SECONDS (20), BENCH_LOGINS (10000), BENCH_TELNET_WALKERS (5000).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build=${1:-build}
idle=${BENCH_IDLE:-10000}
idleSeconds=${BENCH_IDLE_SECONDS:-10}
walkers=${BENCH_WALKERS:-1000}
walkSeconds=${BENCH_WALK_SECONDS:-60}
leavers=${BENCH_LEAVERS:-2000}
silentSeconds=${BENCH_SILENT_SECONDS:-20}
logins=${BENCH_LOGINS:-10000}
telnetWalkers=${BENCH_TELNET_WALKERS:-5000}

cmake --build "$build" --target qzmake Wendrake binary_load telnet_load >/dev/null
# Each side holds one descriptor per player.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

. bench/workdir.sh
# No hub: players from 127.0.0.1 vouch for themselves with their own certificates.
mkdir -p "$HOME/.qorva/cfg"
echo "hub-address none" >"$HOME/.qorva/cfg/qorva.txt"

cp bench/load.qze "$work/"
(cd "$work" && "$top/$build/qzmake/qzmake" load.qze >/dev/null)


echo "== $logins telnet logins, 1,000 connecting at a time"
start_world login
"$build/bench/telnet_load" "$server_port" login "$logins" 300 "$server_pid"
kill "$server_pid"

echo "== $idle idle binary players, ${idleSeconds} s"
start_world idle
"$build/bench/binary_load" "$work/load.qzb" "$server_port" "$server_pid" idle "$idle" "$idleSeconds"
kill "$server_pid"

echo "== $walkers binary players walking and chatting, ${walkSeconds} s"
start_world walk
"$build/bench/binary_load" "$work/load.qzb" "$server_port" "$server_pid" walk "$walkers" "$walkSeconds"
kill "$server_pid"

echo "== $telnetWalkers telnet players walking and chatting, ${walkSeconds} s"
start_world telnetwalk
"$build/bench/telnet_load" "$server_port" walk "$telnetWalkers" "$walkSeconds"
kill "$server_pid"

rss() { awk '/^VmRSS:/ {print $2 " kB"}' "/proc/$server_pid/status"; }

echo "== $leavers telnet players leaving at once"
start_world leave
echo "resident before: $(rss)"
"$build/bench/telnet_load" "$server_port" leave "$leavers" 60
echo "resident after: $(rss)"
kill "$server_pid"

echo "== a telnet player who never reads beside a talker, ${silentSeconds} s"
start_world silent
echo "resident before: $(rss)"
"$build/bench/telnet_load" "$server_port" silent 1 "$silentSeconds"
echo "resident after: $(rss)"
grep -h "Dropped the connection" "$work/world.silent.log" || true
kill "$server_pid"
