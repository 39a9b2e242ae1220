/*
 * Checks the MySQL driver from its text helpers up to live queries. The tests of splitting, target
 * parsing, quote bounds, driver lookup and time formatting need no server. The two library tests
 * run in child processes, because the outcome of loading the client library is kept for the whole
 * process. The rest share a fixture that connects by socket, is skipped when no test server is
 * configured, and calls the driver's operations directly on the connection's handle. Those tests
 * free their own results, since an unread one would block the next statement on the same
 * connection.
 */
#include "libvorn/db/mysqldrv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "libvorn/db/dbconn.h"
#include "tests/db/dbserver.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

using vorntest::DBServer;
using vorntest::EnvGuard;

namespace {

// The number of fields is the number of separators plus one, so "a::b" gives three fields with an
// empty one in the middle, ":" gives two empty ones, and the empty text still gives one.
TEST(SplitFieldTest, CutsAtEachSeparatorAndEndsWithNull) {
  struct Case {
    const char* text;
    std::vector<std::string> fields;   // the fields, then the cursor is null
  } cases[] = {
      {"dbi:mysql:db:host:3306", {"dbi", "mysql", "db", "host", "3306"}},
      {"a::b", {"a", "", "b"}},
      {":", {"", ""}},
      {"", {""}},
      {"plain", {"plain"}},
  };
  for (const Case& c : cases) {
    // The cursor is a char*, so each text is copied into a writable buffer.
    std::string buf = c.text;
    char* cursor = buf.data();
    std::vector<std::string> got;
    while (cursor) got.push_back(SplitField(&cursor, ':'));
    EXPECT_EQ(got, c.fields) << c.text;
    // A spent cursor gives null and not an empty string, which is how a caller tells the end from
    // an empty field.
    EXPECT_EQ(SplitField(&cursor, ':'), nullptr);
  }
}

// A third field that is not a plain nonzero number is kept as the socket, but its leading digits
// still reach port: "12ab" gives port 12 and socket "12ab", while "0" gives port 0 and socket "0".
// A fourth field is dropped.
TEST(MySqlTargetTest, ThirdFieldIsAPortOnlyWhenAllDigitsAndNotZero) {
  struct Case {
    const char* target;
    const char* database;
    const char* host;
    unsigned port;
    const char* socket;
  } cases[] = {
      {"db:host:3306", "db", "host", 3306, nullptr},
      {"db:host:/tmp/mysql.sock", "db", "host", 0, "/tmp/mysql.sock"},
      {"db:host", "db", "host", 0, nullptr},
      {"db", "db", nullptr, 0, nullptr},
      {"db:host:0", "db", "host", 0, "0"},
      {"db:host:12ab", "db", "host", 12, "12ab"},
      {"db:host:3306:ignored", "db", "host", 3306, nullptr},
      {"db:host:", "db", "host", 0, ""},
  };
  for (const Case& c : cases) {
    std::string buf = c.target;
    MySqlTarget t;
    ParseMySqlTarget(buf.data(), &t);
    EXPECT_STREQ(t.database, c.database) << c.target;
    EXPECT_STREQ(t.host, c.host) << c.target;
    EXPECT_EQ(t.port, c.port) << c.target;
    // EXPECT_STREQ tells null from the empty string, so "db:host" (no third field, null) and
    // "db:host:" (an empty one, "") are really held apart here.
    EXPECT_STREQ(t.socket, c.socket) << c.target;
  }
}

// Below 100 bytes the bound is twice the length plus 3, so 99 gives 201. From 100 bytes on it is
// the length plus the number of bytes to escape plus 3: two quotes in 100 bytes give 105. The 3
// covers the two enclosing quotes and the final NUL, which is also the bound of an empty text.
TEST(MySqlQuoteBoundTest, DoublesShortTextsAndCountsSpecialBytesInLongOnes) {
  std::string quotes2(100, 'x');
  quotes2[3] = '\'';
  quotes2[50] = '\'';
  std::string specials(100, 'x');
  const char special[] = {'\0', '\n', '\r', 26, '"', '\'', '\\'};
  // The seven special bytes land at positions 0, 10 and so on up to 60, so the expected bound is
  // 100 + 7 + 3 = 110.
  for (size_t i = 0; i < sizeof special; ++i) specials[i * 10] = special[i];
  struct Case {
    std::string text;
    unsigned bound;
  } cases[] = {
      {"", 3},
      {std::string(99, 'x'), 201},
      {std::string(100, 'x'), 103},
      {quotes2, 105},
      {specials, 110},
      {std::string(100, '\xc3'), 103},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MySqlQuoteBound(c.text.data(), static_cast<unsigned>(c.text.size())), c.bound)
        << c.text.size();
}

// Each successful lookup adds a use, and Release returns how many remain. The exact count of 2
// holds only if the tests run earlier in this process gave back the uses they took.
TEST(GetDBDriverTest, OnlyExactlyMysqlAndOneSharedObject) {
  for (const char* name : {static_cast<const char*>(nullptr), "MySQL", "mysql2", "", "pg"})
    EXPECT_EQ(GetDBDriver(name), nullptr) << (name ? name : "(null)");
  DBDriver* a = GetDBDriver("mysql");
  DBDriver* b = GetDBDriver("mysql");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->useCount, 2);
  EXPECT_EQ(a->Release(), 1);
  EXPECT_EQ(b->Release(), 0);
  EXPECT_EQ(GetDBDriver("mysql"), a);   // reaching 0 deleted nothing
  // Gives back the use taken by the lookup just above, so that later tests start from a count of
  // zero.
  a->Release();
}

