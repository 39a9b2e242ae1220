#!/usr/bin/env bash
# The interpreter on programs written as world authors write QZ, by hand (not a test): each
# program of bench/programs/ (NAME.qze, with its Lua twin NAME.lua line for line, run through
# bench/programs/run.lua; the generator both Bounce and Storage use and the entry main(n) are
# shared: random.qze, harness.qze and random.lua, common.lua), and fib, loop, strings and lists
# of bench/interp.qze and bench/speed.qze with their Lua twins. Each is compiled by the built
# qzmake and run by bench/interp_driver, beside lua5.4 and LuaJIT's interpreter with its
# compiler off (luajit -joff); the runs are interleaved (every program on the three, round
# after round) and the best of the rounds is kept. Every run's result is checked: the programs
# of bench/programs/ check their own work and return 1 when it is right; the other four return
# a sum worked out below. Prints each program's seconds, its ratios to the two anchors and
# their geometric means; exits 1 when any run's result is wrong.
#
# Usage: bench/programs.sh [build-dir]   (default: build)
# Rounds: BENCH_ROUNDS (3). Only some programs: BENCH_PROGRAMS="bounce towers ...".
# The Debian packages lua5.4 and luajit are installed when missing (needs root); the driver and
# qzmake are built when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build=${1:-build}
rounds=${BENCH_ROUNDS:-3}
driver=$top/$build/bench/interp_driver
qzmake=$top/$build/qzmake/qzmake

. bench/packages.sh
install_missing programs.sh lua5.4 luajit
[ -x "$driver" ] || cmake --build "$build" --target interp_driver >/dev/null
[ -x "$qzmake" ] || cmake --build "$build" --target qzmake >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name, argument, expected result, the world's proc, the QZ source, the Lua twin's arguments
# before the argument. The sizes keep each run of lua5.4 near 0.3 s on this kind of machine,
# except havlak and cd, one round of which takes about 1.2 s and 0.7 s, and loop, whose sum
# would pass 2^24 (where 32-bit floats stop counting exactly) before that. The sums: fib(33) =
# 3524578; loop: 5000000 = 7 * 714285 + 5 passes of i % 7, 21 a cycle and 1 + 2 + 3 + 4 + 5 at
# the end; strings: "item I of 750000" has 15 characters and the digits of I, which add 9 + 90 *
# 2 + 900 * 3 + 9000 * 4 + 90000 * 5 + 650001 * 6 over I = 1 to 750000; lists: 45 for each of
# the 300000 runs of 0 to 9.
programs=(
  "bounce      350 1 main bench/programs/bounce.qze bench/programs/run.lua bounce"
  "list        600 1 main bench/programs/list.qze bench/programs/run.lua list"
  "mandelbrot    6 1 main bench/programs/mandelbrot.qze bench/programs/run.lua mandelbrot"
  "nbody       100 1 main bench/programs/nbody.qze bench/programs/run.lua nbody"
  "permute     300 1 main bench/programs/permute.qze bench/programs/run.lua permute"
  "queens      400 1 main bench/programs/queens.qze bench/programs/run.lua queens"
  "sieve      1400 1 main bench/programs/sieve.qze bench/programs/run.lua sieve"
  "storage      80 1 main bench/programs/storage.qze bench/programs/run.lua storage"
  "towers      160 1 main bench/programs/towers.qze bench/programs/run.lua towers"
  "richards    100 1 main bench/programs/richards.qze bench/programs/run.lua richards"
  "deltablue    80 1 main bench/programs/deltablue.qze bench/programs/run.lua deltablue"
  "json        250 1 main bench/programs/json.qze bench/programs/run.lua json"
  "havlak        1 1 main bench/programs/havlak.qze bench/programs/run.lua havlak"
  "cd            1 1 main bench/programs/cd.qze bench/programs/run.lua cd"
  "fib          33 3524578 fib bench/interp.qze bench/interp_fib.lua"
  "loop    5000000 15000000 loop bench/speed.qze bench/speed.lua loop"
  "strings  750000 15638895 strings bench/speed.qze bench/speed.lua strings"
  "lists   3000000 13500000 lists bench/speed.qze bench/speed.lua lists"
)
if [ -n "${BENCH_PROGRAMS:-}" ]; then
  chosen=()
  for p in "${programs[@]}"; do
    for want in $BENCH_PROGRAMS; do [ "${p%% *}" = "$want" ] && chosen+=("$p"); done
  done
  programs=("${chosen[@]}")
