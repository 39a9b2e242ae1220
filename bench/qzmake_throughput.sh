#!/usr/bin/env bash
# Compile throughput of qzmake beside the parse-only run of the Lua 5.4 compiler on a program of
# the same shape: about 100,000 source lines of types with vars, procs and verbs that hold loops,
# conditions, calls and embedded texts, and the same in Lua. Prints the lines per second of each
# (best of several runs) and the ratio qzmake / luac; the goal is a ratio of at least 1.
# A benchmark to run by hand, not a test.
#
# Usage: bench/qzmake_throughput.sh [build-dir] [runs]   (default: build, 5 runs)
# The Debian package lua5.4 is installed when luac5.4 is missing (needs root).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
qzmake=$build/qzmake/qzmake
if [ ! -x "$qzmake" ]; then
  echo "qzmake_throughput: $qzmake is not built (cmake --build $build --target qzmake)" >&2
  exit 1
fi
if ! command -v luac5.4 >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "qzmake_throughput: luac5.4 is missing and this is not root: apt-get install lua5.4" >&2
    exit 1
  fi
  echo "qzmake_throughput: installing lua5.4"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends lua5.4 >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
types=${QZMAKE_BENCH_TYPES:-4700}

# One type of each language per number; both spell the same vars, loops, branches, calls and
# texts, line for line where the languages allow.
python3 - "$work" "$types" <<'EOF'
import sys
work, types = sys.argv[1], int(sys.argv[2])
qz = ["// generated: compile throughput", "mob/player", "\tproc/send(t)", "\t\treturn t", ""]
lua = ["-- generated: compile throughput", "Player = {}",
       "function Player.send(self, t)", "  return t", "end", ""]
for i in range(types):
    qz += [
        f"obj/thing{i}",
        f"\tvar/count = {i}",
        f"\tvar/label = \"thing {i}\"",
        f"\tproc/tally(n)",
        f"\t\tvar/total = 0",
        f"\t\tfor (var/k = 1, k <= n, k++)",
        f"\t\t\tif (k % 3 == 0)",
        f"\t\t\t\ttotal += k * 2",
        f"\t\t\telse if (k % 5 == 0)",
        f"\t\t\t\ttotal -= 1",
        f"\t\t\telse",
        f"\t\t\t\ttotal = total + count",
        f"\t\twhile (total > 1000)",
        f"\t\t\ttotal = total / 2",
        f"\t\treturn total",
        f"\tverb/show()",
        f"\t\tvar/t",
        f"\t\tt = tally(10)",
        f"\t\tusr << \"Thing [label] counts [t] after [count] steps.\"",
        f"\t\tif (t > 50)",
        f"\t\t\tusr << \"That is a lot.\"",
        f"",
    ]
    lua += [
        f"Thing{i} = {{ count = {i},",
        f"  label = \"thing {i}\" }}",
        f"function Thing{i}.tally(self, n)",
        f"  local total = 0",
        f"  for k = 1, n do",
        f"    if k % 3 == 0 then",
        f"      total = total + k * 2",
        f"    elseif k % 5 == 0 then",
        f"      total = total - 1",
        f"    else",
        f"      total = total + self.count",
        f"    end",
        f"  end",
        f"  while total > 1000 do total = total / 2 end",
        f"  return total",
        f"end",
        f"function Thing{i}.show(self, usr)",
        f"  local t",
        f"  t = self:tally(10)",
        f"  usr:send(\"Thing \" .. self.label .. \" counts \" .. t .. \" after \" .. self.count .. \" steps.\")",
        f"  if t > 50 then usr:send(\"That is a lot.\") end",
        f"end",
    ]
open(f"{work}/bench.qze", "w").write("\n".join(qz) + "\n")
open(f"{work}/bench.lua", "w").write("\n".join(lua) + "\n")
EOF

qz_lines=$(wc -l <"$work/bench.qze")
lua_lines=$(wc -l <"$work/bench.lua")
home=$work/home
mkdir -p "$home"

# One timed run of a command, in nanoseconds; a failed run stops the benchmark.
time_once() {
  local start end
  start=$(date +%s%N)
  if ! "$@" >"$work/out.txt" 2>&1; then
    echo "qzmake_throughput: '$*' failed:" >&2
    head -20 "$work/out.txt" >&2
    exit 1
  fi
  end=$(date +%s%N)
  echo $((end - start))
}

# The two programs take turns, so that a change in the machine's state over the runs touches
# both alike; the best time of each is kept.
qz_ns=0
lua_ns=0
for _ in $(seq "$runs"); do
  t=$(HOME=$home time_once "$qzmake" "$work/bench.qze")
  if [ "$qz_ns" -eq 0 ] || [ "$t" -lt "$qz_ns" ]; then qz_ns=$t; fi
  t=$(time_once luac5.4 -p "$work/bench.lua")
  if [ "$lua_ns" -eq 0 ] || [ "$t" -lt "$lua_ns" ]; then lua_ns=$t; fi
done

python3 - "$qz_lines" "$qz_ns" "$lua_lines" "$lua_ns" "$runs" <<'EOF'
import sys
ql, qn, ll, ln, runs = (int(a) for a in sys.argv[1:])
qr = ql / (qn / 1e9)
lr = ll / (ln / 1e9)
print(f"qzmake   {ql:7d} lines  {qn / 1e6:9.1f} ms  {qr:12.0f} lines/s  (best of {runs})")
print(f"luac5.4  {ll:7d} lines  {ln / 1e6:9.1f} ms  {lr:12.0f} lines/s  (best of {runs})")
print(f"ratio qzmake / luac5.4: {qr / lr:.2f} (goal >= 1)")
EOF