TEST(MySqlDriverTest, FormatTimeWritesLocalTimeAndRespectsTheBuffer) {
  EnvGuard env;
  env.Set("TZ", "UTC");
  // Makes the C library read the changed TZ now; a conversion to local time is not bound to do so
  // by itself.
  tzset();
  DBDriver* d = GetDBDriver("mysql");
  ASSERT_NE(d, nullptr);
  // 19 characters of date and time, two quotes and the NUL make 22, whatever the time is. That is
  // why a size of 21 is refused below.
  EXPECT_EQ(d->TimeBound(nullptr, 12345), 22u);
  struct Case {
    int time;
    unsigned size;
    int code;
    const char* text;
  } cases[] = {
      {0, 22, kDBOk, "'1970-01-01 00:00:00'"},
      {86400 + 3661, 22, kDBOk, "'1970-01-02 01:01:01'"},
      {-1, 22, kDBOk, "'1969-12-31 23:59:59'"},
      {0x7fffffff, 22, kDBOk, "'2038-01-19 03:14:07'"},
      {0, 21, kDBBufferTooSmall, ""},
      {0, 1, kDBBufferTooSmall, ""},
  };
  for (const Case& c : cases) {
    char out[32];
    // The filler proves that a refused call writes an empty string itself, even when the buffer
    // has room for one byte only.
    memset(out, 'z', sizeof out);
    EXPECT_EQ(d->FormatTime(nullptr, c.time, out, c.size), c.code) << c.time;
    EXPECT_STREQ(out, c.text) << c.time;
  }
  d->Release();
  env.Set("TZ", nullptr);
  tzset();
}

