// The throwaway MariaDB server that scripts/testdb.sh starts for the database tests, as connect
// strings and credentials read from the VORN_TEST_DB_* variables. A test that needs it begins
// with VORN_REQUIRE_DB_SERVER(), which skips it when the variables are unset.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "libvorn/db/dbconn.h"

namespace vorntest {

struct DBServer {
  std::string socket, host, port, name, user, pass;

  static const char* Env(const char* n) {
    const char* v = getenv(n);
    return v && *v ? v : nullptr;
  }
  static bool Available() { return Env("VORN_TEST_DB_SOCKET") && Env("VORN_TEST_DB_PORT"); }
  DBServer() {
    if (!Available()) return;
    socket = Env("VORN_TEST_DB_SOCKET");
    port = Env("VORN_TEST_DB_PORT");
    host = Env("VORN_TEST_DB_HOST") ? Env("VORN_TEST_DB_HOST") : "127.0.0.1";
    name = Env("VORN_TEST_DB_NAME") ? Env("VORN_TEST_DB_NAME") : "vorntest";
    user = Env("VORN_TEST_DB_USER") ? Env("VORN_TEST_DB_USER") : "vorn";
    pass = Env("VORN_TEST_DB_PASS") ? Env("VORN_TEST_DB_PASS") : "";
  }
  std::string BySocket() const { return "dbi:mysql:" + name + ":localhost:" + socket; }
  std::string ByPort() const { return "dbi:mysql:" + name + ":" + host + ":" + port; }

  // Connects c by socket; false (with the reason as a test failure) when that fails.
  bool Connect(DBConnection& c, int mode = 0) const {
    bool ok = c.Connect(BySocket().c_str(), user.c_str(), pass.c_str(), mode, nullptr);
    EXPECT_TRUE(ok) << c.ErrorText();
    return ok;
  }
};

}  // namespace vorntest

#define VORN_REQUIRE_DB_SERVER()                                                              \
  do {                                                                                        \
    if (!vorntest::DBServer::Available())                                                     \
      GTEST_SKIP() << "no test database: run through test.sh, which starts one "              \
                      "(scripts/testdb.sh sets VORN_TEST_DB_SOCKET and VORN_TEST_DB_PORT)";   \
  } while (0)
