// The SQL layer: a DBConnection opens a database named by a connect string
// "dbi:<driver>:<target>" (for MySQL "dbi:mysql:database:host:port" or
// "dbi:mysql:database:host:/socket/path") and a DBQuery builds one statement with the driver's
// quoting, runs it and walks its rows and columns. Used by the world language's database procs
// and by the SQL form of record files. Nothing throws and nothing is printed: each object keeps
// the codes and the text of its last failure.
#pragma once

#include <cstdint>

#include "libvorn/db/mysqldrv.h"

class DBQuery;

// Cursor modes, passed to the driver's Execute: 0 and 1 keep the whole result on the client
// (rewindable, counted), 2 streams the rows (forward only; RowCount is -1 until all are read),
// any other value reads no rows. 0 given to DBQuery::Attach or DBQuery::Execute keeps the
// query's mode.
enum DBCursorMode : int { kDBCursorStore = 1, kDBCursorStream = 2, kDBCursorNone = 3 };

// The error state that connections and queries keep alike. A success never clears it.
struct DBErrorState {
  int sysError = 0;           // errno value: 5 not connected / no result, 12 out of memory, 22
                              // no connect string or no such driver; 0 for a driver failure
  int driverCode = 0;         // the driver's code of the last driver call; 0 after a success
  char* errorText = nullptr;  // malloc'ed text of the last failure, made on demand; owned

  DBErrorState() = default;
  ~DBErrorState();
  DBErrorState(const DBErrorState&) = delete;
  DBErrorState& operator=(const DBErrorState&) = delete;

  // sysError = err, driverCode = 0, the text dropped.
  void SetSystemError(int err);
  // The text replaced by the printf-style text (at most 499 characters); the codes stay.
  void SetErrorText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void DropErrorText();

protected:
  // sysError = 0, driverCode = code, the text replaced by the driver's text for it.
  void RecordDriverError(DBDriver* driver, DBHandle handle, int code);
  // The stored text, else the driver's text for driverCode, else strerror(sysError), else "".
  const char* ErrorTextFrom(DBDriver* driver, DBHandle handle);
};

class DBConnection : public DBErrorState {
public:
  DBConnection();        // not connected, useCount 1 (the owner's use)
  // Detaches every attached query (their results freed), closes the handle, releases the
  // driver. Queries stay usable for Attach.
  ~DBConnection();
  DBConnection(const DBConnection&) = delete;
  DBConnection& operator=(const DBConnection&) = delete;

  void AddRef() { ++useCount; }
  // Drops one use; the last one deletes the connection, which must then come from new.
  void Release();

  // Closes any earlier connection first (results of attached queries freed), then opens the
  // one the connect string names. False leaves no handle, the failure recorded here; the driver
  // looked up stays until the next Connect, Close or the end of the connection.
  bool Connect(const char* connectString, const char* user, const char* password, int mode,
               const char* options);
  // Frees the results of attached queries, closes the handle and releases the driver. The
  // queries stay attached and fail as not connected. Always true.
  bool Close();
  bool IsConnected() const { return handle != nullptr; }

  // Buffer size enough for Quote (0 when not connected; 5 for a null text, room for NULL).
  unsigned QuoteBound(const char* text, unsigned length);
  // The SQL literal of the text into out (size bytes); a null text gives NULL. False records the
  // failure here (5 not connected or no room for NULL, 12 no buffer, or the driver's code).
  bool Quote(const char* text, unsigned length, char* out, unsigned size);
  unsigned TimeBound(int time);   // 0 when not connected; 5 for time 0
  // The date-time literal of a time, NULL for 0; failures as for Quote.
  bool FormatTime(int time, char* out, unsigned size);

  // A new query (the caller deletes it) attached to this connection in its default mode, with
  // a copy of sql (null allowed). Null when not connected (error 5).
  DBQuery* NewQuery(const char* sql);

  const char* ErrorText();
  void SetDriverError(int code) { RecordDriverError(driver, handle, code); }

  DBDriver* driver = nullptr;     // one use of the driver is held; null when closed
  DBHandle handle = nullptr;      // null when not connected
  int defaultMode = 0;            // mode of queries made by NewQuery
  DBQuery* queries = nullptr;     // attached queries, newest first
  int useCount = 1;

private:
  friend class DBQuery;
  void LinkQuery(DBQuery* q);
  void UnlinkQuery(DBQuery* q);
  void FreeQueryResults();
  void CloseHandle();             // results freed, handle closed; the driver stays
  int BeginLiteral(bool isNull, char* out, unsigned size);
  bool FinishDriverCall(int code);
};

