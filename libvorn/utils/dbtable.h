// Tables of fixed-size records: a record file on disk (a plain array of slots) or, when the record
// class names an SQL table, a table reached through the database layer. DBRecord is one row; its
// subclass lays out the bytes or builds the statements. DBTime is the time field such records
// carry. The CGI login certificates are the record kind the server keeps.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/db/dbconn.h"

class DBRecord;

// A record file has no header, count, padding or free list:
//
//   offset          size      field
//   0               RecSize   record 0
//   RecSize         RecSize   record 1
//   i * RecSize     RecSize   record i
//
// The record count is the file size divided by RecSize; a size that is not a multiple of it
// means the file is damaged. Deleting a record moves the last one into its slot and shortens the
// file, so indexes are not stable. Record bytes are what the subclass writes: integers 32-bit
// little-endian, string fields as the 32-bit offset of their text in a string table (strtab.h).
class DBFile {
public:
  DBFile();
  explicit DBFile(const char* path);   // calls Open
  ~DBFile();                           // as Close
  DBFile(const DBFile&) = delete;
  DBFile& operator=(const DBFile&) = delete;

  // Closes what is open, keeps a copy of path and opens it for update, creating it (mode 0600)
  // when it does not exist. On failure reports "utils/dbtable:199 failed to open <path>"; the
  // object keeps the path but has no stream.
  bool Open(const char* path);
  // Unlocks, closes and forgets the path.
  void Close();
  // The non-blocking exclusive flock; true also when this object holds it already, false
  // without a stream or when another holder has it.
  bool Lock();
  void Unlock();
  unsigned RecordCount(DBRecord& rec);
  // Reports a size that is not a multiple of the record size. With moveAside the damaged file is
  // renamed to the first free "<path>1" ... "<path>1999" and an empty file takes its place (the
  // lock taken again when it was held). When no name is free or the rename fails the file stays
  // as it is, open and locked as before. True when the file's length is now sound.
  bool CheckLength(DBRecord& rec, bool moveAside);

  // Appends the record; its index becomes the new slot's. On false (a damaged file, refused with
  // a report; a refusing hook; a file that cannot grow) nothing of the record stays in the file
  // and its index is -1, so a later Store appends it.
  bool AddRec(DBRecord& rec);
  // Rewrites the record's slot.
  bool SaveRec(DBRecord& rec);
  // Moves the last record into the record's slot and cuts the file by one record. An index
  // outside the file gives false, silently, with the file untouched.
  bool DelRec(DBRecord& rec);
  // Reads record index; a negative index or a failed seek clears the record.
  bool LoadRec(DBRecord& rec, int index);
  // Reads the record after the record's index, seeking there; clears the record at the end.
  bool LoadNextRec(DBRecord& rec);
  // Sequential walk without seeking: index -1 rewinds and reads record 0; at the end the index
  // returns to -1 and the result is false.
  bool ReadNextRec(DBRecord& rec);

  FILE* file;       // binary update stream; null when closed
  char* path;       // malloc'ed, owned
  uint8_t locked;   // this object holds the exclusive flock
};

// One row of a table. With table null (the default) the row lives in GetFile's record file;
// otherwise in that SQL table, and the subclass overrides the statement builders and Connect.
// Not copyable: the record owns its query and may hold the table lock.
class DBRecord {
public:
  DBRecord();
  // Releases the table lock when this record holds it.
  virtual ~DBRecord();
  DBRecord(const DBRecord&) = delete;
  DBRecord& operator=(const DBRecord&) = delete;

  virtual bool AfterRead();     // false fails the read
  virtual bool BeforeWrite();   // false cancels the write
  virtual bool AfterWrite();    // its result is the write's result
  // Back to a freshly constructed record: index -1, unlocked, fields empty.
  virtual void Clear() = 0;
  // One record at the stream's position, exactly RecSize bytes.
  virtual bool ReadRecord(FILE* stream) = 0;
  virtual bool WriteRecord(FILE* stream) = 0;
  // A text form of the record; the base writes nothing and gives false.
  virtual bool WriteText(FILE* stream);
  virtual int RecSize() = 0;
  // Table mode hooks; the base versions give false.
  virtual bool ReadQuery(DBQuery& q);
  virtual bool MakeReadSql(DBQuery& q);
  // The write statement beginning with verb ("INSERT" or "REPLACE"). May point *idField at the
  // record's auto-numbered field: when it holds -1 after the insert, it gets the database's
  // 1-based id minus 1.
  virtual bool MakeWriteSql(const char* verb, int32_t** idField, DBQuery& q);
  virtual bool MakeDelSql(DBQuery& q);
  // The record class's one shared record file.
  virtual DBFile* GetFile() = 0;
  // Attaches the query to the record class's database connection.
  virtual bool Connect(DBQuery* q);
  // File mode: LoadRec at i. Table mode: index = i, then Load.
  virtual bool LoadAt(int i);

