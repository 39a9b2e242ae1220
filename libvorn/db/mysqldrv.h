// Database drivers: the abstract DBDriver through which the SQL layer (dbconn.h) reaches a
// database server, the shared description of a result column, and the one driver there is, for
// MySQL servers. The client library is not linked: it is loaded at run time and bound by name,
// so a machine without it loses only its databases.
#pragma once

#include <cstdint>

// Opaque handles, created and freed by a driver; null is none. A connection handle is
// pointer-sized because it is the client library's own connection object.
struct DBHandleRec;
struct DBResultRec;
using DBHandle = DBHandleRec*;
using DBResult = DBResultRec*;

// Codes of the driver's own failures. The client library's codes are 1000 and above, so the
// two never meet. 0 is success everywhere.
enum DBDriverCode : int {
  kDBOk = 0,
  kDBUnusable = 1,        // library missing, or a streamed result asked to rewind
  kDBNoMemory = 12,
  kDBInvalid = 22,        // no connect target, no such column, a missing argument
  kDBBufferTooSmall = 34  // the caller's buffer cannot hold the literal
};

// Type codes of DBColumnInfo::type (0: a type without a code; 11 is never produced). World code
// sees these numbers.
enum DBColumnType : int32_t {
  kDBColNone = 0,
  kDBColTiny = 1,
  kDBColShort = 2,
  kDBColInt24 = 3,
  kDBColLong = 4,
  kDBColLongLong = 5,
  kDBColDecimal = 6,
  kDBColFloat = 7,
  kDBColDouble = 8,
  kDBColDate = 9,
  kDBColDateTime = 10,
  kDBColTime = 12,
  kDBColString = 13,
  kDBColBlob = 14
};

// Bits of DBColumnInfo::flags.
enum DBColumnFlag : int32_t {
  kDBColNumeric = 0x01,
  kDBColBinary = 0x02,
  kDBColNotNull = 0x04,
  kDBColPrimaryKey = 0x08,
  kDBColUnsigned = 0x10
};

// One result column, filled by DBDriver::ColumnInfo. The two texts are malloc'ed and belong to
// the record: filling it again frees the earlier ones, and so do Clear and the destructor. A
// caller that keeps a text sets the field to null.
struct DBColumnInfo {
  char* name = nullptr;    // column name, or null
  char* table = nullptr;   // name of the column's table, or null
  int32_t type = 0;        // DBColumnType
  int32_t flags = 0;       // DBColumnFlag bits
  int32_t length = 0;      // declared width
  int32_t maxLength = 0;   // width of the longest value in the result

  DBColumnInfo() = default;
  ~DBColumnInfo() { Clear(); }
  DBColumnInfo(const DBColumnInfo&) = delete;
  DBColumnInfo& operator=(const DBColumnInfo&) = delete;
  void Clear();
};

// A database driver. Every operation that returns a code gives 0 for success, otherwise a code
// whose text ErrorText gives. Handles are the driver's; passing one to another driver is a bug.
class DBDriver {
public:
  DBDriver() = default;
  virtual ~DBDriver() = default;
  DBDriver(const DBDriver&) = delete;
  DBDriver& operator=(const DBDriver&) = delete;

  // Malloc'ed text for a code (the caller frees it), or null when there is none.
  virtual char* ErrorText(int code, DBHandle handle) = 0;
  // Makes a connection handle in *out (null on failure).
  virtual int InitHandle(const char* options, int mode, DBHandle* out) = 0;
  // Opens the connection; target is the connect string's part after the driver name.
  virtual int Connect(DBHandle handle, const char* target, const char* user,
                      const char* password, int mode, const char* options) = 0;
  // Closes the connection and frees the handle, which is invalid afterwards.
  virtual int Close(DBHandle handle) = 0;
  // Runs one statement. *out gets the result to free with FreeResult (null when none),
  // *fieldCount the number of result columns, *affectedRows the rows changed (-1 unknown).
  // Modes 0 and 1 keep the whole result (rewindable, counted), 2 streams it, any other mode
  // reads and drops it.
  virtual int Execute(DBHandle handle, const char* sql, int mode, DBResult* out, int* fieldCount,
                      int* affectedRows) = 0;
  virtual int FreeResult(DBResult result) = 0;
  // The next row: *row and *lengths point into the result (valid until the next fetch or the
  // free); *row is null after the last row.
  virtual int FetchRow(DBHandle handle, DBResult result, char*** row,
                       unsigned long** lengths) = 0;
  virtual int Rewind(DBHandle handle, DBResult result) = 0;
  // Rows in the result, -1 while that cannot be told (a stream not yet read to its end).
  virtual int RowCount(DBResult result) = 0;
  // The last automatically generated id of the connection.
  virtual int64_t InsertId(DBHandle handle, DBResult result) = 0;
  // A buffer size, NUL included, that is enough for Quote of the text.
  virtual unsigned QuoteBound(DBHandle handle, const char* text, unsigned length) = 0;
  // Writes the SQL literal of length bytes of text, quotes included, NUL-terminated; fails
  // (writing nothing useful) when size is too small.
  virtual int Quote(DBHandle handle, const char* text, unsigned length, char* out,
                    unsigned size) = 0;
  // A buffer size enough for FormatTime.
  virtual unsigned TimeBound(DBHandle handle, int time) = 0;
  // Writes the SQL date-time literal of a time in seconds since 1970, in local time.
  virtual int FormatTime(DBHandle handle, int time, char* out, unsigned size) = 0;
  // Describes column index (0-based) of a result into *out.
  virtual int ColumnInfo(DBHandle handle, DBResult result, int index, DBColumnInfo* out) = 0;

