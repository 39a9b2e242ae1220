#include "libvorn/utils/dbtable.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/strtab.h"
#include "libvorn/utils/timelib.h"

namespace {

// Record sizes come from the subclass; a size of 0 or less would divide by zero below.
int SizeOf(DBRecord& rec) {
  int s = rec.RecSize();
  if (s <= 0) BugPrintf("DBRecord has record size %d\n", s);
  return s;
}

void ReportOpenFailure(const char* path) {
  BugPrintf("%s:%d failed to open %s\n", "utils/dbtable", 199, path ? path : "(null)");
}

}  // namespace

// ---- DBFile ----

DBFile::DBFile() : file(nullptr), path(nullptr), locked(0) {}

DBFile::DBFile(const char* p) : DBFile() { Open(p); }

DBFile::~DBFile() { Close(); }

bool DBFile::Open(const char* p) {
  Close();
  path = StrDup(p);
  if (p && !path) {
    ReportOutOfMemory();
    return false;
  }
  file = OpenPrivateUpdateFile(p);
  if (!file) {
    ReportOpenFailure(p);
    return false;
  }
  return true;
}

void DBFile::Close() {
  if (file) {
    UnlockFile(file);
    fclose(file);
    file = nullptr;
  }
  locked = 0;
  free(path);
  path = nullptr;
}

bool DBFile::Lock() {
  if (file && TryLockFileExclusive(file)) locked = 1;
  return file && locked;
}

void DBFile::Unlock() {
  if (file) UnlockFile(file);
  locked = 0;
}

unsigned DBFile::RecordCount(DBRecord& rec) {
  int s = SizeOf(rec);
  if (!file || s <= 0) return 0;
  return FileSizeOf(file) / static_cast<unsigned>(s);
}

bool DBFile::CheckLength(DBRecord& rec, bool moveAside) {
  int s = SizeOf(rec);
  if (!file || s <= 0) return false;
  uint32_t size = FileSizeOf(file);
  if (size % static_cast<uint32_t>(s) == 0) return true;
  BugPrintf("Dbtable %s has incorrect length (filesize=%lu,recsize=%lu)\n", path,
            static_cast<unsigned long>(size), static_cast<unsigned long>(s));
  if (!moveAside) return false;

  size_t room = strlen(path) + 8;
  char* aside = static_cast<char*>(malloc(room));
  if (!aside) {
    ReportOutOfMemory();
    return false;
  }
  bool found = false;
  for (int n = 1; n <= 1999 && !found; n++) {
    snprintf(aside, room, "%s%d", path, n);
    found = !FileExists(aside);
  }
  if (!found) {
    free(aside);
    return false;   // every name is taken: the damaged file stays where it is
  }

  bool wasLocked = locked;
  UnlockFile(file);
  locked = 0;
  fclose(file);
  file = nullptr;
  bool moved = RenameFile(path, aside);
  if (moved) BugPrintf("Moving invalid file to '%s'\n", aside);
  free(aside);
  // After a failed rename this reopens the damaged file itself; it is never emptied in place.
  file = OpenPrivateUpdateFile(path);
  if (!file) {
    ReportOpenFailure(path);
    return false;
  }
  if (wasLocked && TryLockFileExclusive(file)) locked = 1;
  return moved;
}

bool DBFile::AddRec(DBRecord& rec) {
  int s = SizeOf(rec);
  if (!file || s <= 0 || fseeko(file, 0, SEEK_END) != 0) return false;
  off_t p = ftello(file);
  if (p < 0) return false;
  // The hooks see the new slot's index; a record that was not added keeps none, so that nothing
  // (a certificate, a later Store) names a slot that holds another record or none.
  rec.index = p / s <= INT32_MAX ? static_cast<int32_t>(p / s) : -1;
  if (p % s != 0 || rec.index < 0) {
    BugPrintf("Failed to add new record to '%s' DBFile::AddRec(%ld/%ld)\n", path,
              static_cast<long>(s), static_cast<long>(p));
    rec.index = -1;
    return false;
  }
  if (!rec.BeforeWrite()) {
    fflush(file);
    rec.index = -1;
    return false;
  }
  bool written = rec.WriteRecord(file);
  written = fflush(file) == 0 && written && !ferror(file) && ftello(file) == p + s;
  if (written && rec.AfterWrite()) return true;
  // A half-written record would damage the file for every later add and delete.
  clearerr(file);
  fflush(file);   // drops what a failed flush left in the buffer
  clearerr(file);
  if (ftruncate(fileno(file), p) != 0) clearerr(file);
  rec.index = -1;
  return false;
}