  bool IsNew() const { return index < 0; }
  bool Add();       // INSERT, or append
  bool Save();      // REPLACE, or rewrite the slot
  bool Store();     // REPLACE, or append when new and rewrite otherwise
  bool Delete();
  // The record at index: from the SQL table, or from the record file in file mode.
  bool Load();
  // Table mode: the next row of the record's own query; file mode: LoadNextRec.
  bool LoadNext();
  // Table mode as LoadNext; file mode the sequential ReadNextRec.
  bool ReadNext();
  unsigned Count();   // records in the record file (0 without one)
  // The table-wide lock: LOCK TABLES ... WRITE, or the record file's exclusive flock (also true
  // when the record's file object already holds it). Gives whether the record holds the lock.
  bool Lock();
  void Unlock();

  bool WriteToFile(FILE* stream);    // BeforeWrite, WriteRecord, AfterWrite
  // ReadRecord, then false at end of file or on a read error, then AfterRead.
  bool ReadFromFile(FILE* stream);
  bool ReadFromQuery(DBQuery& q);    // ReadQuery, then AfterRead

  int32_t index;       // 0-based position in the table; -1 until stored or loaded
  uint8_t locked;      // this record took the table lock
  DBQuery query;       // used for table locking and for walking the table in table mode
  const char* table;   // SQL table name, not owned; null selects the record file

private:
  bool WriteBySql(const char* verb);
  bool DeleteBySql();
  void ReleaseLock(DBFile* f);

  // The record file whose lock this record took: the destructor cannot ask GetFile any more.
  DBFile* lockFile;
};

// A time field of a record: seconds since 1970 UTC, 0 meaning unset; stored as 32-bit
// little-endian. The text operations return the object's own buffer, overwritten by the next
// one; SpanText and AgeText share one process-wide buffer instead.
class DBTime {
public:
  DBTime() : value(0) { text[0] = 0; }

  bool IsUnset() const { return value == 0; }
  void SetNow() { value = Now(); }
  void AddDays(int n) { value += n * 86400; }
  // Local midnight of the date (month 1-12); a year under 100 counts from 1900.
  void SetDate(int year, int month, int day);
  // UTC calendar fields: day 1-31, month 1-12, full year.
  int DayOfMonth() const;
  int MonthNumber() const;
  int YearNumber() const;
  const char* CTimeText();                     // ctime form, newline included
  const char* DateText(const char* sep);       // local "month sep day sep yy"; "" when unset
  const char* YearMonthText(const char* sep);  // UTC "yyyy sep mm"; "" when unset
  const char* YearText();                      // UTC "yyyy"; "" when unset
  int SecondsUntil() const;
  // Whole days until the time, rounded to the nearest day, halves away from zero.
  int DaysUntil() const;
  // Elapsed time from this time to later (AgeText: to now) in the largest fitting unit, to the
  // nearest half unit: "1 hour", "1.5 hours", "59 seconds".
  const char* SpanText(int later) const;
  const char* AgeText() const;

  // The clock of SetNow, SecondsUntil, DaysUntil and AgeText; tests move it instead of waiting.
  // ResetDBTimeSource puts back the system clock.
  static int32_t (*timeSource)();
  static int32_t Now() { return timeSource(); }

  int32_t value;
  char text[256];
};

void ResetDBTimeSource();

// Record numbers as users see them (1-based) against indexes (0-based).
inline int RecordIndexFromNumber(int n) { return n - 1; }
inline int RecordNumberFromIndex(int i) { return i + 1; }
// The decimal number at the start of text minus 1; -1 for null, no number, or a number that is
// no record's (0, or beyond the index range).
int RecordIndexFromText(const char* text);
