#include "libvorn/db/dbconn.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

// ---- Error state ----

DBErrorState::~DBErrorState() { free(errorText); }

void DBErrorState::DropErrorText() {
  free(errorText);
  errorText = nullptr;
}

void DBErrorState::SetSystemError(int err) {
  sysError = err;
  driverCode = 0;
  DropErrorText();
}

void DBErrorState::SetErrorText(const char* format, ...) {
  char text[500];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  DropErrorText();
  errorText = StrDup(text);
}

void DBErrorState::RecordDriverError(DBDriver* driver, DBHandle handle, int code) {
  sysError = 0;
  driverCode = code;
  DropErrorText();
  if (driver) errorText = driver->ErrorText(code, handle);
}

const char* DBErrorState::ErrorTextFrom(DBDriver* driver, DBHandle handle) {
  if (errorText) return errorText;
  if (driverCode != 0 && driver)
    errorText = driver->ErrorText(driverCode, handle);
  else if (sysError != 0)
    errorText = StrDup(strerror(sysError));
  return errorText ? errorText : "";
}

// ---- Connections ----

DBConnection::DBConnection() = default;

DBConnection::~DBConnection() {
  while (queries) {
    DBQuery* q = queries;
    q->DropResult();
    UnlinkQuery(q);
    q->connection = nullptr;
  }
  CloseHandle();
  if (driver) driver->Release();
  driver = nullptr;
}

void DBConnection::Release() {
  if (useCount <= 0) {
    BugPrintf("DBConnection::Release: use count is already %d\n", useCount);
    return;
  }
  if (--useCount == 0) delete this;
}

void DBConnection::LinkQuery(DBQuery* q) {
  q->prev = nullptr;
  q->next = queries;
  if (queries) queries->prev = q;
  queries = q;
  q->connection = this;
  ++useCount;
}

void DBConnection::UnlinkQuery(DBQuery* q) {
  if (q->prev)
    q->prev->next = q->next;
  else if (queries == q)
    queries = q->next;
  if (q->next) q->next->prev = q->prev;
  q->next = q->prev = nullptr;
}

void DBConnection::FreeQueryResults() {
  for (DBQuery* q = queries; q; q = q->next) q->DropResult();
}

void DBConnection::CloseHandle() {
  // Results may refer to the connection object the handle is, so they go first.
  FreeQueryResults();
  if (handle && driver) driver->Close(handle);
  handle = nullptr;
}

bool DBConnection::Connect(const char* connectString, const char* user, const char* password,
                           int mode, const char* options) {
  sysError = 0;
  driverCode = 0;
  DropErrorText();
  CloseHandle();
  if (driver) driver->Release();
  driver = nullptr;

  if (!connectString) {
    SetSystemError(EINVAL);
    return false;
  }
  char* copy = StrDup(connectString);
  if (!copy) {
    SetSystemError(ENOMEM);
    return false;
  }
  char* cursor = copy;
  const char* scheme = SplitField(&cursor, ':');
  const char* name = SplitField(&cursor, ':');
  const char* target = cursor;
  bool ok = false;
  if (!scheme || strcmp(scheme, "dbi") != 0) {
    SetErrorText("Invalid database identifier: %s", connectString);
  } else if (!(driver = GetDBDriver(name))) {
    SetSystemError(EINVAL);
  } else {
    DBHandle made = nullptr;
    int code = driver->InitHandle(options, mode, &made);
    if (!made || code != 0) {
      RecordDriverError(driver, made, code != 0 ? code : kDBUnusable);
      if (made) driver->Close(made);
    } else {
      handle = made;
      defaultMode = mode;
      code = driver->Connect(handle, target, user, password, mode, options);
      driverCode = code;
      if (code != 0) {
        RecordDriverError(driver, handle, code);   // the text needs the handle still open
        driver->Close(handle);
        handle = nullptr;
      } else {
        ok = true;
      }
    }
  }
  free(copy);
  return ok;
}