// The missing library is looked for once per process: a later change of the setting is not
// seen until the driver is reset. Runs in a fresh child so that no earlier load interferes.
TEST(MySqlDriverTest, MissingLibraryFailsEveryConnectWithTheLoadersText) {
  // In this style the child runs the test program anew up to the EXPECT_EXIT, so it starts with no
  // library loaded and sets the variable below itself. A plain fork would inherit whatever the
  // parent had loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EnvGuard env;
  env.Set(kMySqlLibraryEnv, "libvorn-no-such-client.so");
  // Assertion failures in a child do not reach the parent, so the body reports through stderr and
  // its exit code.
  auto body = [] {
    auto fail = [](const char* what, const char* text) {
      fprintf(stderr, "%s: %s\n", what, text ? text : "(null)");
      exit(1);
    };
    DBConnection* c = new DBConnection;
    if (c->Connect("dbi:mysql:db:localhost:3306", "u", "p", 0, nullptr)) fail("connected", "");
    if (MySql_DBDriver::LibraryLoaded()) fail("loaded", "");
    if (c->driverCode != kDBUnusable) fail("code", "");
    std::string text = c->ErrorText();
    if (text.find("libvorn-no-such-client.so") == std::string::npos ||
        text.find("cannot open shared object") == std::string::npos)
      fail("text", text.c_str());

    // The connect after the reset has to load this name, so the test needs the client library
    // installed, though no server.
    setenv(kMySqlLibraryEnv, "libmysqlclient.so", 1);
    if (c->Connect("dbi:mysql:db:localhost:3306", "u", "p", 0, nullptr)) fail("connected", "");
    if (text != c->ErrorText()) fail("second text", c->ErrorText());

    // Reset is refused while the driver is used, then lets the next connect load the library.
    {
      // The connection still holds the driver even though both connects failed, and that use is
      // what makes the reset refuse.
      vorntest::RecordingDebugIO log;
      ResetDBDrivers();
      if (!log.Saw("BUG: ResetDBDrivers")) fail("reset while used", "");
    }
    c->Close();
    ResetDBDrivers();
    c->Connect("dbi:mysql", "u", "p", 0, nullptr);   // no target: the driver's own failure
    if (!MySql_DBDriver::LibraryLoaded()) fail("not loaded after reset", "");
    // kDBInvalid in place of the earlier kDBUnusable shows that the connect got past loading and
    // failed on the absent target.
    if (c->driverCode != kDBInvalid) fail("code after reset", c->ErrorText());
    c->Release();
    fprintf(stderr, "library checks passed\n");
    exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "library checks passed");
}

TEST(MySqlDriverTest, LibraryWithoutTheEntryPointsCountsAsMissing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EnvGuard env;
  // This library opens without trouble but has none of the MySQL functions, so the failure comes
  // from the symbol lookup and not from opening the file.
  env.Set(kMySqlLibraryEnv, "libz.so.1");
  auto body = [] {
    DBConnection c;
    bool ok = c.Connect("dbi:mysql:db:localhost:3306", "u", "p", 0, nullptr);
    fprintf(stderr, "[%d %d %s]\n", ok ? 1 : 0, MySql_DBDriver::LibraryLoaded() ? 1 : 0,
            c.ErrorText());
    exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0),
              "\\[0 0 missing symbol mysql_affected_rows in libz.so.1\\]");
}

// ---- Against the test server, through the driver's own operations ----

class MySqlServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    VORN_REQUIRE_DB_SERVER();
    ASSERT_TRUE(server.Connect(conn));
    // Borrowed from the connection, which holds the use; tests must not release it.
    d = conn.driver;
  }
  // Runs sql in mode through the driver; the result (if any) goes to res.
  int Run(const char* sql, int mode, DBResult* res) {
    // The field and affected-row counts are dropped. Mode 1 stores the whole result at once, mode
    // 2 streams it row by row; the return value is 0 or the error code.
    int fields = 0, affected = 0;
    return d->Execute(conn.handle, sql, mode, res, &fields, &affected);
  }
  DBServer server;
  DBConnection conn;
  DBDriver* d = nullptr;
  DBResult res_ = nullptr;
};

TEST_F(MySqlServerTest, QuoteEscapesAndChecksTheRoomGiven) {
  struct Case {
    std::string text;
    std::string literal;
  } cases[] = {
      {"it's", "'it\\'s'"},
      {"", "''"},
      {std::string("a\0b\n\r\x1a\"\\", 8), "'a\\0b\\n\\r\\Z\\\"\\\\'"},
      {std::string(120, 'q') + "'", "'" + std::string(120, 'q') + "\\''"},
  };
  for (const Case& c : cases) {
    unsigned len = static_cast<unsigned>(c.text.size());
    unsigned bound = d->QuoteBound(conn.handle, c.text.data(), len);
    // Eight bytes beyond the bound stay as filler, to show a write past the size given.
    std::vector<char> out(bound + 8, 'z');
    // Exactly the bound fits; the literal's own size (with its NUL) fits too; one byte less
    // does not, and nothing is written past the size given.
    for (unsigned size : {bound, static_cast<unsigned>(c.literal.size() + 1)}) {
      ASSERT_EQ(d->Quote(conn.handle, c.text.data(), len, out.data(), size), kDBOk);
      EXPECT_EQ(std::string(out.data()), c.literal);
    }
    // The literal without room for its NUL: for "it's" the literal has 7 characters, so 8 bytes
    // fit and 7 do not.
    unsigned tight = static_cast<unsigned>(c.literal.size());
    std::fill(out.begin(), out.end(), 'z');
    EXPECT_EQ(d->Quote(conn.handle, c.text.data(), len, out.data(), tight), kDBBufferTooSmall);
    for (size_t i = tight; i < out.size(); ++i) ASSERT_EQ(out[i], 'z');
  }
  char* text = d->ErrorText(kDBBufferTooSmall, conn.handle);
  EXPECT_STREQ(text, "buffer too small for the SQL literal");
  // ErrorText hands over an allocated string that the caller frees.
  free(text);
}

