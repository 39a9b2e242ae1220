#!/usr/bin/env bash
# Compile throughput of qzmake beside the Lua compilers on programs of the same shape: luac5.4's
# parse-only run and LuaJIT's bytecode writer (luajit -b). Two shapes of about 100,000 lines each:
#   types  - types with vars, procs and verbs that hold loops, conditions, calls and embedded
#            texts, as worlds are mostly written;
#   tables - datums that keep lists and associations, switch over texts and numbers, walk
#            containers and build texts from nested expressions.
# Each run is counted whole: the wall time until every process it started has ended, and the CPU
# time of all of them (a process that outlives the one that was started, tearing down or working
# ahead, is waited for and counted). Prints both figures of each compiler (best of several runs,
# taken in turns) and the ratios qzmake / luac5.4 and qzmake / luajit -b; the goal is a ratio of
# at least 1 beside luac5.4 by CPU on both shapes. The compiler's profile (VORN_PGO) is trained on
# other sources than these.
# A benchmark to run by hand, not a test.
#
# Usage: bench/qzmake_throughput.sh [build-dir] [runs]   (default: build, 5 runs)
# The Debian packages lua5.4 and luajit are installed when missing (needs root).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
qzmake=$build/qzmake/qzmake
if [ ! -x "$qzmake" ]; then
  echo "qzmake_throughput: $qzmake is not built (cmake --build $build --target qzmake)" >&2
  exit 1
fi
. bench/packages.sh
install_missing qzmake_throughput luac5.4=lua5.4 luajit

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
open(f"{work}/types.qze", "w").write("\n".join(qz) + "\n")
open(f"{work}/types.lua", "w").write("\n".join(lua) + "\n")

# The second shape, as many lines: datums keeping lists and associations, switches, walks over
# containers and texts built from nested expressions.
qz = ["// generated: compile throughput, tables", "proc/describe(x)", "\treturn \"<[x]>\"", ""]
lua = ["-- generated: compile throughput, tables", "function describe(x)",
       "  return \"<\" .. tostring(x) .. \">\"", "end", ""]
