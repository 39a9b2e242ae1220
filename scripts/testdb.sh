# A throwaway MariaDB server for the database tests, sourced by test.sh.
#   testdb_start  makes a data directory in a fresh temporary folder, starts mariadbd on a free
#                 loopback port and a socket in that folder, creates a test database and a user
#                 with a password drawn for this run, and exports the VORN_TEST_DB_* variables
#                 that the tests read (they skip themselves when the variables are unset).
#   testdb_stop   stops that server by its pid file and removes the folder.
# Nothing here touches a system service or a system configuration file. The server runs as the
# calling user (root in CI, hence --user=root). Without mariadbd the tests skip, except under CI,
# where that is an error.

testdb_dir=""

testdb_log() { echo "testdb: $*" >&2; }

testdb_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

testdb_fail() {   # message: an error under CI, a notice (and skipped tests) elsewhere
  testdb_log "$1"
  if [ -n "$testdb_dir" ] && [ -f "$testdb_dir/server.log" ]; then
    tail -n 20 "$testdb_dir/server.log" >&2 || true
  fi
  testdb_stop
  if [ "${CI:-}" = "true" ]; then
    return 1
  fi
  testdb_log "database tests will be skipped"
  return 0
}

testdb_start() {
  local data sock pidf port pass i admin
  unset VORN_TEST_DB_SOCKET VORN_TEST_DB_HOST VORN_TEST_DB_PORT VORN_TEST_DB_NAME \
        VORN_TEST_DB_USER VORN_TEST_DB_PASS
  if ! command -v mariadbd >/dev/null 2>&1 && [ ! -x /usr/sbin/mariadbd ]; then
    testdb_fail "mariadbd not found (Debian: mariadb-server-core)"
    return
  fi
  local server
  server=$(command -v mariadbd || echo /usr/sbin/mariadbd)
  # A short fixed prefix keeps the socket path well inside the 108 bytes a socket name may have.
  testdb_dir=$(mktemp -d /tmp/vorndb.XXXXXX)
  data=$testdb_dir/data
  sock=$testdb_dir/db.sock
  pidf=$testdb_dir/db.pid
  mkdir -p "$data"
  admin=$(id -un)
  if ! mariadb-install-db --no-defaults --datadir="$data" --user="$admin" \
        --auth-root-authentication-method=socket --skip-test-db \
        >"$testdb_dir/install.log" 2>&1; then
    tail -n 20 "$testdb_dir/install.log" >&2 || true
    testdb_fail "mariadb-install-db failed"
    return
  fi
  # A free port can be taken by someone else before the server binds it: then try another.
  local attempt up=0 spid
  for attempt in 1 2 3; do
    port=$(testdb_free_port)
    "$server" --no-defaults --datadir="$data" --socket="$sock" --port="$port" \
        --bind-address=127.0.0.1 --user="$admin" --pid-file="$pidf" \
        --skip-name-resolve --innodb-buffer-pool-size=16M --loose-innodb-use-native-aio=0 \
        --skip-log-bin --max-connections=200 \
        </dev/null >"$testdb_dir/server.log" 2>&1 &
    spid=$!
    # Bounded wait: about 30 s at most, normally one or two.
    for i in $(seq 1 150); do
      if [ -S "$sock" ] && mariadb --no-defaults -S "$sock" -u"$admin" -e 'SELECT 1' >/dev/null 2>&1; then
        up=1
        break
      fi
      kill -0 "$spid" 2>/dev/null || break
      sleep 0.2
    done
    [ "$up" = 1 ] && break
    kill "$spid" 2>/dev/null || true
    wait "$spid" 2>/dev/null || true
  done
  if [ "$up" != 1 ]; then
    testdb_fail "the server did not start"
    return
  fi
  pass=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  if ! mariadb --no-defaults -S "$sock" -u"$admin" >"$testdb_dir/setup.log" 2>&1 <<EOF
CREATE DATABASE vorntest;
CREATE USER 'vorn'@'localhost' IDENTIFIED BY '$pass';
CREATE USER 'vorn'@'127.0.0.1' IDENTIFIED BY '$pass';
GRANT ALL ON vorntest.* TO 'vorn'@'localhost';
GRANT ALL ON vorntest.* TO 'vorn'@'127.0.0.1';
EOF
  then
    cat "$testdb_dir/setup.log" >&2 || true
    testdb_fail "creating the test database failed"
    return
  fi
  export VORN_TEST_DB_SOCKET=$sock VORN_TEST_DB_HOST=127.0.0.1 VORN_TEST_DB_PORT=$port \
         VORN_TEST_DB_NAME=vorntest VORN_TEST_DB_USER=vorn VORN_TEST_DB_PASS=$pass
  testdb_log "MariaDB on 127.0.0.1:$port and $sock"
}

testdb_stop() {
  local pid i
  [ -n "$testdb_dir" ] || return 0
  if [ -f "$testdb_dir/db.pid" ]; then
    pid=$(cat "$testdb_dir/db.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
      # SIGTERM is a clean shutdown; give it 20 s before the hard stop.
      for i in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
      done
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$testdb_dir"
  testdb_dir=""
  unset VORN_TEST_DB_SOCKET VORN_TEST_DB_HOST VORN_TEST_DB_PORT VORN_TEST_DB_NAME \
        VORN_TEST_DB_USER VORN_TEST_DB_PASS
  return 0
}