bool DBConnection::Close() {
  CloseHandle();
  if (driver) driver->Release();
  driver = nullptr;
  return true;
}

unsigned DBConnection::QuoteBound(const char* text, unsigned length) {
  if (!driver || !handle) return 0;
  if (!text) return 5;
  return driver->QuoteBound(handle, text, length);
}

// The steps Quote and FormatTime share before the driver: 1 when the literal is done (NULL
// written), 0 to go on, -1 after a recorded failure.
int DBConnection::BeginLiteral(bool isNull, char* out, unsigned size) {
  if (!driver || !handle) {
    SetSystemError(EIO);
    return -1;
  }
  if (!out) {
    SetSystemError(ENOMEM);
    return -1;
  }
  if (!isNull) return 0;
  if (size > 4) {
    memcpy(out, "NULL", 5);
    return 1;
  }
  SetSystemError(EIO);
  return -1;
}

bool DBConnection::FinishDriverCall(int code) {
  driverCode = code;
  if (code == 0) return true;
  SetDriverError(code);
  return false;
}

bool DBConnection::Quote(const char* text, unsigned length, char* out, unsigned size) {
  int begun = BeginLiteral(text == nullptr, out, size);
  if (begun != 0) return begun > 0;
  return FinishDriverCall(driver->Quote(handle, text, length, out, size));
}

unsigned DBConnection::TimeBound(int time) {
  if (!driver || !handle) return 0;
  if (time == 0) return 5;
  return driver->TimeBound(handle, time);
}

bool DBConnection::FormatTime(int time, char* out, unsigned size) {
  int begun = BeginLiteral(time == 0, out, size);
  if (begun != 0) return begun > 0;
  return FinishDriverCall(driver->FormatTime(handle, time, out, size));
}

DBQuery* DBConnection::NewQuery(const char* sql) {
  if (!driver || !handle) {
    SetSystemError(EIO);
    return nullptr;
  }
  DBQuery* q = new (std::nothrow) DBQuery(sql, this, defaultMode);
  if (!q) SetSystemError(ENOMEM);
  return q;
}

const char* DBConnection::ErrorText() { return ErrorTextFrom(driver, handle); }

// ---- Queries ----

DBQuery::DBQuery() = default;

DBQuery::DBQuery(const char* text, DBConnection* c, int m) : mode(m) {
  if (text) {
    sql = StrDup(text);
    if (!sql) {
      SetSystemError(ENOMEM);
      incomplete = 1;
    }
  }
  if (c) c->LinkQuery(this);
}

DBQuery::DBQuery(DBConnection* c, int m) : DBQuery(nullptr, c, m) {}

DBQuery::~DBQuery() {
  Detach();
  free(sql);
}

void DBQuery::Init() {
  Detach();
  free(sql);
  sql = nullptr;
  SetSystemError(0);
  mode = 0;
  affectedRows = -1;
  fieldCount = 0;
  quoteMode = timeMode = incomplete = 0;
}

void DBQuery::DropResult() {
  if (result) {
    if (connection && connection->driver)
      connection->driver->FreeResult(result);
    else
      BugPrintf("DBQuery: a result outlived its connection's driver\n");
  }
  result = nullptr;
  row = nullptr;
  lengths = nullptr;
}

void DBQuery::LeaveConnection() {
  DBConnection* c = connection;
  if (!c) return;
  c->UnlinkQuery(this);
  connection = nullptr;
  c->Release();
}

bool DBQuery::Attach(DBConnection* c, int m) {
  if (c && c != connection) {
    // A result read through another connection's handle would outlive that handle.
    DropResult();
    LeaveConnection();
    c->LinkQuery(this);
  }
  if (m != 0) mode = m;
  if (connection) return true;
  SetErrorText("not connected");
  return false;
}

bool DBQuery::Detach() {
  DropResult();
  LeaveConnection();
  return true;
}

