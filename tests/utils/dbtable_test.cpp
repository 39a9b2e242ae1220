#include "libvorn/utils/dbtable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libvorn/utils/strtab.h"
#include "tests/db/dbserver.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"
#include "tests/utils/testrecord.h"

namespace {

using vorntest::ReadFile;
using vorntest::TempDir;

// A record file and its string table in a fresh directory.
struct Files : vorntest::RecordFiles {
  TempDir dir;
  std::string path, strPath;
  DBFile& file = records;

  explicit Files(const std::string& content = std::string()) {
    path = dir.Sub("t.db");
    strPath = dir.Sub("t.str");
    if (!content.empty()) dir.Write("t.db", content);
    EXPECT_TRUE(file.Open(path.c_str()));
    EXPECT_TRUE(strings.OpenStringTable(strPath.c_str()));
  }
  std::string Disk() {
    fflush(file.file);
    return ReadFile(path);
  }
};

// The shared test record, with hooks that fail reads and refuse writes on demand.
class Rec : public vorntest::TestRecord<StringTableEntry> {
public:
  explicit Rec(Files* f) : TestRecord(f) {}
  bool AfterRead() override { return !failRead; }
  bool BeforeWrite() override { return !refuseWrite; }
  bool failRead = false;
  bool refuseWrite = false;
};

// The bytes of records holding these a values (no name, no time), as Rec::Set makes them.
std::string Image(const std::vector<uint32_t>& values) {
  std::string s;
  for (uint32_t v : values) {
    for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(v >> (8 * i)));
    s.append(4, '\xff');
    s.append(4, '\0');
    s.append(17, static_cast<char>(v & 0xff));
  }
  return s;
}

std::vector<uint32_t> Values(Files& st) {
  std::vector<uint32_t> out;
  Rec r(&st);
  while (r.ReadNext()) out.push_back(r.a);
  return out;
}

TEST(RecordFile, AddStoreSaveAndLoad) {
  Files st;
  for (uint32_t v : {10u, 20u, 30u}) {
    Rec r(&st);
    r.Set(v);
    ASSERT_TRUE(r.Add());
    EXPECT_EQ(r.index, static_cast<int>(v / 10 - 1));
  }
  EXPECT_EQ(st.Disk(), Image({10, 20, 30}));
  Rec r(&st);
  EXPECT_EQ(r.Count(), 3u);

  // Files appends a new record and rewrites a loaded one in its own slot.
  r.Set(40);
  ASSERT_TRUE(r.Store());
  EXPECT_EQ(r.index, 3);
  ASSERT_TRUE(r.LoadAt(1));
  EXPECT_EQ(r.a, 20u);
  r.Set(21);
  ASSERT_TRUE(r.Store());
  EXPECT_EQ(r.index, 1);
  r.Set(31);
  r.index = 2;
  ASSERT_TRUE(r.Save());
  EXPECT_EQ(st.Disk(), Image({10, 21, 31, 40}));
  r.index = 0;
  ASSERT_TRUE(r.Load());
  EXPECT_EQ(r.a, 10u);

  // Loading outside the file: a negative index clears the record, one past the end fails.
  RecordingDebugIO rec;
  r.Set(99);
  EXPECT_FALSE(r.LoadAt(-1));
  EXPECT_EQ(r.a, 0u);
  EXPECT_EQ(r.index, -1);
  EXPECT_FALSE(r.LoadAt(4));
  EXPECT_FALSE(r.LoadAt(1 << 30));

  // The hooks: a refused write writes nothing, a failing read fails the load.
  Rec refused(&st);
  refused.refuseWrite = true;
  refused.Set(50);
  EXPECT_FALSE(refused.Add());
  refused.index = 0;
  EXPECT_FALSE(refused.Save());
  EXPECT_EQ(st.Disk(), Image({10, 21, 31, 40}));
  Rec failing(&st);
  failing.failRead = true;
  EXPECT_FALSE(failing.LoadAt(0));
  EXPECT_TRUE(rec.lines.empty());

  EXPECT_EQ(RecordNumberFromIndex(3), 4);
  EXPECT_EQ(RecordIndexFromNumber(4), 3);
}