bool DBFile::SaveRec(DBRecord& rec) {
  int s = SizeOf(rec);
  if (!file || s <= 0) return false;
  if (fseeko(file, static_cast<off_t>(rec.index) * s, SEEK_SET) != 0) {
    BugPrintf("fseek failed in '%s' DBFile::SaveRec(%ld)\n", path, static_cast<long>(rec.index));
    return false;
  }
  bool result = rec.WriteToFile(file);
  if (fflush(file) != 0) result = false;
  return result;
}

bool DBFile::DelRec(DBRecord& rec) {
  int s = SizeOf(rec);
  int32_t i = rec.index;
  if (!file || s <= 0 || fseeko(file, 0, SEEK_END) != 0) return false;
  off_t size = ftello(file);
  off_t n = size / s;
  if (size < 0 || n * s != size) {
    BugPrintf("Failed to delete record from '%s' DBFile::DelRec(%ld)\n", path,
              static_cast<long>(i));
    return false;
  }
  if (i < 0 || i >= n) return false;
  if (i < n - 1) {
    char* last = static_cast<char*>(malloc(static_cast<size_t>(s)));
    if (!last) {
      ReportOutOfMemory();
      return false;
    }
    bool ok = fseeko(file, (n - 1) * s, SEEK_SET) == 0 &&
              fread(last, 1, static_cast<size_t>(s), file) == static_cast<size_t>(s) &&
              fseeko(file, static_cast<off_t>(i) * s, SEEK_SET) == 0 &&
              fwrite(last, 1, static_cast<size_t>(s), file) == static_cast<size_t>(s) &&
              fflush(file) == 0;
    free(last);
    if (!ok) {
      clearerr(file);
      return false;
    }
  }
  fflush(file);
  if (!TruncateFile(file, static_cast<long>((n - 1) * s))) {
    BugPrintf("Failed to truncate table '%s' DBFile::DelRec(%ld)\n", path, static_cast<long>(i));
    return false;
  }
  fflush(file);
  return true;
}

bool DBFile::LoadRec(DBRecord& rec, int i) {
  int s = SizeOf(rec);
  if (i < 0 || !file || s <= 0 || fseeko(file, static_cast<off_t>(i) * s, SEEK_SET) != 0) {
    rec.Clear();
    return false;
  }
  rec.index = i;
  return rec.ReadFromFile(file);
}

bool DBFile::LoadNextRec(DBRecord& rec) {
  int s = SizeOf(rec);
  if (!file || s <= 0 || rec.index == INT32_MAX) {
    rec.Clear();
    return false;
  }
  rec.index += 1;
  off_t at = static_cast<off_t>(rec.index) * s;
  if (at < 0 || at >= static_cast<off_t>(FileSizeOf(file)) || fseeko(file, at, SEEK_SET) != 0 ||
      !rec.ReadFromFile(file)) {
    rec.Clear();
    return false;
  }
  return true;
}

bool DBFile::ReadNextRec(DBRecord& rec) {
  if (!file || rec.index == INT32_MAX) {
    rec.index = -1;
    return false;
  }
  rec.index += 1;
  if (rec.index == 0) rewind(file);
  if (!rec.ReadFromFile(file)) {
    rec.index = -1;
    return false;
  }
  return true;
}

// ---- DBRecord ----

DBRecord::DBRecord() : index(-1), locked(0), table(nullptr), lockFile(nullptr) {}

DBRecord::~DBRecord() {
  if (locked) ReleaseLock(lockFile);
}

bool DBRecord::AfterRead() { return true; }
bool DBRecord::BeforeWrite() { return true; }
bool DBRecord::AfterWrite() { return true; }
bool DBRecord::WriteText(FILE*) { return false; }
bool DBRecord::ReadQuery(DBQuery&) { return false; }
bool DBRecord::MakeReadSql(DBQuery&) { return false; }
bool DBRecord::MakeWriteSql(const char*, int32_t**, DBQuery&) { return false; }
bool DBRecord::MakeDelSql(DBQuery&) { return false; }
bool DBRecord::Connect(DBQuery*) { return false; }

