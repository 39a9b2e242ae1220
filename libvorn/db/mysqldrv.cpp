#include "libvorn/db/mysqldrv.h"

#include <mariadb/mysql.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/posixlayer.h"

const char* const kMySqlLibraryEnv = "QORVA_MYSQL_LIBRARY";

namespace {

const char kDefaultMySqlLibrary[] = "libmysqlclient.so";

// The entry points bound from the client library, with the prototypes of the platform's mysql.h
// (only its declarations are used; nothing is linked). Every one must be found, or the library
// counts as missing. mysql_get_client_info is part of the set the driver requires although
// fields are read through the header's MYSQL_FIELD, whatever version the library reports.
#define VORN_MYSQL_ENTRY_POINTS(X)                                                              \
  X(mysql_affected_rows) X(mysql_close) X(mysql_errno) X(mysql_error) X(mysql_fetch_lengths)    \
  X(mysql_fetch_row) X(mysql_field_count) X(mysql_free_result) X(mysql_init) X(mysql_query)     \
  X(mysql_real_connect) X(mysql_store_result) X(mysql_use_result) X(mysql_num_rows)            \
  X(mysql_real_escape_string) X(mysql_fetch_field_direct) X(mysql_insert_id) X(mysql_data_seek) \
  X(mysql_get_client_info) X(mysql_options)

struct MySqlApi {
#define VORN_MYSQL_FIELD(name) decltype(&::name) name;
  VORN_MYSQL_ENTRY_POINTS(VORN_MYSQL_FIELD)
#undef VORN_MYSQL_FIELD
};

// Process-wide: set once by the first driver, dropped only by ResetDBDrivers.
MySql_DBDriver* gDriver = nullptr;
void* gLibrary = nullptr;       // the loaded client library, null when not loaded
bool gLoadTried = false;        // a load was attempted (successful or not)
char* gLoadError = nullptr;     // malloc'ed: why the load failed
MySqlApi gApi;

// The driver's result handle.
struct MySqlResult {
  MYSQL_RES* res = nullptr;
  bool seekable = false;        // the whole result is on the client: rewindable and counted
  unsigned fieldCount = 0;      // columns, bounding ColumnInfo's index