void DBQuery::Assign(const DBQuery& other) {
  if (&other == this) return;
  Detach();
  if (other.connection) Attach(other.connection, other.mode);
  ClearText();
  AppendRaw(other.sql);
  if (other.incomplete) incomplete = 1;
}

void DBQuery::ClearText() {
  free(sql);
  sql = nullptr;
  quoteMode = timeMode = incomplete = 0;
}

DBQuery& DBQuery::AppendRaw(const char* text) {
  if (!text) return *this;
  size_t have = sql ? strlen(sql) : 0;
  size_t add = strlen(text);
  // Appending (part of) the query's own text: the buffer may move.
  bool own = sql && text >= sql && text <= sql + have;
  size_t ownOffset = own ? static_cast<size_t>(text - sql) : 0;
  char* grown = static_cast<char*>(realloc(sql, have + add + 1));
  if (!grown) {
    free(sql);
    sql = nullptr;
    SetSystemError(ENOMEM);
    incomplete = 1;
    return *this;
  }
  if (own) text = grown + ownOffset;
  memmove(grown + have, text, add);
  grown[have + add] = '\0';
  sql = grown;
  return *this;
}

DBQuery& DBQuery::Append(const char* text) {
  return quoteMode ? AppendQuoted(text) : AppendRaw(text);
}

void DBQuery::AdoptConnectionError() {
  sysError = connection->sysError;
  driverCode = connection->driverCode;
  DropErrorText();
  errorText = StrDup(connection->ErrorText());
}

bool DBQuery::AppendLiteral(unsigned bound, bool quote, const char* text, unsigned length,
                            int time) {
  size_t have = sql ? strlen(sql) : 0;
  char* grown = static_cast<char*>(realloc(sql, have + bound));
  if (!grown) {
    free(sql);
    sql = nullptr;
    SetSystemError(ENOMEM);
    incomplete = 1;
    return false;
  }
  sql = grown;
  sql[have] = '\0';
  bool ok = quote ? connection->Quote(text, length, sql + have, bound)
                  : connection->FormatTime(time, sql + have, bound);
  if (!ok) {
    sql[have] = '\0';
    AdoptConnectionError();
    incomplete = 1;
  }
  return ok;
}

bool DBQuery::CanMakeLiteral() {
  if (connection && connection->IsConnected() && connection->driver) return true;
  // Without a connection the failure is the query's alone; a closed one records it as well.
  if (connection) connection->SetSystemError(EIO);
  SetSystemError(EIO);
  incomplete = 1;
  return false;
}

DBQuery& DBQuery::AppendQuoted(const char* text, unsigned length) {
  if (!CanMakeLiteral()) return *this;
  // Quoting (part of) the query's own text: the buffer may move under it.
  char* own = nullptr;
  if (text && sql && text >= sql && text <= sql + strlen(sql)) {
    own = static_cast<char*>(malloc(length ? length : 1));
    if (!own) {
      SetSystemError(ENOMEM);
      incomplete = 1;
      return *this;
    }
    memcpy(own, text, length);
    text = own;
  }
  AppendLiteral(connection->QuoteBound(text, length), true, text, length, 0);
  free(own);
  return *this;
}

DBQuery& DBQuery::AppendQuoted(const char* text) {
  return AppendQuoted(text, text ? static_cast<unsigned>(strlen(text)) : 0);
}

DBQuery& DBQuery::AppendTime(int time) {
  if (!CanMakeLiteral()) return *this;
  AppendLiteral(connection->TimeBound(time), false, nullptr, 0, time);
  return *this;
}

DBQuery& DBQuery::AppendInt(long n) {
  if (timeMode) {
    timeMode = 0;
    return AppendTime(static_cast<int>(n));
  }
  char text[32];
  snprintf(text, sizeof text, "%ld", n);
  return AppendRaw(text);
}