  // Counts the connections that use the driver; reaching 0 deletes nothing.
  void AddRef() { ++useCount; }
  int Release() { return --useCount; }   // gives the new count

  int32_t useCount = 0;
};

// The shared driver of that name, with one use added (give it back with DBDriver::Release); null
// for null or an unknown name. Only "mysql" exists, and case matters.
DBDriver* GetDBDriver(const char* name);

// Returns the text *cursor points at (null when *cursor is null). When separator occurs in it,
// that byte becomes a NUL and *cursor moves past it; otherwise *cursor becomes null.
char* SplitField(char** cursor, char separator);

// The parts of a MySQL connect target "database:host:port-or-socket", pointing into the text
// that ParseMySqlTarget cut up (anything after a third ':' is ignored).
struct MySqlTarget {
  const char* database = nullptr;
  const char* host = nullptr;
  unsigned port = 0;
  const char* socket = nullptr;   // a Unix socket path, or null
};
// Cuts text in place. A third field of digits only and not 0 is a port; any other third field
// is a socket path (with the port its leading number gives, usually 0).
void ParseMySqlTarget(char* text, MySqlTarget* out);

// The MySQL driver's quote bound: 2 * length + 3 for texts under 100 bytes, otherwise
// length + 3 plus one for every byte that escaping doubles (NUL, LF, CR, Ctrl-Z, '"', '\'',
// '\\'). Quote checks the room it is given, so a character set that escapes more fails cleanly.
unsigned MySqlQuoteBound(const char* text, unsigned length);

// The environment variable naming the client library file; unset means "libmysqlclient.so".
// It is read once, when the driver is first made.
extern const char* const kMySqlLibraryEnv;

class MySql_DBDriver : public DBDriver {
public:
  // Loads the client library when the process holds none yet; a failed load is remembered and
  // not tried again, and every connection attempt then fails with the loader's text.
  MySql_DBDriver();
  ~MySql_DBDriver() override;   // a loaded library stays loaded for the process

  char* ErrorText(int code, DBHandle handle) override;
  int InitHandle(const char* options, int mode, DBHandle* out) override;
  int Connect(DBHandle handle, const char* target, const char* user, const char* password,
              int mode, const char* options) override;
  int Close(DBHandle handle) override;
  int Execute(DBHandle handle, const char* sql, int mode, DBResult* out, int* fieldCount,
              int* affectedRows) override;
  int FreeResult(DBResult result) override;
  int FetchRow(DBHandle handle, DBResult result, char*** row, unsigned long** lengths) override;
  int Rewind(DBHandle handle, DBResult result) override;
  int RowCount(DBResult result) override;
  int64_t InsertId(DBHandle handle, DBResult result) override;
  unsigned QuoteBound(DBHandle handle, const char* text, unsigned length) override;
  int Quote(DBHandle handle, const char* text, unsigned length, char* out,
            unsigned size) override;
  unsigned TimeBound(DBHandle handle, int time) override;
  int FormatTime(DBHandle handle, int time, char* out, unsigned size) override;
  int ColumnInfo(DBHandle handle, DBResult result, int index, DBColumnInfo* out) override;

  // Whether the client library is loaded and every entry point bound.
  static bool LibraryLoaded();
};

// For tests: deletes the shared driver and forgets a failed load, so that the next GetDBDriver
// tries the library setting again (a library that loaded stays loaded). Refused with a "BUG: "
// line while the driver is in use.
void ResetDBDrivers();
