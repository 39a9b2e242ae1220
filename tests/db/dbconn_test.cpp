#include "libvorn/db/dbconn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "tests/db/dbserver.h"
#include "tests/testlib/testlib.h"

using vorntest::DBServer;
using vorntest::EnvGuard;

namespace {

// ---- Without a server: connect strings, life cycle, the not-connected paths ----

TEST(DBConnectionTest, ConnectStringsThatNameNoUsableDriver) {
  struct Case {
    const char* connect;
    int sysError;
    int driverCode;
    std::string text;
  } cases[] = {
      {nullptr, EINVAL, 0, strerror(EINVAL)},
      {"mysql:db", 0, 0, "Invalid database identifier: mysql:db"},
      {"DBI:mysql:db", 0, 0, "Invalid database identifier: DBI:mysql:db"},
      {"", 0, 0, "Invalid database identifier: "},
      {"dbi:pg:db", EINVAL, 0, strerror(EINVAL)},
      {"dbi", EINVAL, 0, strerror(EINVAL)},
      // The driver exists but the target is missing: its own failure, with its own text.
      {"dbi:mysql", 0, kDBInvalid, strerror(EINVAL)},
  };
  for (const Case& c : cases) {
    DBConnection conn;
    EXPECT_FALSE(conn.Connect(c.connect, "u", "p", 0, nullptr)) << c.connect;
    EXPECT_FALSE(conn.IsConnected());
    EXPECT_EQ(conn.sysError, c.sysError) << (c.connect ? c.connect : "(null)");
    EXPECT_EQ(conn.driverCode, c.driverCode) << (c.connect ? c.connect : "(null)");
    EXPECT_EQ(conn.ErrorText(), c.text);
  }
}

TEST(DBConnectionTest, NotConnectedOperationsFailWithoutTouchingBuffers) {
  DBConnection conn;
  char out[16] = "untouched";
  EXPECT_EQ(conn.QuoteBound("x", 1), 0u);
  EXPECT_EQ(conn.TimeBound(5), 0u);
  EXPECT_FALSE(conn.Quote("x", 1, out, sizeof out));
  EXPECT_EQ(conn.sysError, EIO);
  EXPECT_FALSE(conn.FormatTime(5, out, sizeof out));
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(conn.NewQuery("SELECT 1"), nullptr);
  EXPECT_EQ(conn.sysError, EIO);
  EXPECT_EQ(conn.ErrorText(), std::string(strerror(EIO)));

  DBQuery never;
  EXPECT_FALSE(never.Execute("SELECT 1"));
  EXPECT_STREQ(never.ErrorText(), "not connected");
  EXPECT_FALSE(never.Attach(nullptr, 2));
  EXPECT_EQ(never.mode, 2);
  EXPECT_FALSE(never.NextRow());
  EXPECT_FALSE(never.Rewind());
  EXPECT_EQ(never.RowCount(), -1);
  EXPECT_EQ(never.InsertId(), 0);
  DBColumnInfo info;
  EXPECT_FALSE(never.ColumnInfo(0, &info));
  EXPECT_EQ(never.sysError, EIO);
  EXPECT_EQ(never.ColumnInt(0, 17), 17);

  // Attached to a connection that never connected: still "not connected", and a quoted append
  // records the failure on both objects.
  DBQuery q(&conn, 0);
  EXPECT_TRUE(q.Attach(nullptr, 0));
  EXPECT_FALSE(q.Execute());
  EXPECT_STREQ(q.ErrorText(), "not connected");
  conn.SetSystemError(0);
  q.AppendQuoted("a'b");
  EXPECT_EQ(q.sysError, EIO);
  EXPECT_EQ(conn.sysError, EIO);
  EXPECT_EQ(q.sql, nullptr);
}

TEST(DBConnectionTest, UseCountsKeepTheConnectionUntilItsLastQueryLeaves) {
  DBConnection* conn = new DBConnection;
  EXPECT_EQ(conn->useCount, 1);
  DBQuery a(conn, 1), b("SELECT 1", conn, 2);
  EXPECT_EQ(conn->useCount, 3);
  EXPECT_EQ(conn->queries, &b);   // newest first
  EXPECT_EQ(b.next, &a);
  EXPECT_EQ(a.prev, &b);
  EXPECT_STREQ(b.sql, "SELECT 1");
  EXPECT_EQ(b.mode, 2);

  conn->Release();                 // the owner's use
  EXPECT_EQ(conn->useCount, 2);
  EXPECT_TRUE(a.Attach(conn, 0));  // the same connection: nothing changes
  EXPECT_EQ(conn->useCount, 2);
  EXPECT_EQ(a.mode, 1);
  a.Detach();
  EXPECT_EQ(a.connection, nullptr);
  EXPECT_EQ(conn->queries, &b);
  EXPECT_EQ(b.next, nullptr);
  EXPECT_EQ(conn->useCount, 1);
  b.Detach();                      // the last use: the connection is deleted (ASan checks)
  EXPECT_EQ(b.connection, nullptr);
  EXPECT_STREQ(b.sql, "SELECT 1");
}

TEST(DBConnectionTest, DestroyingTheConnectionDetachesItsQueries) {
  DBQuery a, b;
  DBQuery copy;
  {
    DBConnection conn;
    ASSERT_TRUE(a.Attach(&conn, 0));
    ASSERT_TRUE(b.Attach(&conn, 2));
    b.AppendRaw("SELECT ").AppendInt(-4).AppendRaw(" + ").AppendUInt(5);
    copy.Assign(b);
    EXPECT_EQ(copy.connection, &conn);
    EXPECT_EQ(copy.mode, 2);
    EXPECT_STREQ(copy.sql, "SELECT -4 + 5");
    EXPECT_EQ(conn.useCount, 4);
  }
  for (DBQuery* q : {&a, &b, &copy}) {
    EXPECT_EQ(q->connection, nullptr);
    EXPECT_EQ(q->next, nullptr);
    EXPECT_EQ(q->prev, nullptr);
  }
  DBConnection other;
  EXPECT_TRUE(b.Attach(&other, 0));   // still usable
  EXPECT_EQ(other.useCount, 2);
  EXPECT_EQ(other.queries, &b);
  b.Init();
  EXPECT_EQ(b.connection, nullptr);
  EXPECT_EQ(b.sql, nullptr);
  EXPECT_EQ(b.mode, 0);
  EXPECT_EQ(other.useCount, 1);
}

TEST(DBQueryTest, AppendingTheQuerysOwnTextAndClearing) {
  DBQuery q;
  q.AppendRaw("ab");
  q.AppendRaw(q.sql);
  q.AppendRaw(q.sql + 3);
  EXPECT_STREQ(q.sql, "ababb");
  q.AppendRaw(nullptr);
  EXPECT_STREQ(q.sql, "ababb");
  q.quoteMode = q.timeMode = 1;
  q.ClearText();
  EXPECT_EQ(q.sql, nullptr);
  EXPECT_EQ(q.quoteMode, 0);
  EXPECT_EQ(q.timeMode, 0);
}

// ---- Against the test server ----

class DBServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    VORN_REQUIRE_DB_SERVER();
    ASSERT_TRUE(server.Connect(conn));
  }
  // Runs sql on a scratch query and fails the test when that fails.
  void Run(const char* sql) {
    DBQuery q(sql, &conn, 1);
    ASSERT_TRUE(q.Execute()) << sql << ": " << q.ErrorText();
  }
  // The first column of the first row of sql, or "(none)".
  std::string Scalar(const char* sql) {
    DBQuery q(sql, &conn, 1);
    if (!q.Execute()) return std::string("(error) ") + q.ErrorText();
    if (!q.NextRow()) return "(none)";
    return q.row[0] ? q.row[0] : "(null)";
  }
  DBServer server;
  DBConnection conn;
};