TEST_F(MySqlServerTest, StreamedResultsCannotRewindOrCountUntilRead) {
  ASSERT_EQ(Run("CREATE TEMPORARY TABLE s (n INT)", 1, &res_), 0);
  ASSERT_EQ(Run("INSERT INTO s VALUES (1),(2),(3)", 1, &res_), 0);
  EXPECT_EQ(res_, nullptr);

  // The count is -1 until the last row has been read, because the client cannot know how many are
  // still to come.
  ASSERT_EQ(Run("SELECT n FROM s ORDER BY n", 2, &res_), 0);
  ASSERT_NE(res_, nullptr);
  EXPECT_EQ(d->RowCount(res_), -1);
  EXPECT_EQ(d->Rewind(conn.handle, res_), kDBUnusable);
  char* text = d->ErrorText(kDBUnusable, conn.handle);
  EXPECT_STREQ(text, "cursor incapable");
  free(text);
  char** row;
  unsigned long* lengths;
  std::string seen;
  for (;;) {
    // The end of the rows is kDBOk with a null row; any other code is an error, so the two must be
    // checked separately.
    ASSERT_EQ(d->FetchRow(conn.handle, res_, &row, &lengths), kDBOk);
    if (!row) break;
    seen += row[0];
    EXPECT_EQ(lengths[0], 1u);
  }
  EXPECT_EQ(seen, "123");
  EXPECT_EQ(d->RowCount(res_), 3);
  d->FreeResult(res_);

  ASSERT_EQ(Run("SELECT n FROM s", 1, &res_), 0);
  EXPECT_EQ(d->RowCount(res_), 3);
  EXPECT_EQ(d->Rewind(conn.handle, res_), kDBOk);
  d->FreeResult(res_);
  res_ = nullptr;
}