fi

# Each QZ source compiled once, in a folder of its own (a world's name is its file's) with the
# sources beside it, which it may include.
for p in "${programs[@]}"; do
  set -- $p
  src=$5
  out=$work/$(basename "${src%.qze}")
  [ -f "$out/$(basename "${src%.qze}").qzb" ] && continue
  mkdir -p "$out"
  cp "$(dirname "$src")"/*.qze "$out/"
  if ! (cd "$out" && "$qzmake" "$(basename "$src")" >"$out/qzmake.log" 2>&1); then
    cat "$out/qzmake.log" >&2
    echo "programs.sh: $src does not compile" >&2
    exit 1
  fi
done

declare -A best wrong
failed=0
# run KEY EXPECTED COMMAND...: one run; its seconds kept in best[KEY] when fewer, its result
# checked against EXPECTED.
run() {
  local key=$1 expected=$2
  shift 2
  local out result seconds
  out=$("$@" 2>"$work/stderr") || true
  result=$(awk '{for (i = 1; i < NF; i++) if ($i == "result") print $(i + 1)}' <<<"$out")
  seconds=$(awk '{for (i = 1; i < NF; i++) if ($i == "seconds") print $(i + 1)}' <<<"$out")
  if [ "$result" != "$expected" ] || [ -z "$seconds" ]; then
    echo "programs.sh: ${key}: result '${result}', expected ${expected}" >&2
    head -n 5 "$work/stderr" >&2
    failed=1
    wrong[${key% *}]=1
    return
  fi
  if [ -z "${best[$key]:-}" ] || awk -v t="$seconds" -v b="${best[$key]}" 'BEGIN {exit !(t < b)}'; then
    best[$key]=$seconds
  fi
}

for round in $(seq "$rounds"); do
  for p in "${programs[@]}"; do
    set -- $p
    name=$1 arg=$2 expected=$3 proc=$4 src=$5
    shift 5
    world=$work/$(basename "${src%.qze}")/$(basename "${src%.qze}").qzb
    run "$name qz" "$expected" "$driver" "$world" "$proc" "$arg"
    run "$name lua" "$expected" lua5.4 "$@" "$arg"
    run "$name jit" "$expected" luajit -joff "$@" "$arg"
  done
done

printf "%-11s %8s %8s %9s %7s %15s %7s\n" program size "QZ s" "lua5.4 s" ratio "luajit -joff s" ratio
for p in "${programs[@]}"; do
  set -- $p
  q=${best[$1 qz]:-0} l=${best[$1 lua]:-0} j=${best[$1 jit]:-0}
  w=""
  [ -n "${wrong[$1]:-}" ] && w="   wrong result"
  awk -v n="$1" -v a="$2" -v w="$w" -v q="$q" -v l="$l" -v j="$j" 'BEGIN {
    printf "%-11s %8s %8.3f %9.3f %7.2f %15.3f %7.2f%s\n", n, a, q, l, (l > 0 ? q / l : 0), j, (j > 0 ? q / j : 0), w
  }'
  group=all
  [[ $5 == bench/programs/* ]] && group=suite
  echo "$q $l $j $group" >>"$work/figures"
done
# mean GROUP LABEL [NOTE]: the geometric means of the ratios of the programs in GROUP (all: every
# one).
mean() {
  awk -v g="$1" -v label="$2" -v note="${3:-}" '$1 > 0 && $2 > 0 && $3 > 0 && (g == "all" || $4 == g) {sl += log($1 / $2); sj += log($1 / $3); n++}
    END {if (n) printf "geometric mean of %2d, %-17s %5.2f x lua5.4, %5.2f x luajit -joff%s\n", n, label ":", exp(sl / n), exp(sj / n), note}' \
    "$work/figures"
}
mean suite "bench/programs/"
mean all "all" "   (goal: at most 1.00 x lua5.4, none over 1.50)"
if [ "$failed" -ne 0 ]; then
  echo "programs.sh: some results were wrong (above)" >&2
  exit 1
fi