TEST_F(DBServerTest, ConnectsBySocketAndByHostAndPort) {
  for (const std::string& target : {server.BySocket(), server.ByPort()}) {
    DBConnection c;
    ASSERT_TRUE(c.Connect(target.c_str(), server.user.c_str(), server.pass.c_str(), 2, nullptr))
        << target << ": " << c.ErrorText();
    EXPECT_TRUE(c.IsConnected());
    EXPECT_EQ(c.defaultMode, 2);
    DBQuery* q = c.NewQuery("SELECT DATABASE(), 6 * 7");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->mode, 2);
    ASSERT_TRUE(q->Execute()) << q->ErrorText();
    ASSERT_TRUE(q->NextRow());
    EXPECT_EQ(std::string(q->row[0]), server.name);
    EXPECT_EQ(q->ColumnInt(1, 0), 42);
    EXPECT_FALSE(q->NextRow());
    delete q;
  }
}

TEST_F(DBServerTest, RefusedLoginsAndStatementsKeepTheServersText) {
  DBConnection c;
  EXPECT_FALSE(c.Connect(server.BySocket().c_str(), server.user.c_str(), "wrong", 0, nullptr));
  EXPECT_FALSE(c.IsConnected());
  EXPECT_EQ(c.driverCode, 1045);
  EXPECT_NE(strstr(c.ErrorText(), "Access denied"), nullptr) << c.ErrorText();

  DBQuery q(&conn, 1);
  EXPECT_FALSE(q.Execute("SELEC 1"));
  EXPECT_EQ(q.driverCode, 1064);
  std::string text = q.ErrorText();
  EXPECT_NE(text.find("SQL syntax"), std::string::npos) << text;
  EXPECT_TRUE(q.Execute("SELECT 1"));
  EXPECT_EQ(q.driverCode, 0);
  EXPECT_EQ(q.ErrorText(), text);   // a success keeps the last failure's text
}

