// Outside text through the database layer's decoders: connect strings (the scheme and driver
// split, the MySQL target split into database, host, port and socket), the quote bound of a
// text, and the readers of column texts as numbers. Nothing here opens a connection.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/db/dbconn.h"
#include "libvorn/db/mysqldrv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text = bytes.c_str();

  std::string target = text;
  MySqlTarget t;
  ParseMySqlTarget(target.data(), &t);
  const char* begin = target.data();
  const char* end = begin + target.size();
  for (const char* field : {t.database, t.host, t.socket})
    if (field && (field < begin || field > end)) abort();

  unsigned bound = MySqlQuoteBound(bytes.data(), static_cast<unsigned>(bytes.size()));
  if (bound < bytes.size() + 3 || bound > 2 * bytes.size() + 3) abort();

  // Connect strings that cannot reach a server: every other scheme or driver name.
  if (text.rfind("dbi:mysql", 0) != 0) {
    DBConnection c;
    if (c.Connect(text.c_str(), "u", "p", 0, nullptr)) abort();
    if (c.IsConnected() || strlen(c.ErrorText()) > 499) abort();
  }

  DBQuery q;
  char* column = text.data();
  q.row = &column;
  q.fieldCount = 1;
  q.ColumnInt(0, -1);
  q.ColumnULong(0, 1);
  q.ColumnByte(0, 2);
  q.row = nullptr;
  return 0;
}