bool DBRecord::LoadAt(int i) {
  if (table) {
    index = i;
    return Load();
  }
  DBFile* f = GetFile();
  if (!f) {
    Clear();
    return false;
  }
  return f->LoadRec(*this, i);
}

bool DBRecord::Add() {
  if (table) return WriteBySql("INSERT");
  DBFile* f = GetFile();
  return f && f->AddRec(*this);
}

bool DBRecord::Save() {
  if (table) return WriteBySql("REPLACE");
  DBFile* f = GetFile();
  return f && f->SaveRec(*this);
}

bool DBRecord::Store() {
  if (table) return WriteBySql("REPLACE");
  DBFile* f = GetFile();
  if (!f) return false;
  return index == -1 ? f->AddRec(*this) : f->SaveRec(*this);
}

bool DBRecord::Delete() {
  if (table) return DeleteBySql();
  DBFile* f = GetFile();
  return f && f->DelRec(*this);
}

bool DBRecord::Load() {
  if (!table) {
    DBFile* f = GetFile();
    return f && f->LoadRec(*this, index);
  }
  DBQuery q;
  if (!Connect(&q) || !MakeReadSql(q)) return false;
  if (!q.Execute()) {
    BugPrintf("Sql failed: %s\nSQL = %s\n", q.ErrorText(), q.sql ? q.sql : "");
    return false;
  }
  return q.NextRow() && ReadQuery(q) && AfterRead();
}

bool DBRecord::LoadNext() {
  if (table) return query.NextRow() && ReadQuery(query) && AfterRead();
  DBFile* f = GetFile();
  if (!f) {
    Clear();
    return false;
  }
  return f->LoadNextRec(*this);
}

bool DBRecord::ReadNext() {
  if (table) return query.NextRow() && ReadQuery(query) && AfterRead();
  DBFile* f = GetFile();
  if (!f) {
    index = -1;
    return false;
  }
  return f->ReadNextRec(*this);
}

unsigned DBRecord::Count() {
  DBFile* f = GetFile();
  return f ? f->RecordCount(*this) : 0;
}

bool DBRecord::Lock() {
  if (table) {
    query.ClearText();
    query.AppendRaw("LOCK TABLES ").AppendRaw(table).AppendRaw(" WRITE");
    if (Connect(&query) && query.Execute()) {
      locked = 1;
    } else {
      BugPrintf("SQL failed: %s\nSQL = %s\n", query.ErrorText(), query.sql ? query.sql : "");
    }
    return locked;
  }
  DBFile* f = GetFile();
  if (!f || !f->file) return locked;
  if (TryLockFileExclusive(f->file)) {
    f->locked = 1;
    locked = 1;
  } else if (f->locked) {
    locked = 1;   // this process holds it through the same file object
  }
  if (locked) lockFile = f;
  return locked;
}

void DBRecord::Unlock() { ReleaseLock(table || lockFile ? lockFile : GetFile()); }

// No virtual call here: the destructor uses it.
void DBRecord::ReleaseLock(DBFile* f) {
  if (table) {
    query.ClearText();
    query.AppendRaw("UNLOCK TABLES");
    if (!query.Execute()) {
      BugPrintf("SQL failed: %s\nSQL = %s\n", query.ErrorText(), query.sql ? query.sql : "");
    }
  } else if (f) {
    if (f->file) UnlockFile(f->file);
    f->locked = 0;
  }
  lockFile = nullptr;
  locked = 0;
}

bool DBRecord::WriteToFile(FILE* stream) {
  return BeforeWrite() && WriteRecord(stream) && AfterWrite();
}

bool DBRecord::ReadFromFile(FILE* stream) {
  if (!ReadRecord(stream)) return false;
  if (feof(stream) || ferror(stream)) return false;
  return AfterRead();
}

bool DBRecord::ReadFromQuery(DBQuery& q) { return ReadQuery(q) && AfterRead(); }

bool DBRecord::WriteBySql(const char* verb) {
  DBQuery q;
  if (!BeforeWrite() || !Connect(&q)) return false;
  int32_t* idField = nullptr;
  if (!MakeWriteSql(verb, &idField, q)) {
    BugPrintf("Failed to make SQL for %s %s\n", verb, table);
    return false;
  }
  if (!q.Execute()) {
    BugPrintf("Sql failed: %s\nSQL = %s\n", q.ErrorText(), q.sql ? q.sql : "");
    return false;
  }
  // SQL ids count from 1, indexes from 0.
  if (idField && *idField == -1) *idField = q.InsertId() - 1;
  return AfterWrite();
}