TEST_F(DBServerTest, StoredRowsCountRewindAndReadAsNumbers) {
  Run("CREATE TEMPORARY TABLE n (id INT AUTO_INCREMENT PRIMARY KEY, t VARCHAR(20))");
  DBQuery ins(&conn, 1);
  const char* const texts[] = {"42abc", "abc", nullptr, "-7", "99999999999", "300", " 12"};
  for (const char* t : texts) {
    ins.ClearText();
    ins.AppendRaw("INSERT INTO n (t) VALUES (").AppendQuoted(t).AppendRaw(")");
    ASSERT_TRUE(ins.Execute()) << ins.sql << ": " << ins.ErrorText();
  }
  EXPECT_EQ(ins.InsertId(), 7);
  EXPECT_EQ(ins.RowsAffected(), 1);

  DBQuery q("SELECT id, t, LENGTH(t) FROM n ORDER BY id", &conn, 1);
  ASSERT_TRUE(q.Execute()) << q.ErrorText();
  EXPECT_EQ(q.fieldCount, 3);
  EXPECT_EQ(q.RowCount(), 7);
  EXPECT_EQ(q.RowsAffected(), -1);
  struct Expect {
    int asInt;
    unsigned long asULong;
    uint8_t asByte;
  } expect[] = {
      {42, 42, 42}, {-1, 9, 9}, {-1, 9, 9}, {-7, static_cast<unsigned long>(-7), 0xf9},
      {INT_MAX, 99999999999UL, 99999999999UL & 0xff}, {300, 300, 44}, {12, 12, 12},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const Expect& e : expect) {
      ASSERT_TRUE(q.NextRow());
      SCOPED_TRACE(q.row[1] ? q.row[1] : "(null)");
      EXPECT_EQ(q.ColumnInt(1, -1), e.asInt);
      EXPECT_EQ(q.ColumnULong(1, 9), e.asULong);
      EXPECT_EQ(q.ColumnByte(1, 9), e.asByte);
      if (q.row[1]) {
        EXPECT_EQ(q.lengths[1], strlen(q.row[1]));
      }
      EXPECT_EQ(q.ColumnInt(3, -5), -5);    // past the row's columns
      EXPECT_EQ(q.ColumnInt(-1, -5), -5);
    }
    EXPECT_FALSE(q.NextRow());
    EXPECT_EQ(q.ColumnInt(0, -5), -5);      // no current row
    ASSERT_TRUE(q.Rewind());
  }
  DBColumnInfo info;
  ASSERT_TRUE(q.ColumnInfo(1, &info));
  EXPECT_STREQ(info.name, "t");
  EXPECT_EQ(info.type, kDBColString);
  EXPECT_FALSE(q.ColumnInfo(9, &info));
  EXPECT_EQ(q.driverCode, kDBInvalid);

  DBQuery upd("UPDATE n SET t = 'x' WHERE id <= 2", &conn, 1);
  ASSERT_TRUE(upd.Execute());
  EXPECT_EQ(upd.RowsAffected(), 2);
  EXPECT_EQ(upd.AffectedRows(), 2);
  EXPECT_EQ(upd.result, nullptr);
}

