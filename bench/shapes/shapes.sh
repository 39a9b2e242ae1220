#!/usr/bin/env bash
# The interpreter on the shapes of ordinary world code (bench/shapes/shapes.qze), by hand (not a
# test): for each shape, the machine instructions per pass counted by callgrind (the Ir of a run
# of n passes less that of a run of none, over the passes) beside its Lua twin's
# (bench/shapes/shapes.lua), and the time of a larger run beside lua5.4's, interleaved (the best
# of BENCH_BEST_OF runs each, default 5; the call alone).
#
# Usage: bench/shapes/shapes.sh [build-dir] [shape...]   (default: build, every shape)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
driver=$build/bench/interp_driver
qzmake=$build/qzmake/qzmake
rounds=${BENCH_BEST_OF:-5}
for tool in valgrind lua5.4; do
  command -v "$tool" >/dev/null 2>&1 || { echo "shapes.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$driver" ] || cmake --build "$build" --target interp_driver >/dev/null
[ -x "$qzmake" ] || cmake --build "$build" --target qzmake >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp bench/shapes/shapes.qze "$work/"
(cd "$work" && "$OLDPWD/$qzmake" shapes.qze >/dev/null)
world=$work/shapes.qzb
lua=bench/shapes/shapes.lua

# shape, n counted under callgrind, n timed. fib_local's passes are its calls.
table="while_loop 200000 5000000
two_statements 200000 3000000
fib_local 18 27
list_reads 200000 2000000
datum_vars 200000 3000000
call_locals 100000 2000000"

passes() {
  if [ "$1" = fib_local ]; then
    awk -v n="$2" 'BEGIN {a = 0; b = 1; for (i = 0; i < n + 1; i++) {t = a + b; a = b; b = t} print 2 * a - 1}'
  else
    echo "$2"
  fi
}
ir() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>&1
  awk '/^totals:/ {print $2}' "$work/cg.out"
}
seconds() { "$@" | awk '{for (i = 1; i < NF; i++) if ($i == "seconds") print $(i + 1)}'; }

printf "%-15s %10s %10s %9s %9s %7s\n" shape "Ir/pass" "lua Ir" "s" "lua s" ratio
echo "$table" | while read -r shape counted timed; do
  if [ $# -gt 0 ] && [[ " $* " != *" $shape "* ]]; then continue; fi
  p=$(passes "$shape" "$counted")
  base=1; [ "$shape" = fib_local ] || base=0
  q=$(( ($(ir "$driver" "$world" "$shape" "$counted") - $(ir "$driver" "$world" "$shape" 0)) / (p - base) ))
  l=$(( ($(ir lua5.4 "$lua" "$shape" "$counted") - $(ir lua5.4 "$lua" "$shape" 0)) / (p - base) ))
  bq="" bl=""
  for _ in $(seq "$rounds"); do
    t=$(seconds "$driver" "$world" "$shape" "$timed")
    u=$(seconds lua5.4 "$lua" "$shape" "$timed")
    bq=$(awk -v t="$t" -v b="$bq" 'BEGIN {print (b == "" || t < b) ? t : b}')
    bl=$(awk -v t="$u" -v b="$bl" 'BEGIN {print (b == "" || t < b) ? t : b}')
  done
  awk -v s="$shape" -v q="$q" -v l="$l" -v t="$bq" -v u="$bl" \
    'BEGIN {printf "%-15s %10d %10d %9.4f %9.4f %7.2f\n", s, q, l, t, u, t / u}'
done
