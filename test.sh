#!/usr/bin/env bash
# Builds libvorn, its programs and tests, then runs every test: a plain build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of each fuzz entry point.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
bash scripts/deps.sh

jobs=$(nproc)
passed=0
failed=0

count_results() {   # reads a ctest log, adds its counts to the totals
  local line total nfail
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1 || true)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    nfail=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - nfail))
    failed=$((failed + nfail))
  fi
}

# Services the tests use for real (a MariaDB server on loopback) start here and stop on exit.
if [ -f scripts/testdb.sh ]; then
  # shellcheck source=/dev/null
  source scripts/testdb.sh
  testdb_start
  trap testdb_stop EXIT
fi

# Names every test that failed a run and then passed on a rerun: such a test is flaky, and the
# totals alone would hide it.
report_reruns() {   # suite name, ctest log
  awk -v suite="$1" '
    /Test +#[0-9]+: / {
      n = $0; sub(/.*Test +#/, "", n); sub(/:.*/, "", n)
      name = $0; sub(/.*Test +#[0-9]+: /, "", name); sub(/ \.\.\.*[ *]*(Passed|\*\*\*|Failed|Timeout|Exception|Not Run).*$/, "", name)
      if ($0 ~ /[.] +Passed +[0-9.]+ sec/) { if (n in failed) flaky[n] = name }
      else failed[n] = 1
    }
    END { for (n in flaky) printf "%s: passed only on a rerun: %s\n", suite, flaky[n] }
  ' "$2" | sort
}

status=0
run_suite() {   # name, build dir, cmake options...
  local name=$1 dir=$2; shift 2
  echo "== $name: configure and build"
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs"
  echo "== $name: tests"
  # A test that fails is run again, up to three runs in all: a few timing-bound tests can lose
  # a race on a loaded machine. Each failed run still prints its output above the summary.
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:3 2>&1 | tee "$dir.ctest.log"; then
    status=1
  fi
  count_results "$dir.ctest.log"
  report_reruns "$name" "$dir.ctest.log" | tee -a build/reruns.log
}

mkdir -p build
: >build/reruns.log
run_suite "plain" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite "sanitizers" build-asan -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_BENCH=OFF
unset ASAN_OPTIONS UBSAN_OPTIONS

# Fuzz entry points: built with clang, each run briefly over its seed corpus and fresh inputs.
if ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  echo "== fuzz: configure and build"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORN_FUZZ=ON -DVORN_TESTS=OFF -DVORN_BENCH=OFF >build-fuzz.configure.log 2>&1 \
    || { cat build-fuzz.configure.log; exit 1; }
  cmake --build build-fuzz -j "$jobs"
  # Each entry runs for its budget with a copy of its corpus; several run at once, and each
  # leaves its exit status beside its log.
  # An undefined behaviour the fuzz build reports stops the run and fails the entry, as in the
  # sanitizer suite (the fuzz build's UBSan would otherwise only print and go on).
  run_fuzz() {   # name
    local name=$1 corpus="$top/fuzz/corpus/$1" work rc=0
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus/." "$work/"
    # The outer limit catches an input that hangs where the fuzzer's own alarm can't reach it.
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 timeout -s KILL $(( ${VORN_FUZZ_SECONDS:-10} + 120 )) \
      build-fuzz/fuzz/"$name" -max_total_time="${VORN_FUZZ_SECONDS:-10}" -timeout=30 -rss_limit_mb=2048 \
      "$work" >"build-fuzz/$name.log" 2>&1 || rc=$?
    [ "$rc" = 137 ] && echo "killed after $(( ${VORN_FUZZ_SECONDS:-10} + 120 )) s: an input hung" >>"build-fuzz/$name.log"
    rm -rf "$work"
    echo "$rc" >"build-fuzz/$name.rc"
  }
  export -f run_fuzz
  export top
  fuzz_jobs=$(( jobs / 2 > 0 ? jobs / 2 : 1 ))
  names=()
  for src in fuzz/*_fuzz.cpp; do names+=("$(basename "$src" .cpp)"); done
  for name in "${names[@]}"; do rm -f "build-fuzz/$name.rc"; done
  # xargs waits for its own children only (the test database also runs under this shell).
  printf '%s\n' "${names[@]}" | xargs -P "$fuzz_jobs" -I{} bash -c 'run_fuzz "$1"' _ {} || true
  for name in "${names[@]}"; do
    if [ "$(cat "build-fuzz/$name.rc" 2>/dev/null || echo 1)" = 0 ]; then
      echo "fuzz $name: ok"; passed=$((passed + 1))
    else
      echo "fuzz $name: FAILED"; tail -n 40 "build-fuzz/$name.log"; failed=$((failed + 1)); status=1
    fi
  done
fi

if [ -s build/reruns.log ]; then echo "== flaky: these failed a run and passed on a rerun"; cat build/reruns.log; fi
echo "total: $passed passed, $failed failed"
exit $status