TEST_F(DBServerTest, StreamedRowsAndTheFollowingStatement) {
  Run("CREATE TEMPORARY TABLE s (v INT)");
  Run("INSERT INTO s VALUES (1),(2),(3)");
  DBQuery q("SELECT v FROM s ORDER BY v", &conn, kDBCursorStream);
  ASSERT_TRUE(q.Execute());
  EXPECT_EQ(q.RowCount(), -1);
  EXPECT_FALSE(q.Rewind());
  EXPECT_STREQ(q.ErrorText(), "cursor incapable");
  ASSERT_TRUE(q.NextRow());
  EXPECT_EQ(q.ColumnInt(0, 0), 1);
  // Executing again drops the half-read stream, so the connection stays in step.
  ASSERT_TRUE(q.Execute("SELECT COUNT(*) FROM s", nullptr, 1)) << q.ErrorText();
  ASSERT_TRUE(q.NextRow());
  EXPECT_EQ(q.ColumnInt(0, 0), 3);
  EXPECT_EQ(q.RowCount(), 1);

  // Rows asked for in a mode that reads none do not block the next statement.
  DBQuery drop("SELECT v FROM s", &conn, kDBCursorNone);
  ASSERT_TRUE(drop.Execute());
  EXPECT_EQ(drop.result, nullptr);
  EXPECT_EQ(drop.fieldCount, 1);
  EXPECT_FALSE(drop.NextRow());
  EXPECT_EQ(Scalar("SELECT SUM(v) FROM s"), "6");
}

TEST_F(DBServerTest, QuoteModeAndTimeModeBuildLiterals) {
  EnvGuard env;
  env.Set("TZ", "UTC");
  tzset();
  DBQuery q(&conn, 1);
  q.AppendRaw("SELECT ").Append("a'b").AppendRaw(", ");
  q.quoteMode = 1;
  q.Append("a'b").AppendRaw(", ").Append(nullptr);
  q.quoteMode = 0;
  q.timeMode = 1;
  q.AppendRaw(", ").AppendInt(0);
  EXPECT_EQ(q.timeMode, 0);
  q.AppendRaw(", ").AppendInt(0);
  q.timeMode = 1;
  q.AppendRaw(", ").AppendUInt(86400);
  q.AppendRaw(", ").AppendTime(60);
  EXPECT_STREQ(q.sql,
               "SELECT a'b, 'a\\'b', NULL, NULL, 0, '1970-01-02 00:00:00', "
               "'1970-01-01 00:01:00'");

  char out[8];
  EXPECT_EQ(conn.QuoteBound(nullptr, 0), 5u);
  EXPECT_TRUE(conn.Quote(nullptr, 0, out, 5));
  EXPECT_STREQ(out, "NULL");
  EXPECT_FALSE(conn.Quote(nullptr, 0, out, 4));
  EXPECT_EQ(conn.sysError, EIO);
  EXPECT_FALSE(conn.Quote("x", 1, nullptr, 5));
  EXPECT_EQ(conn.sysError, ENOMEM);
  EXPECT_FALSE(conn.Quote("abcdefgh", 8, out, sizeof out));
  EXPECT_EQ(conn.driverCode, kDBBufferTooSmall);
  EXPECT_EQ(conn.TimeBound(0), 5u);
  EXPECT_EQ(conn.TimeBound(1), 22u);
  EXPECT_FALSE(conn.FormatTime(1, out, sizeof out));

  // The quoted text survives the trip: what goes in comes back byte for byte.
  std::string nasty = "it's \\ \"q\" \n\r\x1a end";
  nasty.push_back('\0');
  nasty += "tail";
  DBQuery echo(&conn, 1);
  echo.AppendRaw("SELECT ").AppendQuoted(nasty.data(), static_cast<unsigned>(nasty.size()));
  ASSERT_TRUE(echo.Execute()) << echo.ErrorText();
  ASSERT_TRUE(echo.NextRow());
  EXPECT_EQ(std::string(echo.row[0], echo.lengths[0]), nasty);
  env.Set("TZ", nullptr);
  tzset();
}