  void Free() {
    if (res) gApi.mysql_free_result(res);
    res = nullptr;
  }
};

MYSQL* AsMySql(DBHandle handle) { return reinterpret_cast<MYSQL*>(handle); }
MySqlResult* AsResult(DBResult result) { return reinterpret_cast<MySqlResult*>(result); }

int32_t ClampToInt32(unsigned long n) {
  return n > 0x7fffffffUL ? 0x7fffffff : static_cast<int32_t>(n);
}

// A failed call whose library reports no code still has to fail.
int FailureCode(MYSQL* mysql) {
  unsigned code = gApi.mysql_errno(mysql);
  return code != 0 ? static_cast<int>(code) : 2000;   // the client library's "unknown error"
}

void LoadClientLibrary() {
  if (gLibrary || gLoadTried) return;
  gLoadTried = true;
  const char* name = getenv(kMySqlLibraryEnv);
  if (!name || !*name) name = kDefaultMySqlLibrary;
  void* lib = DlOpen(name);
  if (!lib) {
    gLoadError = DlError();
    if (!gLoadError) gLoadError = StrDup("cannot load the MySQL client library");
    return;
  }
  MySqlApi api;
#define VORN_MYSQL_BIND(sym)                                                   \
  api.sym = reinterpret_cast<decltype(api.sym)>(DlSym(lib, #sym));             \
  if (!api.sym) {                                                              \
    char text[600];                                                            \
    snprintf(text, sizeof text, "missing symbol %s in %s", #sym, name);        \
    gLoadError = StrDup(text);                                                 \
    DlClose(lib);                                                              \
    return;                                                                    \
  }
  VORN_MYSQL_ENTRY_POINTS(VORN_MYSQL_BIND)
#undef VORN_MYSQL_BIND
  gApi = api;
  gLibrary = lib;
}

// Field type numbers of the protocol to the type codes world code sees.
int32_t ColumnTypeCode(int fieldType) {
  switch (fieldType) {
    case MYSQL_TYPE_TINY: case MYSQL_TYPE_YEAR: return kDBColTiny;
    case MYSQL_TYPE_SHORT: return kDBColShort;
    case MYSQL_TYPE_INT24: return kDBColInt24;
    case MYSQL_TYPE_LONG: return kDBColLong;
    case MYSQL_TYPE_LONGLONG: return kDBColLongLong;
    // Servers since 5.0 send DECIMAL columns as NEWDECIMAL.
    case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL: return kDBColDecimal;
    case MYSQL_TYPE_FLOAT: return kDBColFloat;
    case MYSQL_TYPE_DOUBLE: return kDBColDouble;
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: return kDBColDate;
    case MYSQL_TYPE_DATETIME: return kDBColDateTime;
    case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_TIME: return kDBColTime;
    case MYSQL_TYPE_ENUM: case MYSQL_TYPE_SET: case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING: return kDBColString;
    case MYSQL_TYPE_TINY_BLOB: case MYSQL_TYPE_MEDIUM_BLOB: case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: return kDBColBlob;
    default: return kDBColNone;
  }
}

bool IsNumericCode(int32_t code) { return code >= kDBColTiny && code <= kDBColDouble; }

int32_t ColumnFlags(unsigned mysqlFlags, int32_t typeCode) {
  int32_t flags = IsNumericCode(typeCode) ? kDBColNumeric : 0;
  if (mysqlFlags & BINARY_FLAG) flags |= kDBColBinary;
  if (mysqlFlags & NOT_NULL_FLAG) flags |= kDBColNotNull;
  if (mysqlFlags & PRI_KEY_FLAG) flags |= kDBColPrimaryKey;
  if (mysqlFlags & UNSIGNED_FLAG) flags |= kDBColUnsigned;
  return flags;
}

}  // namespace

void DBColumnInfo::Clear() {
  free(name);
  free(table);
  name = table = nullptr;
}

DBDriver* GetDBDriver(const char* name) {
  if (!name || strcmp(name, "mysql") != 0) return nullptr;
  if (!gDriver) {
    gDriver = new (std::nothrow) MySql_DBDriver;
    if (!gDriver) return nullptr;
  }
  gDriver->AddRef();
  return gDriver;
}

void ResetDBDrivers() {
  if (gDriver && gDriver->useCount > 0) {
    BugPrintf("ResetDBDrivers: the driver still has %d users\n", static_cast<int>(gDriver->useCount));
    return;
  }
  delete gDriver;
  gDriver = nullptr;
  gLoadTried = false;
  free(gLoadError);
  gLoadError = nullptr;
}

char* SplitField(char** cursor, char separator) {
  char* text = *cursor;
  if (!text) return nullptr;
  char* sep = strchr(text, separator);
  if (sep) {
    *sep = '\0';
    *cursor = sep + 1;
  } else {
    *cursor = nullptr;
  }
  return text;
}

void ParseMySqlTarget(char* text, MySqlTarget* out) {
  *out = MySqlTarget();
  char* cursor = text;
  out->database = SplitField(&cursor, ':');
  out->host = SplitField(&cursor, ':');
  char* third = SplitField(&cursor, ':');
  if (!third) return;
  char* end = nullptr;
  long value = strtol(third, &end, 10);
  bool digitsOnly = *third != '\0';
  for (const char* p = third; *p; ++p)
    if (!AsciiIsDigit(static_cast<unsigned char>(*p))) digitsOnly = false;
  out->port = static_cast<unsigned>(value);
  if (value == 0 || !digitsOnly) out->socket = third;
}

unsigned MySqlQuoteBound(const char* text, unsigned length) {
  if (length < 100 || !text) return 2 * length + 3;
  uint64_t bound = static_cast<uint64_t>(length) + 3;
  for (unsigned i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0 || c == '\n' || c == '\r' || c == 26 || c == '"' || c == '\'' || c == '\\') ++bound;
  }
  // A text near 4 GB could need more than an unsigned holds; such a bound cannot be met.
  return bound > 0xffffffffULL ? 0xffffffffU : static_cast<unsigned>(bound);
}

MySql_DBDriver::MySql_DBDriver() { LoadClientLibrary(); }

// The library stays: unloading it after its one-time initialisation would lose what that made
// (and a later load would make it again), so a loaded library lives as long as the process.
MySql_DBDriver::~MySql_DBDriver() = default;

bool MySql_DBDriver::LibraryLoaded() { return gLibrary != nullptr; }

char* MySql_DBDriver::ErrorText(int code, DBHandle handle) {
  if (!gLibrary) return gLoadError ? StrDup(gLoadError) : nullptr;
  switch (code) {
    case kDBUnusable: return StrDup("cursor incapable");
    case kDBNoMemory: return StrDup(strerror(ENOMEM));
    case kDBInvalid: return StrDup(strerror(EINVAL));
    case kDBBufferTooSmall: return StrDup("buffer too small for the SQL literal");
    default: break;
  }
  if (!handle) return nullptr;
  const char* text = gApi.mysql_error(AsMySql(handle));
  return text ? StrDup(text) : nullptr;
}

int MySql_DBDriver::InitHandle(const char* /*options*/, int /*mode*/, DBHandle* out) {
  *out = nullptr;
  if (!gLibrary) return kDBUnusable;
  MYSQL* mysql = gApi.mysql_init(nullptr);
  if (!mysql) return kDBNoMemory;
  // A server that world code names must not be able to read this host's files.
  unsigned int noLocalFiles = 0;
  gApi.mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
  *out = reinterpret_cast<DBHandle>(mysql);
  return kDBOk;
}

int MySql_DBDriver::Connect(DBHandle handle, const char* target, const char* user,
                            const char* password, int /*mode*/, const char* /*options*/) {
  if (!gLibrary) return kDBUnusable;
  if (!handle || !target) return kDBInvalid;
  char* copy = StrDup(target);
  if (!copy) return kDBNoMemory;
  MySqlTarget t;
  ParseMySqlTarget(copy, &t);
  MYSQL* mysql = AsMySql(handle);
  MYSQL* ok = gApi.mysql_real_connect(mysql, t.host, user, password, t.database, t.port, t.socket, 0);
  free(copy);
  return ok ? kDBOk : FailureCode(mysql);
}

int MySql_DBDriver::Close(DBHandle handle) {
  if (gLibrary && handle) gApi.mysql_close(AsMySql(handle));
  return kDBOk;
}

int MySql_DBDriver::Execute(DBHandle handle, const char* sql, int mode, DBResult* out,
                            int* fieldCount, int* affectedRows) {
  *out = nullptr;
  *affectedRows = -1;
  *fieldCount = 0;
  if (!gLibrary) return kDBUnusable;
  if (!handle || !sql) return kDBInvalid;
  MYSQL* mysql = AsMySql(handle);
  if (gApi.mysql_query(mysql, sql) != 0) return FailureCode(mysql);

  MYSQL_RES* res = nullptr;
  bool seekable = false;
  if (mode == 0 || mode == 1) {
    res = gApi.mysql_store_result(mysql);
    seekable = true;
  } else if (mode == 2) {
    res = gApi.mysql_use_result(mysql);
  } else if (gApi.mysql_field_count(mysql) != 0) {
    // Rows nobody will read still have to leave the connection, or the next statement fails
    // out of sync.
    MYSQL_RES* unread = gApi.mysql_store_result(mysql);
    if (unread) gApi.mysql_free_result(unread);
  }
  unsigned columns = gApi.mysql_field_count(mysql);
  *fieldCount = static_cast<int>(columns);

  if (res) {
    MySqlResult* r = new (std::nothrow) MySqlResult;
    if (!r) {
      gApi.mysql_free_result(res);
      return kDBNoMemory;
    }
    r->res = res;
    r->seekable = seekable;
    r->fieldCount = columns;
    *out = reinterpret_cast<DBResult>(r);
    return kDBOk;
  }
  // Result columns but no result set: an error while taking the rows, or the rows were dropped
  // on purpose (then there is no error code).
  if (columns != 0) return static_cast<int>(gApi.mysql_errno(mysql));
  *affectedRows = static_cast<int>(static_cast<uint32_t>(gApi.mysql_affected_rows(mysql)));
  return static_cast<int>(gApi.mysql_errno(mysql));
}

int MySql_DBDriver::FreeResult(DBResult result) {
  MySqlResult* r = AsResult(result);
  if (!r) return kDBOk;
  if (gLibrary) r->Free();
  delete r;
  return kDBOk;
}

int MySql_DBDriver::FetchRow(DBHandle handle, DBResult result, char*** row,
                             unsigned long** lengths) {
  *row = nullptr;
  *lengths = nullptr;
  MySqlResult* r = AsResult(result);
  if (!gLibrary) return kDBUnusable;
  if (!r || !r->res) return kDBInvalid;
  MYSQL_ROW next = gApi.mysql_fetch_row(r->res);
  if (next) {
    *row = next;
    *lengths = gApi.mysql_fetch_lengths(r->res);
    return kDBOk;
  }
  // A stream ends early when the connection fails; that must not pass for the last row.
  if (!r->seekable && handle) return static_cast<int>(gApi.mysql_errno(AsMySql(handle)));
  return kDBOk;
}

int MySql_DBDriver::Rewind(DBHandle /*handle*/, DBResult result) {
  MySqlResult* r = AsResult(result);
  if (!gLibrary || !r || !r->res || !r->seekable) return kDBUnusable;
  gApi.mysql_data_seek(r->res, 0);
  return kDBOk;
}

int MySql_DBDriver::RowCount(DBResult result) {
  MySqlResult* r = AsResult(result);
  if (!gLibrary || !r || !r->res) return -1;
  int n = static_cast<int>(static_cast<uint32_t>(gApi.mysql_num_rows(r->res)));
  return n != 0 || r->seekable ? n : -1;
}

int64_t MySql_DBDriver::InsertId(DBHandle handle, DBResult /*result*/) {
  if (!gLibrary || !handle) return 0;
  return static_cast<int64_t>(gApi.mysql_insert_id(AsMySql(handle)));
}

unsigned MySql_DBDriver::QuoteBound(DBHandle /*handle*/, const char* text, unsigned length) {
  return MySqlQuoteBound(text, length);
}

int MySql_DBDriver::Quote(DBHandle handle, const char* text, unsigned length, char* out,
                          unsigned size) {
  if (!gLibrary) return kDBUnusable;
  if (!handle || !text || !out) return kDBInvalid;
  MYSQL* mysql = AsMySql(handle);
  // The library writes up to 2 * length + 1 bytes; with less room the text is escaped aside
  // first and copied only when it fits.
  uint64_t worst = 2 * static_cast<uint64_t>(length) + 3;
  if (size >= worst) {
    out[0] = '\'';
    unsigned long n = gApi.mysql_real_escape_string(mysql, out + 1, text, length);
    if (n == static_cast<unsigned long>(-1)) return kDBInvalid;
    out[n + 1] = '\'';
    out[n + 2] = '\0';
    return kDBOk;
  }
  char* aside = static_cast<char*>(malloc(worst - 2));
  if (!aside) return kDBNoMemory;
  unsigned long n = gApi.mysql_real_escape_string(mysql, aside, text, length);
  if (n == static_cast<unsigned long>(-1)) {
    free(aside);
    return kDBInvalid;
  }
  if (static_cast<uint64_t>(n) + 3 > size) {
    free(aside);
    return kDBBufferTooSmall;
  }
  out[0] = '\'';
  memcpy(out + 1, aside, n);
  out[n + 1] = '\'';
  out[n + 2] = '\0';
  free(aside);
  return kDBOk;
}

unsigned MySql_DBDriver::TimeBound(DBHandle /*handle*/, int /*time*/) { return 22; }

int MySql_DBDriver::FormatTime(DBHandle /*handle*/, int time, char* out, unsigned size) {
  if (!out) return kDBInvalid;
  time_t t = time;
  struct tm local;
  if (!localtime_r(&t, &local)) return kDBInvalid;
  int n = snprintf(out, size, "'%4d-%02d-%02d %02d:%02d:%02d'", local.tm_year + 1900,
                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (n < 0 || static_cast<unsigned>(n) >= size) {
    if (size) out[0] = '\0';
    return kDBBufferTooSmall;
  }
  return kDBOk;
}

int MySql_DBDriver::ColumnInfo(DBHandle handle, DBResult result, int index, DBColumnInfo* out) {
  MySqlResult* r = AsResult(result);
  if (!gLibrary) return kDBUnusable;
  // The library does not check the index itself.
  if (!r || !r->res || !out || index < 0 || static_cast<unsigned>(index) >= r->fieldCount)
    return kDBInvalid;
  MYSQL_FIELD* f = gApi.mysql_fetch_field_direct(r->res, static_cast<unsigned>(index));
  if (!f) return handle ? FailureCode(AsMySql(handle)) : kDBInvalid;
  char* name = f->name ? StrDup(f->name) : nullptr;
  char* table = f->table ? StrDup(f->table) : nullptr;
  if ((f->name && !name) || (f->table && !table)) {
    free(name);
    free(table);
    return kDBNoMemory;
  }
  out->Clear();
  out->name = name;
  out->table = table;
  out->length = ClampToInt32(f->length);
  out->maxLength = ClampToInt32(f->max_length);
  out->type = ColumnTypeCode(static_cast<int>(f->type));
  out->flags = ColumnFlags(f->flags, out->type);
  return kDBOk;
}