// A record that could not be added names no slot: storing it again appends, and nothing of it
// stays in the file, whether a hook refused it or the file could not grow (all of it, or only
// part of the record).
TEST(RecordFile, AFailedAddLeavesNoIndexAndNoBytes) {
  struct Case {
    const char* name;
    bool refuse;
    int room;   // bytes the file may still grow by; -1: no limit
  } cases[] = {
      {"refused by the hook", true, -1},
      {"file cannot grow", false, 0},
      {"file can take part of a record", false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files st(Image({1, 2}));
    Rec r(&st);
    r.refuseWrite = c.refuse;
    r.Set(3);
    auto tryAdds = [&] {
      EXPECT_FALSE(r.Add());
      EXPECT_EQ(r.index, -1);
      EXPECT_FALSE(r.Store());
      EXPECT_EQ(r.index, -1);
      EXPECT_EQ(st.Disk(), Image({1, 2}));
      EXPECT_EQ(r.Count(), 2u);
    };
    if (c.room < 0) {
      tryAdds();
    } else {
      EXPECT_EQ(vorntest::InChildWithFileLimit(st.Disk().size() + c.room, tryAdds), 0);
    }
    r.refuseWrite = false;
    ASSERT_TRUE(r.Store());
    EXPECT_EQ(r.index, 2);
    EXPECT_EQ(st.Disk(), Image({1, 2, 3}));
  }
}

TEST(RecordFile, DeleteMovesTheLastRecordIntoTheHole) {
  struct Case {
    int index;
    bool ok;
    std::vector<uint32_t> after;
  };
  const Case cases[] = {
      {2, true, {1, 2}},        {0, true, {3, 2}},        {1, true, {1, 3}},
      {5, false, {1, 2, 3}},    {3, false, {1, 2, 3}},    {-1, false, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    Files st(Image({1, 2, 3}));
    RecordingDebugIO rec;
    Rec r(&st);
    r.index = c.index;
    EXPECT_EQ(r.Delete(), c.ok) << c.index;
    EXPECT_EQ(r.index, c.index);
    EXPECT_EQ(st.Disk(), Image(c.after)) << c.index;
    EXPECT_TRUE(rec.lines.empty()) << c.index;
  }
  Files one(Image({7}));
  Rec r(&one);
  r.index = 0;
  EXPECT_TRUE(r.Delete());
  EXPECT_EQ(one.Disk(), "");
  EXPECT_FALSE(r.Delete());
}

TEST(RecordFile, WalksForwardAndSequentially) {
  Files st(Image({1, 2}));
  Rec r(&st);
  std::vector<bool> results;
  for (int i = 0; i < 3; i++) results.push_back(r.ReadNext());
  EXPECT_EQ(results, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(r.index, -1);
  // A second walk starts again from the top.
  EXPECT_EQ(Values(st), (std::vector<uint32_t>{1, 2}));

  // LoadNext seeks to each record and clears the record at the end.
  Rec n(&st);
  ASSERT_TRUE(n.LoadNext());
  EXPECT_EQ(n.a, 1u);
  ASSERT_TRUE(n.LoadNext());
  EXPECT_EQ(n.a, 2u);
  EXPECT_EQ(n.index, 1);
  EXPECT_FALSE(n.LoadNext());
  EXPECT_EQ(n.index, -1);
  EXPECT_EQ(n.a, 0u);

  // Saving during a walk keeps the walk's position.
  Rec w(&st);
  while (w.ReadNext()) {
    w.Set(w.a + 100);
    ASSERT_TRUE(w.Save());
  }
  EXPECT_EQ(st.Disk(), Image({101, 102}));

  // A damaged tail is never read as a record.
  std::string damaged = Image({1, 2, 3});
  damaged.append(5, 'x');
  Files bad(damaged);
  EXPECT_EQ(Values(bad), (std::vector<uint32_t>{1, 2, 3}));
  Rec tail(&bad);
  EXPECT_FALSE(tail.LoadAt(3));
  tail.index = 2;
  EXPECT_FALSE(tail.LoadNext());
  Files empty;
  EXPECT_EQ(Values(empty), std::vector<uint32_t>{});
}

TEST(RecordFile, DamagedLengthsAreRefusedAndMovedAside) {
  std::string damaged = Image({1, 2, 3});
  damaged.append(5, 'x');
  ASSERT_EQ(damaged.size(), 92u);
  Files st(damaged);
  Rec r(&st);
  RecordingDebugIO rec;
  r.Set(4);
  EXPECT_FALSE(r.Add());
  EXPECT_EQ(r.index, -1);
  r.index = 0;
  EXPECT_FALSE(r.Delete());
  EXPECT_EQ(st.Disk(), damaged);
  EXPECT_FALSE(st.file.CheckLength(r, false));
  EXPECT_EQ(st.Disk(), damaged);
  const std::string sizeLine =
      "BUG: Dbtable " + st.path + " has incorrect length (filesize=92,recsize=29)\n";
  EXPECT_EQ(rec.lines, (std::vector<std::string>{
                           "BUG: Failed to add new record to '" + st.path +
                               "' DBFile::AddRec(29/92)\n",
                           "BUG: Failed to delete record from '" + st.path +
                               "' DBFile::DelRec(0)\n",
                           sizeLine}));

  // Moving aside takes the first free numbered name and leaves an empty file, still locked.
  rec.Clear();
  st.dir.Write("t.db1", "taken");
  ASSERT_TRUE(st.file.Lock());
  EXPECT_TRUE(st.file.CheckLength(r, true));
  EXPECT_EQ(rec.lines, (std::vector<std::string>{
                           sizeLine, "BUG: Moving invalid file to '" + st.path + "2'\n"}));
  EXPECT_EQ(ReadFile(st.path + "2"), damaged);
  EXPECT_EQ(ReadFile(st.path + "1"), "taken");
  EXPECT_EQ(st.Disk(), "");
  EXPECT_TRUE(st.file.locked);
  DBFile other(st.path.c_str());
  EXPECT_FALSE(other.Lock());
  r.Set(5);
  EXPECT_TRUE(r.Add());
  EXPECT_EQ(r.index, 0);
  EXPECT_TRUE(st.file.CheckLength(r, true));

  // With every name taken the damaged file stays in place, open.
  Files full(damaged);
  for (int n = 1; n <= 1999; n++) full.dir.Write("t.db" + std::to_string(n), "");
  Rec f(&full);
  rec.Clear();
  EXPECT_FALSE(full.file.CheckLength(f, true));
  EXPECT_EQ(full.Disk(), damaged);
  EXPECT_EQ(Values(full), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(RecordFile, LocksExcludeOtherOpenings) {
  Files st(Image({1}));
  DBFile second(st.path.c_str());
  {
    Rec r(&st);
    EXPECT_TRUE(r.Lock());
    EXPECT_TRUE(st.file.locked);
    EXPECT_FALSE(second.Lock());
    // Another record of the same file object shares the lock.
    Rec again(&st);
    EXPECT_TRUE(again.Lock());
    EXPECT_TRUE(st.file.Lock());
    again.locked = 0;
  }   // the record that took the lock releases it at its end
  EXPECT_FALSE(st.file.locked);
  EXPECT_TRUE(second.Lock());
  Rec blocked(&st);
  EXPECT_FALSE(blocked.Lock());
  EXPECT_FALSE(st.file.Lock());
  second.Unlock();
  EXPECT_TRUE(blocked.Lock());
  blocked.Unlock();
  EXPECT_FALSE(blocked.locked);
  EXPECT_TRUE(second.Lock());

  DBFile closed;
  EXPECT_FALSE(closed.Lock());
}

TEST(RecordFile, OpenCreatesPrivateFilesAndReportsFailure) {
  TempDir dir;
  std::string path = dir.Sub("new.db");
  {
    DBFile f(path.c_str());
    ASSERT_NE(f.file, nullptr);
  }
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  RecordingDebugIO rec;
  std::string bad = dir.Sub("no/such/dir.db");
  DBFile f;
  EXPECT_FALSE(f.Open(bad.c_str()));
  EXPECT_EQ(f.file, nullptr);
  EXPECT_EQ(std::string(f.path), bad);
  EXPECT_EQ(rec.lines, std::vector<std::string>{"BUG: utils/dbtable:199 failed to open " + bad + "\n"});
}

TEST(RecordFile, ShrinkingTheStringTableOfRecords) {
  Files st;
  const char* names[] = {"alpha", "bravo", "charlie", "delta", "echo"};
  for (uint32_t i = 0; i < 5; i++) {
    Rec r(&st);
    r.Set(i);
    r.name.Set(names[i]);
    ASSERT_TRUE(r.Add());
  }
  // Drop bravo and delta: their texts become garbage.
  for (int i : {3, 1}) {
    Rec r(&st);
    ASSERT_TRUE(r.LoadAt(i));
    ASSERT_TRUE(r.Delete());
  }
  Rec walker(&st);
  ASSERT_TRUE(BeginShrinkStringTable(walker.name));
  while (walker.ReadNext()) {
    ASSERT_GE(walker.name.Relocate(), 0);
    ASSERT_TRUE(walker.Save());
  }
  RecordingDebugIO rec;
  ShrinkStringTable(walker.name);
  EXPECT_EQ(rec.lines, std::vector<std::string>{"Shrunk '" + st.strPath + "' by 39%\n"});

  // Each record comes back with its own text, out of the compacted table.
  std::map<uint32_t, std::string> got;
  Rec r(&st);
  while (r.ReadNext()) got[r.a] = r.name.TextOrEmpty();
  EXPECT_EQ(got, (std::map<uint32_t, std::string>{{0, "alpha"}, {2, "charlie"}, {4, "echo"}}));
  fflush(st.strings.file);
  std::string table = ReadFile(st.strPath);
  EXPECT_EQ(table.size(), strlen("alpha") + strlen("echo") + strlen("charlie") + 3);
  EXPECT_EQ(table.find("bravo"), std::string::npos);
  EXPECT_FALSE(vorntest::FileExists(st.strPath + ".old"));
}

// ---- Time fields ----

int32_t gNow = 0;
int32_t FixedNow() { return gNow; }

struct FixedClock {
  explicit FixedClock(int32_t now) {
    gNow = now;
    DBTime::timeSource = FixedNow;
  }
  ~FixedClock() { ResetDBTimeSource(); }
};

struct UtcZone {
  vorntest::EnvGuard env;
  UtcZone() {
    env.Set("TZ", "UTC");
    tzset();
  }
  ~UtcZone() { tzset(); }
};

TEST(RecordTime, CalendarTexts) {
  UtcZone utc;
  DBTime t;
  EXPECT_TRUE(t.IsUnset());
  EXPECT_STREQ(t.DateText("/"), "");
  EXPECT_STREQ(t.YearMonthText("-"), "");
  EXPECT_STREQ(t.YearText(), "");

  t.SetDate(2008, 3, 7);
  EXPECT_EQ(t.value, 1204848000);
  EXPECT_STREQ(t.DateText("/"), "3/7/08");
  EXPECT_STREQ(t.DateText(""), "3708");
  EXPECT_STREQ(t.YearMonthText("-"), "2008-03");
  EXPECT_STREQ(t.YearText(), "2008");
  EXPECT_STREQ(t.CTimeText(), "Fri Mar  7 00:00:00 2008\n");
  EXPECT_EQ(t.DayOfMonth(), 7);
  EXPECT_EQ(t.MonthNumber(), 3);
  EXPECT_EQ(t.YearNumber(), 2008);
  t.AddDays(-7);
  EXPECT_STREQ(t.DateText("."), "2.29.08");
  DBTime short_year;
  short_year.SetDate(99, 1, 1);   // a year under 100 counts from 1900
  EXPECT_EQ(short_year.value, 915148800);
  DBTime y2k;
  y2k.SetDate(2000, 1, 5);
  EXPECT_STREQ(y2k.DateText("/"), "1/5/00");
}

TEST(RecordTime, ElapsedTextsRoundToTheNearestHalfUnit) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 seconds"},          {1, "1 second"},           {59, "59 seconds"},
      {60, "1 minute"},          {90, "1.5 minutes"},       {3599, "60 minutes"},
      {3600, "1 hour"},          {5400, "1.5 hours"},       {8100, "2.5 hours"},
      {86400, "1 day"},          {86400 * 2 + 3600, "2 days"}, {2592000 * 3, "3 months"},
      {31536000, "1 year"},      {31536000 * 10 + 15768000, "10.5 years"},
      {-5, "-5 seconds"},
  };
  for (const Case& c : cases) {
    DBTime t;
    t.value = 1000000000;
    EXPECT_STREQ(t.SpanText(static_cast<int>(t.value + c.seconds)), c.text) << c.seconds;
    FixedClock clock(static_cast<int32_t>(t.value + c.seconds));
    EXPECT_STREQ(t.AgeText(), c.text) << c.seconds;
  }
}

TEST(RecordTime, DaysAndSecondsUntil) {
  const int32_t now = 1200000000;
  FixedClock clock(now);
  struct Case {
    int32_t delta;
    int days;
  };
  const Case cases[] = {{43200, 1},   {43199, 0},      {-43200, -1},    {-43199, 0},
                        {0, 0},       {86400 * 3, 3},  {-86400 * 2 - 43199, -2},
                        {129600, 2}};
  for (const Case& c : cases) {
    DBTime t;
    t.value = now + c.delta;
    EXPECT_EQ(t.DaysUntil(), c.days) << c.delta;
    EXPECT_EQ(t.SecondsUntil(), c.delta);
  }
  DBTime t;
  t.SetNow();
  EXPECT_EQ(t.value, now);
  ResetDBTimeSource();
  t.SetNow();
  EXPECT_LE(std::abs(static_cast<long>(t.value - time(nullptr))), 2L);
}

TEST(RecordNumbers, IndexFromText) {
  struct Case {
    const char* text;
    int index;
  };
  const Case cases[] = {
      {nullptr, -1}, {"", -1},     {"1", 0},          {"12abc", 11},          {" 7", 6},
      {"abc", -1},   {"0", -1},    {"-3", -1},        {"2147483648", 2147483647},
      {"2147483649", -1},          {"99999999999999999999", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordIndexFromText(c.text), c.index) << (c.text ? c.text : "(null)");
  }
}

// ---- Table mode ----

// A driver that keeps every statement it is given and answers SELECTs with canned rows.
class FakeDriver : public DBDriver {
public:
  struct Result {
    std::vector<std::vector<std::string>> rows;
    size_t next = 0;
    std::vector<char*> cells;
    std::vector<unsigned long> lengths;
  };

  char* ErrorText(int code, DBHandle) override {
    return strdup(("fake error " + std::to_string(code)).c_str());
  }
  int InitHandle(const char*, int, DBHandle* out) override {
    *out = reinterpret_cast<DBHandle>(this);
    return 0;
  }
  int Connect(DBHandle, const char*, const char*, const char*, int, const char*) override {
    return 0;
  }
  int Close(DBHandle) override { return 0; }
  int Execute(DBHandle, const char* sql, int, DBResult* out, int* fieldCount,
              int* affectedRows) override {
    executed.push_back(sql);
    *out = nullptr;
    *fieldCount = 0;
    *affectedRows = 1;
    if (!failOn.empty() && strstr(sql, failOn.c_str())) return 1064;
    if (strncmp(sql, "SELECT", 6) == 0) {
      Result* r = new Result;
      r->rows = rows;
      *out = reinterpret_cast<DBResult>(r);
      *fieldCount = 3;
      *affectedRows = -1;
    }
    return 0;
  }
  int FreeResult(DBResult result) override {
    delete reinterpret_cast<Result*>(result);
    return 0;
  }
  int FetchRow(DBHandle, DBResult result, char*** row, unsigned long** lengths) override {
    Result* r = reinterpret_cast<Result*>(result);
    *row = nullptr;
    *lengths = nullptr;
    if (r->next >= r->rows.size()) return 0;
    r->cells.clear();
    r->lengths.clear();
    for (std::string& cell : r->rows[r->next]) {
      r->cells.push_back(cell.data());
      r->lengths.push_back(cell.size());
    }
    r->next++;
    *row = r->cells.data();
    *lengths = r->lengths.data();
    return 0;
  }
  int Rewind(DBHandle, DBResult result) override {
    reinterpret_cast<Result*>(result)->next = 0;
    return 0;
  }
  int RowCount(DBResult result) override {
    return static_cast<int>(reinterpret_cast<Result*>(result)->rows.size());
  }
  int64_t InsertId(DBHandle, DBResult) override { return insertId; }
  unsigned QuoteBound(DBHandle, const char*, unsigned length) override { return 2 * length + 3; }
  int Quote(DBHandle, const char* text, unsigned length, char* out, unsigned size) override {
    std::string q = "'";
    for (unsigned i = 0; i < length; i++) {
      if (text[i] == '\'' || text[i] == '\\') q += '\\';
      q += text[i];
    }
    q += "'";
    if (q.size() + 1 > size) return kDBBufferTooSmall;
    memcpy(out, q.c_str(), q.size() + 1);
    return 0;
  }
  unsigned TimeBound(DBHandle, int) override { return 32; }
  int FormatTime(DBHandle, int time, char* out, unsigned size) override {
    snprintf(out, size, "%d", time);
    return 0;
  }
  int ColumnInfo(DBHandle, DBResult, int, DBColumnInfo*) override { return 0; }

  std::vector<std::string> executed;
  std::vector<std::vector<std::string>> rows;
  std::string failOn;
  int64_t insertId = 0;
};

// A record kept in the SQL table "things" (id auto-numbered from 1, name, count).
class SqlRec : public DBRecord {
public:
  explicit SqlRec(DBConnection* c, const char* tableName = "things") : conn(c) {
    table = tableName;
  }
  void Clear() override {
    index = -1;
    locked = 0;
    name.clear();
    count = 0;
  }
  bool ReadRecord(FILE*) override { return false; }
  bool WriteRecord(FILE*) override { return false; }
  int RecSize() override { return 8; }
  DBFile* GetFile() override { return nullptr; }
  bool Connect(DBQuery* q) override { return conn && q->Attach(conn, 0); }
  bool MakeWriteSql(const char* verb, int32_t** idField, DBQuery& q) override {
    if (refuseSql) return false;
    q.AppendRaw(verb).AppendRaw(" INTO ").AppendRaw(table).AppendRaw(" (id, name, count) VALUES (");
    if (index < 0) q.AppendRaw("NULL");
    else q.AppendInt(index + 1);
    q.AppendRaw(", ").AppendQuoted(name.c_str()).AppendRaw(", ").AppendInt(count).AppendRaw(")");
    *idField = &index;
    return true;
  }
  bool MakeReadSql(DBQuery& q) override {
    q.AppendRaw("SELECT id, name, count FROM ").AppendRaw(table).AppendRaw(" WHERE id = ");
    q.AppendInt(index + 1);
    return true;
  }
  bool MakeDelSql(DBQuery& q) override {
    q.AppendRaw("DELETE FROM ").AppendRaw(table).AppendRaw(" WHERE id = ").AppendInt(index + 1);
    return true;
  }
  bool ReadQuery(DBQuery& q) override {
    if (!q.row) return false;
    index = q.ColumnInt(0, 0) - 1;
    name = q.row[1] ? q.row[1] : "";
    count = q.ColumnInt(2, 0);
    return true;
  }

  DBConnection* conn;
  std::string name;
  int count = 0;
  bool refuseSql = false;
};

struct FakeDatabase {
  FakeDriver driver;
  DBConnection conn;
  FakeDatabase() {
    driver.AddRef();
    conn.driver = &driver;
    conn.handle = reinterpret_cast<DBHandle>(&driver);
  }
};

TEST(RecordTable, StatementsOfEachOperation) {
  FakeDatabase db;
  RecordingDebugIO rec;
  {
    SqlRec r(&db.conn);
    r.name = "it's";
    r.count = 3;
    db.driver.insertId = 7;
    ASSERT_TRUE(r.Add());
    EXPECT_EQ(r.index, 6);
    r.count = 4;
    ASSERT_TRUE(r.Save());
    ASSERT_TRUE(r.Store());
    ASSERT_TRUE(r.Lock());
    EXPECT_TRUE(r.locked);
    ASSERT_TRUE(r.Delete());
    db.driver.rows = {{"3", "loaded", "9"}};
    ASSERT_TRUE(r.LoadAt(2));
    EXPECT_EQ(r.name, "loaded");
    EXPECT_EQ(r.count, 9);
    EXPECT_EQ(r.Count(), 0u);
  }   // the lock is released by the record's end
  EXPECT_EQ(db.driver.executed,
            (std::vector<std::string>{
                "INSERT INTO things (id, name, count) VALUES (NULL, 'it\\'s', 3)",
                "REPLACE INTO things (id, name, count) VALUES (7, 'it\\'s', 4)",
                "REPLACE INTO things (id, name, count) VALUES (7, 'it\\'s', 4)",
                "LOCK TABLES things WRITE",
                "DELETE FROM things WHERE id = 7",
                "SELECT id, name, count FROM things WHERE id = 3",
                "UNLOCK TABLES",
            }));
  EXPECT_TRUE(rec.lines.empty());

  // Walking the table through the record's own query.
  db.driver.rows = {{"1", "a", "10"}, {"2", "b", "20"}};
  SqlRec w(&db.conn);
  ASSERT_TRUE(w.query.Execute("SELECT id, name, count FROM things", &db.conn, 0));
  std::vector<std::string> walked;
  while (w.ReadNext()) walked.push_back(w.name + "@" + std::to_string(w.index));
  EXPECT_EQ(walked, (std::vector<std::string>{"a@0", "b@1"}));
  ASSERT_TRUE(w.query.Rewind());
  EXPECT_TRUE(w.LoadNext());
  EXPECT_EQ(w.name, "a");
}

TEST(RecordTable, FailuresAreReported) {
  FakeDatabase db;
  RecordingDebugIO rec;
  SqlRec r(&db.conn);
  r.index = 4;
  db.driver.failOn = "things";
  EXPECT_FALSE(r.Save());
  EXPECT_FALSE(r.Delete());
  EXPECT_FALSE(r.Load());
  EXPECT_FALSE(r.Lock());
  EXPECT_FALSE(r.locked);
  const std::string replace = "REPLACE INTO things (id, name, count) VALUES (5, '', 0)";
  EXPECT_EQ(rec.lines,
            (std::vector<std::string>{
                "BUG: Sql failed: fake error 1064\nSQL = " + replace + "\n",
                "BUG: Sql failed: fake error 1064\nSQL = DELETE FROM things WHERE id = 5\n",
                "BUG: Sql failed: fake error 1064\nSQL = SELECT id, name, count FROM things "
                "WHERE id = 5\n",
                "BUG: SQL failed: fake error 1064\nSQL = LOCK TABLES things WRITE\n",
            }));

  rec.Clear();
  db.driver.failOn.clear();
  r.refuseSql = true;
  EXPECT_FALSE(r.Add());
  EXPECT_EQ(rec.lines, std::vector<std::string>{"BUG: Failed to make SQL for INSERT things\n"});

  // No row for the record: a failed load without a report.
  rec.Clear();
  db.driver.rows.clear();
  EXPECT_FALSE(r.Load());
  // Without a connection every table operation fails silently.
  SqlRec lost(nullptr);
  EXPECT_FALSE(lost.Add());
  EXPECT_FALSE(lost.Delete());
  EXPECT_FALSE(lost.Load());
  EXPECT_FALSE(lost.LoadNext());
  EXPECT_TRUE(rec.lines.empty());
}

TEST(RecordTable, RoundTripOnTheTestServer) {
  VORN_REQUIRE_DB_SERVER();
  vorntest::DBServer server;
  DBConnection conn;
  ASSERT_TRUE(server.Connect(conn));
  DBQuery setup(&conn, 0);
  ASSERT_TRUE(setup.Execute("DROP TABLE IF EXISTS record_things")) << setup.ErrorText();
  ASSERT_TRUE(setup.Execute("CREATE TABLE record_things (id INT AUTO_INCREMENT PRIMARY KEY, "
                            "name VARCHAR(64), count INT)"))
      << setup.ErrorText();

  RecordingDebugIO rec;
  for (const char* n : {"first", "it's second"}) {
    SqlRec r(&conn, "record_things");
    r.name = n;
    r.count = static_cast<int>(strlen(n));
    ASSERT_TRUE(r.Add());
  }
  SqlRec r(&conn, "record_things");
  ASSERT_TRUE(r.Lock());
  ASSERT_TRUE(r.LoadAt(1));
  EXPECT_EQ(r.name, "it's second");
  EXPECT_EQ(r.index, 1);
  r.count = 99;
  ASSERT_TRUE(r.Save());
  r.Unlock();

  SqlRec w(&conn, "record_things");
  ASSERT_TRUE(w.query.Execute("SELECT id, name, count FROM record_things ORDER BY id", &conn, 0));
  std::vector<std::string> rows;
  while (w.LoadNext()) rows.push_back(std::to_string(w.index) + ":" + w.name + ":" +
                                      std::to_string(w.count));
  EXPECT_EQ(rows, (std::vector<std::string>{"0:first:5", "1:it's second:99"}));

  ASSERT_TRUE(r.Delete());
  EXPECT_FALSE(r.LoadAt(1));
  EXPECT_TRUE(rec.lines.empty()) << rec.Joined();
  setup.Execute("DROP TABLE record_things");
}

}  // namespace