for i in range((types * 22) // 27):
    qz += [
        f"datum/ledger{i}",
        f"\tvar/list/items = list(\"a{i}\", \"b{i}\", {i}, {i + 1})",
        f"\tvar/list/prices = list(\"apple\" = {i % 7 + 1}, \"pear\" = {i % 5 + 2})",
        f"\tvar/name = \"ledger {i}\"",
        f"\tproc/add(item, price)",
        f"\t\titems += item",
        f"\t\tprices[item] = price * {i % 3 + 1}",
        f"\t\treturn items.len",
        f"\tproc/classify(v)",
        f"\t\tswitch (v)",
        f"\t\t\tif (0)",
        f"\t\t\t\treturn \"none\"",
        f"\t\t\tif (1 to 9)",
        f"\t\t\t\treturn \"few\"",
        f"\t\t\tif (\"apple\", \"pear\")",
        f"\t\t\t\treturn \"fruit\"",
        f"\t\treturn \"many\"",
        f"\tproc/total()",
        f"\t\tvar/sum = 0",
        f"\t\tfor (var/k in prices)",
        f"\t\t\tsum += prices[k] * ({i} % 4 + 1) - (sum > 100 ? 1 : 0)",
        f"\t\treturn describe(\"[name]: [sum] over [items.len] items, [classify(sum)]\")",
        f"",
    ]
    lua += [
        f"Ledger{i} = {{ items = {{ \"a{i}\", \"b{i}\", {i}, {i + 1} }},",
        f"  prices = {{ apple = {i % 7 + 1}, pear = {i % 5 + 2} }},",
        f"  name = \"ledger {i}\" }}",
        f"function Ledger{i}.add(self, item, price)",
        f"  self.items[#self.items + 1] = item",
        f"  self.prices[item] = price * {i % 3 + 1}",
        f"  return #self.items",
        f"end",
        f"function Ledger{i}.classify(self, v)",
        f"  if v == 0 then",
        f"    return \"none\"",
        f"  elseif type(v) == \"number\" and v >= 1 and v <= 9 then",
        f"    return \"few\"",
        f"  elseif v == \"apple\" or v == \"pear\" then",
        f"    return \"fruit\"",
        f"  end",
        f"  return \"many\"",
        f"end",
        f"function Ledger{i}.total(self)",
        f"  local sum = 0",
        f"  for k, p in pairs(self.prices) do",
        f"    sum = sum + p * ({i} % 4 + 1) - (sum > 100 and 1 or 0)",
        f"  end",
        f"  return describe(self.name .. \": \" .. sum .. \" over \" .. #self.items .. \" items, \" .. self:classify(sum))",
        f"end",
    ]
open(f"{work}/tables.qze", "w").write("\n".join(qz) + "\n")
open(f"{work}/tables.lua", "w").write("\n".join(lua) + "\n")
EOF

home=$work/home
mkdir -p "$home"

# One run of a command counted whole, as "wall-ns cpu-ns": the runner becomes the reaper of every
# process the command starts and waits until the last of them has ended; the CPU time is that of
# all of them. A failed run stops the benchmark.
run_once() {
  python3 - "$work/out.txt" "$@" <<'PY'
import ctypes, os, resource, sys, time
out, cmd = sys.argv[1], sys.argv[2:]
ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
before = resource.getrusage(resource.RUSAGE_CHILDREN)  # what started this runner, if anything
start = time.monotonic_ns()
pid = os.fork()
if pid == 0:
    fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.dup2(fd, 1)
    os.dup2(fd, 2)
    os.execvp(cmd[0], cmd)
status = None
while True:
    try:
        got, st = os.wait()
    except ChildProcessError:
        break
    if got == pid:
        status = st
wall = time.monotonic_ns() - start
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
if status is None or os.waitstatus_to_exitcode(status) != 0:
    sys.exit(1)
print(wall, int((ru.ru_utime + ru.ru_stime - before.ru_utime - before.ru_stime) * 1e9))
PY
}

measure() {   # shape: prints the figures of the three compilers on it
  local shape=$1 q l j i t
  local -A wall=() cpu=()
  for _ in $(seq "$runs"); do
    for tool in qzmake luac luajit; do
      case $tool in
        qzmake) t=$(HOME=$home run_once "$qzmake" "$work/$shape.qze") || { echo "qzmake_throughput: qzmake failed on $shape:" >&2; head -20 "$work/out.txt" >&2; exit 1; } ;;
        luac) t=$(run_once luac5.4 -p "$work/$shape.lua") || { echo "qzmake_throughput: luac5.4 failed on $shape" >&2; head -20 "$work/out.txt" >&2; exit 1; } ;;
        luajit) t=$(run_once luajit -b "$work/$shape.lua" "$work/$shape.out") || { echo "qzmake_throughput: luajit failed on $shape" >&2; head -20 "$work/out.txt" >&2; exit 1; } ;;
      esac
      set -- $t
      if [ -z "${wall[$tool]:-}" ] || [ "$1" -lt "${wall[$tool]}" ]; then wall[$tool]=$1; fi
      if [ -z "${cpu[$tool]:-}" ] || [ "$2" -lt "${cpu[$tool]}" ]; then cpu[$tool]=$2; fi
    done
  done
  python3 - "$shape" "$(wc -l <"$work/$shape.qze")" "$(wc -l <"$work/$shape.lua")" "$runs" \
    "${wall[qzmake]}" "${cpu[qzmake]}" "${wall[luac]}" "${cpu[luac]}" "${wall[luajit]}" "${cpu[luajit]}" <<'PY'
import sys
shape, ql, ll, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
qw, qc, lw, lc, jw, jc = (int(a) for a in sys.argv[5:])
def rate(lines, ns): return lines / (ns / 1e9)
print(f"{shape}: qzmake {ql} lines, Lua {ll} lines (best of {runs}; wall until the last process ends, CPU of all)")
for name, lines, w, c in (("qzmake", ql, qw, qc), ("luac5.4 -p", ll, lw, lc), ("luajit -b", ll, jw, jc)):
    print(f"  {name:11s} wall {w / 1e6:8.1f} ms {rate(lines, w):11.0f} lines/s   cpu {c / 1e6:8.1f} ms {rate(lines, c):11.0f} lines/s")
print(f"  ratio qzmake / luac5.4: cpu {rate(ql, qc) / rate(ll, lc):.2f} (goal >= 1), wall {rate(ql, qw) / rate(ll, lw):.2f}")
print(f"  ratio qzmake / luajit -b: cpu {rate(ql, qc) / rate(ll, jc):.2f}, wall {rate(ql, qw) / rate(ll, jw):.2f}")
PY
}

measure types
measure tables
