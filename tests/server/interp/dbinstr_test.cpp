// The database instructions on compiled procs: the failures world code sees without a server,
// and against the test server the rows, column types, columns and the objects' lifetimes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/dbprocs.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/db/dbserver.h"
#include "tests/server/interp/compiled_testhelp.h"
#include "tests/server/interp/interp_testvalues.h"
#include "tests/testlib/testlib.h"

namespace vorntest {
namespace {

const char* kDbWorld = R"(column
	var/name
	var/table
	var/index
	var/kind
	New(n, t, i, k, f, l, m)
		name = n
		table = t
		index = i
		kind = k
proc/unconnected()
	var/q = _qz_db_new_query()
	var/c = _qz_db_new_con()
	. = "[_qz_db_execute(q, "SELECT 1", c, 0, null)] [_qz_db_error_msg(q)]"
proc/noconnection()
	var/q = _qz_db_new_query()
	. = _qz_db_execute(q, "SELECT 1", null, 0, null)
proc/badid()
	var/c = _qz_db_new_con()
	. = "[_qz_db_connect(c, "odbc:x", "", "", 0, null)] [_qz_db_error_msg(c)]"
proc/connect(s, u, p)
	var/c = _qz_db_new_con()
	. = "[_qz_db_connect(c, s, u, p, 0, null)] [_qz_db_error_msg(c)]"
proc/notobjects()
	. = list(_qz_db_error_msg(5), _qz_db_close("x"), _qz_db_is_connected(null), _qz_db_row_count(1), _qz_db_quote(null, "a"))
proc/quote(c, t)
	. = _qz_db_quote(c, t)
proc/con(s, u, p)
	var/c = _qz_db_new_con()
	_qz_db_connect(c, s, u, p, 0, null)
	. = c
proc/rows(c, sql, types)
	var/q = _qz_db_new_query()
	if(!_qz_db_execute(q, sql, c, 0, null))
		return _qz_db_error_msg(q)
	var/list/out = list()
	var/list/row = list()
	while(_qz_db_next_row(q, row, types))
		out += "[row.len]"
		for(var/v in row)
			out += v
	. = out
proc/columns(c, sql, t)
	var/q = _qz_db_new_query()
	_qz_db_execute(q, sql, c, 0, null)
	var/list/cols = _qz_db_columns(q, t)
	var/made = cols[cols[2]]
	. = "[cols.len] [cols[1]] [cols[2]] [made ? 1 : 0]"
proc/livequery(c)
	var/q = _qz_db_new_query()
	_qz_db_execute(q, "SELECT 1", c, 0, null)
	. = q
proc/fetch(q)
	var/list/row = list()
	. = _qz_db_next_row(q, row, null)
proc/again(q, c)
	_qz_db_close(q)
	. = _qz_db_execute(q, "SELECT 2", c, 0, null)
)";

class DbInstrTest : public CompiledFixture {
protected:
  Value Run(const char* proc, std::vector<Value> args = {}) {
    return world->Run(ProcAt(std::string("/proc/") + proc), args);
  }
  std::string Call(const char* proc, std::vector<Value> args = {}) { return Outcome(*world, Run(proc, args)); }
};

TEST_F(DbInstrTest, FailuresWithoutAServerAreValuesNotErrors) {
  Load(kDbWorld);
  AllocateList(0);
  uint32_t live = LiveRefObjectCount();
  EXPECT_EQ("\"0 not connected\"", Call("unconnected"));
  EXPECT_EQ("null", Call("noconnection"));
  EXPECT_EQ("\"0 Invalid database identifier: odbc:x\"", Call("badid"));
  Value l = Run("notobjects");
  ASSERT_EQ(kValList, l.type);
  for (uint32_t i = 1; i <= 5; ++i) EXPECT_EQ(kValNull, ListGetItem(l, i).type) << i;
  DecRefCount(l);
  EXPECT_EQ("null", Call("quote", {kNullValue, Text("a")}));
  EXPECT_EQ(live, LiveRefObjectCount());
}

// The client library is loaded once per process, so a missing one is tried in a child.
TEST_F(DbInstrTest, AMissingClientLibraryFailsTheConnect) {
  Load(kDbWorld);
  AllocateList(0);
  EXPECT_EXIT(
      {
        setenv("QORVA_MYSQL_LIBRARY", "/nonexistent/libnothing.so", 1);
        std::string r = Call("connect", {Text("dbi:mysql:db:localhost:3306"), Text("u"), Text("p")});
        fprintf(stderr, "%s\n", r.c_str());
        fflush(stderr);
        _exit(r.rfind("\"0 ", 0) == 0 && r.size() > 4 ? 0 : 1);  // the child's world is not torn down
      },
      ::testing::ExitedWithCode(0), "nonexistent");
}

class DbServerInstrTest : public DbInstrTest {
protected:
  void SetUp() override {
    DbInstrTest::SetUp();
    if (!DBServer::Available()) return;
    Load(kDbWorld);
    AllocateList(0);
    rs = EnsureWorldResources();
    ASSERT_TRUE(rs->OpenMainCache(dir.Sub("world.rsc").c_str(), 0));
    live = LiveRefObjectCount();
    con = Run("con", {Text(db.BySocket().c_str()), Text(db.user.c_str()), Text(db.pass.c_str())});
    ASSERT_EQ(kValHeapObject, con.type);
  }
  void TearDown() override {
    if (DBServer::Available()) {
      DecRefCount(con);
      EXPECT_EQ(live, LiveRefObjectCount());
    }
    DbInstrTest::TearDown();
  }
  Value List(std::vector<Value> items) {
    Value l = MakeValue(AllocateList(0), kValList);
    for (Value& v : items) ListAppend(l, v), DecRefCount(v);
    return l;
  }
  std::string Items(Value list) {
    std::string out;
    for (uint32_t i = 1; i <= ListValueLength(list); ++i) {
      Value v = ListGetItem(list, i);
      IncRefCount(v);
      out += Outcome(*world, v) + ",";
    }
    DecRefCount(list);
    return out;
  }

