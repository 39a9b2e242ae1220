#!/usr/bin/env bash
# The interpreter's speed, by hand (not a test): fib(30) written in QZ (bench/interp.qze), compiled
# by the built qzmake and run by bench/interp_driver, counted by callgrind (instructions per call:
# the Ir of fib(30) less that of fib(0), over its 2692537 calls) and timed beside its Lua 5.4 twin
# (bench/interp_fib.lua; best of three each, the call alone); then 1,000,000 runs started by world
# code with delays over 1-1000 ticks, all pending at once, ticked until each has added one to a
# global. Goals: at most 250 instructions per call, a ratio of at most 1.0, sleeps under 1 s.
#
# Usage: bench/interp.sh [build-dir]   (default: build)
# The Debian packages valgrind and lua5.4 are installed when missing (needs root); the driver and
# qzmake are built when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver=$build/bench/interp_driver
qzmake=$build/qzmake/qzmake

. bench/packages.sh
install_missing interp.sh valgrind lua5.4
[ -x "$driver" ] || cmake --build "$build" --target interp_driver >/dev/null
[ -x "$qzmake" ] || cmake --build "$build" --target qzmake >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp bench/interp.qze "$work/"
(cd "$work" && "$OLDPWD/$qzmake" interp.qze >/dev/null)
world=$work/interp.qzb
calls=2692537

ir() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$driver" "$world" fib "$1" >/dev/null 2>&1
  awk '/^totals:/ {print $2}' "$work/cg.out"
}
ir30=$(ir 30)
ir0=$(ir 0)
echo "fib(30): $calls calls, $(( (ir30 - ir0) / calls )) instructions per call (callgrind)"

# The seconds field of the best of three runs of a command that prints "... seconds S".
best() {
  local b=""
  for _ in 1 2 3; do
    local t
    t=$("$@" | awk '{for (i = 1; i < NF; i++) if ($i == "seconds") print $(i + 1)}')
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN {exit !(t < b)}'; then b=$t; fi
  done
  echo "$b"
}
t=$(best "$driver" "$world" fib 30)
l=$(best lua5.4 bench/interp_fib.lua 30)
awk -v t="$t" -v l="$l" 'BEGIN {printf "fib(30): %.3f s, lua5.4 %.3f s, ratio %.2f\n", t, l, t / l}'

s=$("$driver" "$world" sleeps 1000000 | awk '{for (i = 1; i < NF; i++) if ($i == "seconds") print $(i + 1)}')
awk -v s="$s" 'BEGIN {printf "sleeps: 1000000 scheduled and fired in %.3f s\n", s}'
