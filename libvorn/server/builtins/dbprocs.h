// The database procs of world code: connection objects (heap objects of kind 3) and query
// objects (kind 4) over the database driver layer. No proc raises a runtime error: an argument
// that is not an object of the right kind gives null, a driver failure 0 or null with the error
// text kept for DbErrorMsg. Arguments are borrowed; results are counted.
#pragma once

#include "libvorn/utils/value.h"

Value DbNewCon();
Value DbNewQuery();
// connection, connect string, user, password, option (as a number and as a text), unused.
Value DbConnect(const Value* args);
// query, SQL text, connection, cursor mode, unused.
Value DbExecute(const Value* args);
// The next row into the values list, each column as text, or by the types list: 0 and 1 text,
// 2 raw bytes stored as a resource file, 3 a number.
Value DbNextRow(const Value& query, const Value& values, const Value& types);
Value DbErrorMsg(const Value& object);
Value DbClose(const Value& object);
Value DbIsConnected(const Value& connection);
Value DbRowsAffected(const Value& query);
Value DbRowCount(const Value& query);
Value DbQuote(const Value& connection, const Value& text);
// A list of the column names, each associated with a new instance of the type made with the
// column's name, table, index, type code, flags, length and longest length.
Value DbColumns(const Value& query, const Value& type);