bool DBRecord::DeleteBySql() {
  DBQuery q;
  if (!Connect(&q) || !MakeDelSql(q)) return false;
  if (!q.Execute()) {
    BugPrintf("Sql failed: %s\nSQL = %s\n", q.ErrorText(), q.sql ? q.sql : "");
    return false;
  }
  return true;
}

// ---- DBTime ----

namespace {

int32_t SystemSeconds() { return static_cast<int32_t>(time(nullptr)); }

bool UtcFields(int32_t value, struct tm* out) {
  time_t t = value;
  return gmtime_r(&t, out) != nullptr;
}

// One buffer for SpanText and AgeText; the longest text ("-2147483648 seconds") fits easily.
char spanBuffer[64];

const char* ElapsedText(int64_t seconds) {
  struct Unit {
    const char* name;
    float length;
  };
  static const Unit kUnits[] = {{"year", 31536000.0f}, {"month", 2592000.0f},
                                {"day", 86400.0f},     {"hour", 3600.0f},
                                {"minute", 60.0f},     {"second", 1.0f}};
  float x = static_cast<float>(seconds);
  const Unit* unit = &kUnits[5];
  for (const Unit& u : kUnits) {
    if (x >= u.length) {
      unit = &u;
      break;
    }
  }
  // To the nearest half unit.
  float count = floorf((x / unit->length + 0.25f) * 2.0f) * 0.5f;
  snprintf(spanBuffer, sizeof spanBuffer, "%g %s%s", static_cast<double>(count), unit->name,
           count == 1.0f ? "" : "s");
  return spanBuffer;
}

}  // namespace

int32_t (*DBTime::timeSource)() = SystemSeconds;

void ResetDBTimeSource() { DBTime::timeSource = SystemSeconds; }

void DBTime::SetDate(int year, int month, int day) {
  value = static_cast<int32_t>(MakeTime(year, month - 1, day, 0, 0, 0));
}

int DBTime::DayOfMonth() const {
  struct tm t;
  return UtcFields(value, &t) ? t.tm_mday : 0;
}

int DBTime::MonthNumber() const {
  struct tm t;
  return UtcFields(value, &t) ? t.tm_mon + 1 : 0;
}

int DBTime::YearNumber() const {
  struct tm t;
  return UtcFields(value, &t) ? t.tm_year + 1900 : 0;
}

const char* DBTime::CTimeText() {
  time_t t = value;
  if (!ctime_r(&t, text)) text[0] = 0;
  return text;
}

const char* DBTime::DateText(const char* sep) {
  text[0] = 0;
  time_t t = value;
  struct tm local;
  if (value == 0 || !localtime_r(&t, &local)) return text;
  if (!sep) sep = "";
  snprintf(text, sizeof text, "%d%s%d%s%02d", local.tm_mon + 1, sep, local.tm_mday, sep,
           (local.tm_year + 1900) % 100);
  return text;
}

const char* DBTime::YearMonthText(const char* sep) {
  text[0] = 0;
  struct tm t;
  if (value == 0 || !UtcFields(value, &t)) return text;
  snprintf(text, sizeof text, "%d%s%02d", t.tm_year + 1900, sep ? sep : "", t.tm_mon + 1);
  return text;
}

const char* DBTime::YearText() {
  text[0] = 0;
  struct tm t;
  if (value == 0 || !UtcFields(value, &t)) return text;
  snprintf(text, sizeof text, "%d", t.tm_year + 1900);
  return text;
}

int DBTime::SecondsUntil() const { return static_cast<int>(int64_t{value} - Now()); }

int DBTime::DaysUntil() const {
  int64_t d = int64_t{value} - Now();
  return static_cast<int>(d > 0 ? (d + 43200) / 86400 : (d - 43200) / 86400);
}

const char* DBTime::SpanText(int later) const { return ElapsedText(int64_t{later} - value); }

const char* DBTime::AgeText() const { return ElapsedText(int64_t{Now()} - value); }

// ---- Record numbers ----

int RecordIndexFromText(const char* text) {
  unsigned long n = 0;
  if (!text || sscanf(text, "%lu", &n) != 1) return -1;
  if (n == 0 || n > static_cast<unsigned long>(INT_MAX) + 1) return -1;
  return static_cast<int>(n - 1);
}