class DBQuery : public DBErrorState {
public:
  DBQuery();
  // A copy of sql (null allowed), the mode, attached to c when given (one use of c).
  DBQuery(const char* sql, DBConnection* c, int mode);
  DBQuery(DBConnection* c, int mode);
  ~DBQuery();   // Detach, then frees the text and the error text
  DBQuery(const DBQuery&) = delete;
  DBQuery& operator=(const DBQuery&) = delete;

  // Empties the query: detached, no text, no result, no error, modes off.
  void Init();
  // Attaches to c when given and different (leaving the earlier connection, whose result is
  // freed first); a non-zero mode replaces the query's. False ("not connected") when the query
  // ends up without a connection.
  bool Attach(DBConnection* c, int mode);
  // Frees the result and leaves the connection, which is deleted when this was its last use.
  bool Detach();
  // Becomes a copy of other's connection, mode and text; result and errors are not copied.
  void Assign(const DBQuery& other);

  // Text building. A failed append (out of memory, a literal that could not be made) marks the
  // text incomplete: Execute then refuses it with that failure until ClearText or a new text.
  void ClearText();   // also clears quoteMode, timeMode and the incomplete mark
  DBQuery& AppendRaw(const char* text);
  DBQuery& Append(const char* text);   // AppendQuoted while quoteMode is set
  DBQuery& AppendQuoted(const char* text, unsigned length);
  DBQuery& AppendQuoted(const char* text);   // null appends NULL
  DBQuery& AppendTime(int time);             // 0 appends NULL
  DBQuery& AppendInt(long n);                // a time literal once when timeMode is set
  DBQuery& AppendUInt(unsigned long n);

  // Frees the previous result, takes sql (when given) as the new text, attaches to c (when
  // given) and runs the text. False records the failure on the query.
  bool Execute(const char* sql = nullptr, DBConnection* c = nullptr, int mode = 0);
  // The next row into row and lengths; false at the end or on a failure (recorded).
  bool NextRow();
  bool Rewind();
  bool Close();                    // frees the result; always true
  bool FreeResult() { return Close(); }
  int RowCount();                  // -1 without a result or when the driver cannot tell
  int RowsAffected() const { return affectedRows; }
  int AffectedRows() const { return affectedRows; }
  int InsertId();                  // low 32 bits; 0 without a connection
  // Describes result column index into *out. False records the failure (5 without a result).
  bool ColumnInfo(int index, DBColumnInfo* out);
  // The current row's column text as a number; def for a null column, no number, no row or an
  // index outside the row. ColumnInt saturates at the int range.
  int ColumnInt(int index, int def);
  unsigned long ColumnULong(int index, unsigned long def);
  uint8_t ColumnByte(int index, uint8_t def);

  const char* ErrorText();
  void SetDriverError(int code);

  char* sql = nullptr;              // malloc'ed statement text; null when empty
  int mode = 0;                     // cursor mode
  DBConnection* connection = nullptr;
  DBResult result = nullptr;        // the driver's result of the last Execute
  int affectedRows = -1;            // rows changed by the last statement without columns
  int fieldCount = 0;               // result columns of the last statement
  char** row = nullptr;             // current row's column texts (the driver's), null outside rows
  unsigned long* lengths = nullptr; // their byte lengths (the driver's)
  uint8_t quoteMode = 0;            // Append quotes while set
  uint8_t timeMode = 0;             // the next AppendInt/AppendUInt appends a time literal
  uint8_t incomplete = 0;           // an append failed; the text must not run
  DBQuery* next = nullptr;          // links in the connection's list
  DBQuery* prev = nullptr;

private:
  friend class DBConnection;
  void DropResult();                // result freed through the connection's driver, row cleared
  void LeaveConnection();
  void AdoptConnectionError();      // a failure recorded on the connection, copied here
  bool CanMakeLiteral();            // connected; otherwise error 5 and the text incomplete
  bool AppendLiteral(unsigned bound, bool quote, const char* text, unsigned length, int time);
  const char* ColumnText(int index) const;
};