  DBServer db;
  TempDir dir;
  WorldResources* rs = nullptr;
  uint32_t live = 0;
  Value con = kNullValue;
};

TEST_F(DbServerInstrTest, RowsByColumnType) {
  VORN_REQUIRE_DB_SERVER();
  const char* sql = "SELECT 'a', NULL, '12.5', '1e3', '7x', 'raw'";
  EXPECT_EQ("\"6\",\"a\",null,\"12.5\",\"1e3\",\"7x\",\"raw\",", Items(Run("rows", {con, Text(sql), kNullValue})));
  Value types = List({Num(0), Num(3), Num(3), Num(3), Num(3), Num(2)});
  Value r = Run("rows", {con, Text(sql), types});
  ASSERT_EQ(kValList, r.type);
  ASSERT_EQ(7u, ListValueLength(r));
  EXPECT_EQ(kValNull, ListGetItem(r, 3).type);
  EXPECT_EQ(12.5f, ValueNumber(ListGetItem(r, 4)));
  EXPECT_EQ(1000.0f, ValueNumber(ListGetItem(r, 5)));
  EXPECT_EQ(kValNull, ListGetItem(r, 6).type);
  Value raw = ListGetItem(r, 7);
  ASSERT_EQ(kValResource, raw.type);
  CacheEntry* e = rs->EntryAt(raw.data);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(3u, e->length);
  DecRefCount(r);
  // A short types list grows; the new columns come back as text.
  Value shortTypes = List({Num(3)});
  EXPECT_EQ("\"2\",1,\"b\",", Items(Run("rows", {con, Text("SELECT '1', 'b'"), shortTypes})));
  DecRefCount(types);
  DecRefCount(shortTypes);
}

TEST_F(DbServerInstrTest, ColumnsQuotingAndLifetimes) {
  VORN_REQUIRE_DB_SERVER();
  Value column = MakeValue(world->AddType("/column", kTypeDatum), kValDatumType);
  EXPECT_EQ("\"2 a b 1\"", Call("columns", {con, Text("SELECT 1 AS a, 2 AS b"), column}));
  EXPECT_EQ("\"2 a a 1\"", Call("columns", {con, Text("SELECT 1 AS a, 2 AS a"), column}));
  EXPECT_EQ("\"2 a b 0\"", Call("columns", {con, Text("SELECT 1 AS a, 2 AS b"), kNullValue}));
  EXPECT_EQ("\"'it\\'s'\"", Call("quote", {con, Text("it's")}));
  EXPECT_EQ("\"''\"", Call("quote", {con, MakeFloatValue(5)}));
  // A live query keeps its connection open after world code dropped the connection.
  Value q = Run("livequery", {con});
  ASSERT_EQ(kValHeapObject, q.type);
  Value other = Run("con", {Text(db.BySocket().c_str()), Text(db.user.c_str()), Text(db.pass.c_str())});
  Value q2 = Run("livequery", {other});
  DecRefCount(other);
  EXPECT_EQ("1", Call("fetch", {q2}));  // its result is still there
  EXPECT_EQ("1", Call("again", {q, con}));
  DecRefCount(q2);
  DecRefCount(q);
  // Local files are not readable by the server.
  EXPECT_NE("1", Call("rows", {con, Text("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE nothing"), kNullValue}));
}

// Every column is described before the first New runs: a New that drops the last reference to
// the query (and runs other SQL) leaves the columns whole, and the query goes afterwards.
TEST_F(DbServerInstrTest, ANewThatDropsTheQueryLeavesTheColumnsWhole) {
  VORN_REQUIRE_DB_SERVER();
  Value column = MakeValue(world->AddType("/column", kTypeDatum), kValDatumType);
  static Value query;
  static int news;
  query = DbNewQuery();
  news = 0;
  Value args[5] = {query, Text("SELECT 1 AS a, 2 AS b, 3 AS c"), con, Num(0), kNullValue};
  ASSERT_EQ(1.0f, ValueNumber(DbExecute(args)));
  DecRefCount(args[1]);
  world->procs.byName[kPredefNew] = [](const ProcHooks::Call& call) {
    if (news++ == 0) {
      Value again[5] = {query, Text("SELECT 9"), kNullValue, Num(0), kNullValue};
      DecRefCount(DbExecute(again));
      DecRefCount(again[1]);
      DecRefCount(query);  // the last reference
    }
    (void)call;
    return kNullValue;
  };
  Value list = DbColumns(query, column);
  world->procs.byName.erase(kPredefNew);
  ASSERT_EQ(kValList, list.type);
  EXPECT_EQ(3, news);
  EXPECT_EQ(3u, ListValueLength(list));
  EXPECT_STREQ("c", GetStringText(ListGetItem(list, 3).data));
  EXPECT_EQ(kValNull, DbRowCount(query).type);  // the query is gone
  DecRefCount(list);
}

}  // namespace
}  // namespace vorntest