DBQuery& DBQuery::AppendUInt(unsigned long n) {
  if (timeMode) {
    timeMode = 0;
    return AppendTime(static_cast<int>(n));
  }
  char text[32];
  snprintf(text, sizeof text, "%lu", n);
  return AppendRaw(text);
}

bool DBQuery::Execute(const char* text, DBConnection* c, int m) {
  DropResult();
  if (text) {
    char* copy = StrDup(text);
    if (!copy) {
      SetSystemError(ENOMEM);
      return false;
    }
    free(sql);
    sql = copy;
    incomplete = 0;
  }
  if (c)
    Attach(c, m);
  else if (m != 0)
    mode = m;
  // The failure that cut the text short is what the caller hears about; a partial statement
  // never runs.
  if (incomplete) {
    if (!errorText && sysError == 0 && driverCode == 0) SetErrorText("incomplete statement");
    return false;
  }
  if (!sql || !connection || !connection->driver || !connection->handle) {
    SetErrorText("not connected");
    return false;
  }
  driverCode = connection->driver->Execute(connection->handle, sql, mode, &result, &fieldCount,
                                           &affectedRows);
  if (driverCode != 0) {
    SetDriverError(driverCode);
    return false;
  }
  return true;
}

bool DBQuery::NextRow() {
  if (!result || !connection || !connection->driver) return false;
  driverCode = connection->driver->FetchRow(connection->handle, result, &row, &lengths);
  if (driverCode == 0) return row != nullptr;
  SetDriverError(driverCode);
  row = nullptr;
  lengths = nullptr;
  return false;
}

bool DBQuery::Rewind() {
  if (!result || !connection || !connection->driver) return false;
  driverCode = connection->driver->Rewind(connection->handle, result);
  if (driverCode != 0) {
    SetDriverError(driverCode);
    return false;
  }
  row = nullptr;
  lengths = nullptr;
  return true;
}

bool DBQuery::Close() {
  DropResult();
  return true;
}

int DBQuery::RowCount() {
  if (!result || !connection || !connection->driver) return -1;
  return connection->driver->RowCount(result);
}

int DBQuery::InsertId() {
  if (!connection || !connection->driver) return 0;
  int64_t id = connection->driver->InsertId(connection->handle, result);
  return static_cast<int>(static_cast<uint32_t>(id));
}

bool DBQuery::ColumnInfo(int index, DBColumnInfo* out) {
  if (!result || !connection || !connection->driver || !out) {
    SetSystemError(EIO);
    return false;
  }
  driverCode = connection->driver->ColumnInfo(connection->handle, result, index, out);
  if (driverCode != 0) {
    SetDriverError(driverCode);
    return false;
  }
  return true;
}

const char* DBQuery::ColumnText(int index) const {
  if (!row || index < 0 || index >= fieldCount) return nullptr;
  return row[index];
}

int DBQuery::ColumnInt(int index, int def) {
  const char* text = ColumnText(index);
  if (!text) return def;
  char* end = nullptr;
  long n = strtol(text, &end, 10);
  if (end == text) return def;
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

unsigned long DBQuery::ColumnULong(int index, unsigned long def) {
  const char* text = ColumnText(index);
  if (!text) return def;
  char* end = nullptr;
  unsigned long n = strtoul(text, &end, 10);
  return end == text ? def : n;
}

uint8_t DBQuery::ColumnByte(int index, uint8_t def) {
  const char* text = ColumnText(index);
  if (!text) return def;
  char* end = nullptr;
  unsigned long n = strtoul(text, &end, 10);
  return end == text ? def : static_cast<uint8_t>(n & 0xff);
}

const char* DBQuery::ErrorText() {
  return connection ? ErrorTextFrom(connection->driver, connection->handle)
                    : ErrorTextFrom(nullptr, nullptr);
}

void DBQuery::SetDriverError(int code) {
  RecordDriverError(connection ? connection->driver : nullptr,
                    connection ? connection->handle : nullptr, code);
}