TEST_F(MySqlServerTest, ColumnInfoGivesTypeCodesFlagsAndWidths) {
  ASSERT_EQ(Run("CREATE TEMPORARY TABLE cols (id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,"
                " tn TINYINT, sm SMALLINT, md MEDIUMINT, bg BIGINT, dc DECIMAL(10,2), fl FLOAT,"
                " db DOUBLE, d DATE, dt DATETIME, ts TIMESTAMP NULL, tm TIME, yr YEAR,"
                " vc VARCHAR(20), ch CHAR(3), en ENUM('a','b'), bl BLOB, tx TEXT,"
                " vb VARBINARY(8), bt BIT(3))",
                1, &res_),
            0);
  // Only vc is given a value, so the longest values checked below are "hello" with 5 and the
  // generated id "1" with 1.
  ASSERT_EQ(Run("INSERT INTO cols (vc) VALUES ('hello')", 1, &res_), 0);
  DBResult res = nullptr;
  // The result has to be a stored one: the client library works out the longest value of a column
  // from rows it holds.
  ASSERT_EQ(Run("SELECT * FROM cols", 1, &res), 0);
  struct Case {
    const char* name;
    int32_t type;
    int32_t flags;
  } cases[] = {
      {"id", kDBColLong, kDBColNumeric | kDBColNotNull | kDBColPrimaryKey | kDBColUnsigned},
      {"tn", kDBColTiny, kDBColNumeric},
      {"sm", kDBColShort, kDBColNumeric},
      {"md", kDBColInt24, kDBColNumeric},
      {"bg", kDBColLongLong, kDBColNumeric},
      {"dc", kDBColDecimal, kDBColNumeric},
      {"fl", kDBColFloat, kDBColNumeric},
      {"db", kDBColDouble, kDBColNumeric},
      {"d", kDBColDate, kDBColBinary},
      {"dt", kDBColDateTime, kDBColBinary},
      {"ts", kDBColTime, kDBColBinary | kDBColUnsigned},
      {"tm", kDBColTime, kDBColBinary},
      {"yr", kDBColTiny, kDBColNumeric | kDBColUnsigned},
      {"vc", kDBColString, 0},
      {"ch", kDBColString, 0},
      {"en", kDBColString, 0},
      {"bl", kDBColBlob, kDBColBinary},
      {"tx", kDBColBlob, 0},
      {"vb", kDBColString, kDBColBinary},
      {"bt", kDBColNone, kDBColUnsigned},
  };
  DBColumnInfo info;
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(d->ColumnInfo(conn.handle, res, i, &info), kDBOk) << c.name;
    EXPECT_STREQ(info.name, c.name);
    EXPECT_STREQ(info.table, "cols");
    EXPECT_EQ(info.type, c.type) << c.name;
    // Only the bits this layer defines; servers differ in the others they set.
    EXPECT_EQ(info.flags, c.flags) << c.name;
  }
  ASSERT_EQ(d->ColumnInfo(conn.handle, res, 13, &info), kDBOk);
  EXPECT_EQ(info.maxLength, 5);
  // At least 20 and not exactly, because the width is in bytes and depends on the connection's
  // character set.
  EXPECT_GE(info.length, 20);
  ASSERT_EQ(d->ColumnInfo(conn.handle, res, 0, &info), kDBOk);
  // The widest INT UNSIGNED, 4294967295, has 10 digits.
  EXPECT_EQ(info.length, 10);
  EXPECT_EQ(info.maxLength, 1);
  for (int bad : {-1, static_cast<int>(std::size(cases)), 1000})
    EXPECT_EQ(d->ColumnInfo(conn.handle, res, bad, &info), kDBInvalid) << bad;
  EXPECT_STREQ(info.name, "id");   // a failure leaves the record as it was
  d->FreeResult(res);
}

TEST_F(MySqlServerTest, UnfetchedResultsAreDrainedAndRealErrorsReported) {
  // A mode that reads no rows still takes them off the connection.
  for (int mode : {3, -1, 99}) {
    // A non-null start value, never dereferenced, so that the null seen afterwards must have been
    // written by Execute.
    DBResult res = reinterpret_cast<DBResult>(&res_);
    EXPECT_EQ(Run("SELECT 1 UNION SELECT 2", mode, &res), 0) << mode;
    EXPECT_EQ(res, nullptr);
    ASSERT_EQ(Run("SELECT 7", 1, &res), 0) << "out of sync after mode " << mode;
    d->FreeResult(res);
  }
  // A statement the server refuses gives its code; the handle's text names the fault.
  DBResult res = nullptr;
  int code = Run("SELEC 1", 1, &res);
  EXPECT_EQ(code, 1064);
  char* text = d->ErrorText(code, conn.handle);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(strstr(text, "SQL syntax"), nullptr) << text;
  free(text);
  // A streamed result left half read makes the next statement fail out of sync, and says so.
  ASSERT_EQ(Run("SELECT 1 UNION SELECT 2", 2, &res), 0);
  DBResult other = nullptr;
  EXPECT_EQ(Run("SELECT 3", 1, &other), 2014);
  // Freeing a half-read result takes its remaining rows off the connection, which is why the same
  // statement succeeds next.
  d->FreeResult(res);
  ASSERT_EQ(Run("SELECT 3", 1, &other), 0);
  d->FreeResult(other);
}

TEST_F(MySqlServerTest, ResetKeepsTheLoadedLibraryForTheNextDriver) {
  // The reset is refused while a connection uses the driver, so this one is closed first. The
  // fixture's d dates from before the reset and is not used after it.
  conn.Close();
  ResetDBDrivers();
  EXPECT_TRUE(MySql_DBDriver::LibraryLoaded());
  ASSERT_TRUE(server.Connect(conn));
  DBQuery q("SELECT 5", &conn, 1);
  ASSERT_TRUE(q.Execute()) << q.ErrorText();
  ASSERT_TRUE(q.NextRow());
  EXPECT_STREQ(q.row[0], "5");
}

}  // namespace