TEST_F(DBServerTest, HalfBuiltStatementsNeverRun) {
  // A real table (a temporary one would end with the connection), named for this process.
  std::string table = "half_" + std::to_string(getpid());
  auto sql = [&](const std::string& pattern) {
    std::string s = pattern;
    for (size_t at; (at = s.find("@")) != std::string::npos;) s.replace(at, 1, table);
    return s;
  };
  Run(sql("CREATE TABLE @ (v VARCHAR(10))").c_str());
  DBQuery q(&conn, 1);
  q.AppendRaw(sql("INSERT INTO @ VALUES (").c_str());
  conn.Close();
  q.AppendQuoted("lost").AppendRaw(")");   // cannot quote: the text is incomplete
  EXPECT_EQ(std::string(q.sql), sql("INSERT INTO @ VALUES ()"));
  EXPECT_EQ(q.sysError, EIO);
  ASSERT_TRUE(server.Connect(conn));
  EXPECT_FALSE(q.Execute());
  EXPECT_EQ(q.sysError, EIO);                // the append's failure, not a server error
  EXPECT_EQ(q.driverCode, 0);
  EXPECT_EQ(Scalar(sql("SELECT COUNT(*) FROM @").c_str()), "0");

  DBQuery copy;
  copy.Assign(q);
  EXPECT_FALSE(copy.Execute());              // a copy of an incomplete text is incomplete
  q.ClearText();
  q.AppendRaw(sql("INSERT INTO @ VALUES (").c_str()).AppendQuoted("kept").AppendRaw(")");
  ASSERT_TRUE(q.Execute()) << q.ErrorText();
  EXPECT_TRUE(copy.Execute(sql("INSERT INTO @ VALUES ('new')").c_str()));   // a new text runs
  EXPECT_EQ(Scalar(sql("SELECT GROUP_CONCAT(v ORDER BY v) FROM @").c_str()), "kept,new");
  Run(sql("DROP TABLE @").c_str());
}

TEST_F(DBServerTest, ReconnectingAndClosingFreeTheResultsOfAttachedQueries) {
  std::string first = Scalar("SELECT CONNECTION_ID()");
  DBQuery q("SELECT 1 UNION SELECT 2", &conn, 1);
  ASSERT_TRUE(q.Execute());
  ASSERT_TRUE(q.NextRow());
  ASSERT_TRUE(server.Connect(conn));   // closes the first connection before anything else
  EXPECT_EQ(q.result, nullptr);
  EXPECT_EQ(q.row, nullptr);
  EXPECT_EQ(q.connection, &conn);
  EXPECT_NE(Scalar("SELECT CONNECTION_ID()"), first);
  ASSERT_TRUE(q.Execute()) << q.ErrorText();

  DBQuery streamed("SELECT 1 UNION SELECT 2", &conn, 2);
  ASSERT_TRUE(streamed.Execute());
  conn.Close();
  EXPECT_EQ(streamed.result, nullptr);
  EXPECT_EQ(q.result, nullptr);
  EXPECT_EQ(q.connection, &conn);       // still attached, but not connected
  EXPECT_FALSE(q.Execute());
  EXPECT_STREQ(q.ErrorText(), "not connected");
  EXPECT_EQ(q.InsertId(), 0);
}

TEST_F(DBServerTest, AttachingElsewhereDropsTheOldResult) {
  DBConnection* other = new DBConnection;
  ASSERT_TRUE(server.Connect(*other));
  DBQuery q("SELECT 1", other, 1);
  other->Release();                     // q holds the last use
  ASSERT_TRUE(q.Execute());
  ASSERT_NE(q.result, nullptr);
  ASSERT_TRUE(q.Attach(&conn, 0));      // the other connection goes with its result
  EXPECT_EQ(q.result, nullptr);
  EXPECT_EQ(conn.useCount, 2);
  ASSERT_TRUE(q.Execute("SELECT 2"));
  ASSERT_TRUE(q.NextRow());
  EXPECT_EQ(q.ColumnInt(0, 0), 2);
}

}  // namespace
