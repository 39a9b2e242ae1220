#include "libvorn/server/builtins/dbprocs.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/db/dbconn.h"
#include "libvorn/db/mysqldrv.h"
#include "libvorn/icons/icon.h"
#include "libvorn/icons/imageload.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/world/creation.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/worldrsc.h"

namespace {

void* PayloadOf(const Value& v, uint32_t kind) {
  if (v.type != kValHeapObject) return nullptr;
  RefObject* o = RefObjectOfHandleChecked(v.data);
  return o && o->kind == kind ? o->payload : nullptr;
}

DBConnection* ConnectionOf(const Value& v) { return static_cast<DBConnection*>(PayloadOf(v, kRefDBConnection)); }
DBQuery* QueryOf(const Value& v) { return static_cast<DBQuery*>(PayloadOf(v, kRefDBQuery)); }

const char* TextOf(const Value& v) {
  const char* s = v.type == kValText ? GetStringText(v.data) : nullptr;
  return s ? s : "";
}

int IntOf(const Value& v) { return v.type == kValNumber ? ClampToInt(ValueNumber(v)) : 0; }

Value Number(float f) { return MakeFloatValue(f); }

Value NewText(const char* text) {
  Value v = MakeValue(AddString(text ? text : ""), kValText);
  IncRefCount(v);
  return v;
}

Value Wrap(void* payload, uint32_t kind) {
  RefObject* o = payload ? InitRefObject() : nullptr;
  if (!o) return kNullValue;
  o->kind = kind;
  o->payload = payload;
  return MakeValue(o->handle, kValHeapObject);
}

// A strict decimal in the C locale: optional sign, digits with an optional point, an optional
// exponent, nothing after.
bool ParseDecimal(const char* s, unsigned long length, float* out) {
  std::string text(s, length);
  const char* p = text.c_str();
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  while (*p >= '0' && *p <= '9') ++p, digits = true;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, digits = true;
  }
  if (!digits) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!(*p >= '0' && *p <= '9')) return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (*p) return false;
  // The text is checked above; strtod reads it in the C locale's form only because no other
  // characters remain (a locale's own separator never passed the check).
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  locale_t was = c ? uselocale(c) : nullptr;
  double d = strtod(text.c_str(), nullptr);
  if (c) {
    uselocale(was);
    freelocale(c);
  }
  *out = static_cast<float>(d);
  return true;
}

uint8_t ResourceTypeOfBytes(FILE* f) {
  uint32_t type = kImageEmpty;
  if (!DetectImageType(f, &type)) return kResourceNone;
  switch (type) {
    case kImageIconFile: return kResourceIcon;
    case kImageBmp: return kResourceBmp;
    case kImagePng: return kResourcePng;
    case kImageJpeg: return kResourceJpg;
    case kImageGif: return kResourceGif;
    case kImageIconStream: return kResourceDynIcon;
    default: return kResourceNone;
  }
}

// Raw column bytes as a resource of the world's dynamic cache; null when they cannot be stored.
Value StoreBytes(const char* data, unsigned long length) {
  WorldContext* ctx = WorldCtx();
  WorldResources* rs = ctx ? ctx->resources : nullptr;
  ResourceCache* cache = rs ? (rs->hasDynamic ? &rs->dynamicCache : &rs->mainCache) : nullptr;
  if (!cache || !cache->IsOpen() || length == 0) return kNullValue;
  FILE* f = tmpfile();
  if (!f) return kNullValue;
  if (fwrite(data, 1, length, f) != length || fflush(f) != 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return kNullValue;
  }
  CacheFile ref;
  ref.type = ResourceTypeOfBytes(f);
  bool ok = cache->AddFile(f, "", ref.type, &ref.id);
  fclose(f);
  uint32_t index = ok ? rs->IndexOf(ref) : kNoResourceIndex;
  return index == kNoResourceIndex ? kNullValue : MakeValue(index, kValResource);
}

// A reference released when the holder goes (a runtime error unwinds through the procs that
// run world code), unless it is taken.
struct Held {
  Held(const Value& value, bool take) : v(value) {
    if (take) IncRefCount(v);
  }
  ~Held() { DecRefCount(v); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Value Take() {
    Value r = v;
    v = kNullValue;
    return r;
  }
  Value v;
};

}  // namespace

Value DbNewCon() { return Wrap(new (std::nothrow) DBConnection, kRefDBConnection); }

Value DbNewQuery() { return Wrap(new (std::nothrow) DBQuery, kRefDBQuery); }

Value DbConnect(const Value* a) {
  DBConnection* c = ConnectionOf(a[0]);
  if (!c) return kNullValue;
  std::string options = TextOf(a[4]);
  bool ok = c->Connect(TextOf(a[1]), TextOf(a[2]), TextOf(a[3]), IntOf(a[4]), options.c_str());
  return Number(ok ? 1 : 0);
}

Value DbExecute(const Value* a) {
  DBQuery* q = QueryOf(a[0]);
  DBConnection* c = ConnectionOf(a[2]);
  if (!q || !c) return kNullValue;
  std::string sql = TextOf(a[1]);
  return Number(q->Execute(sql.c_str(), c, IntOf(a[3])) ? 1 : 0);
}

Value DbNextRow(const Value& query, const Value& values, const Value& types) {
  DBQuery* q = QueryOf(query);
  if (!q) return kNullValue;
  if (!q->NextRow()) {
    if (values.type == kValList) ListCut(values, 1, 0);
    return Number(0);
  }
  const uint32_t n = q->fieldCount > 0 ? static_cast<uint32_t>(q->fieldCount) : 0;
  if (values.type != kValList) return kNullValue;
  ListRecord* list = GetList(values.data);
  if (!list) return kNullValue;
  ResizeList(list, n);
  if (list->count != n) return kNullValue;
  bool typed = false;
  if (types.type == kValList) {
    ListRecord* t = GetList(types.data);
    if (t && t->count < n) ResizeList(t, n);
    typed = t && t->count >= n;
  }
  // The row's texts are the driver's and stay valid until the next fetch; a type-2 column's
  // storing runs no world code.
  for (uint32_t i = 0; i < n; ++i) {
    const char* data = q->row ? q->row[i] : nullptr;
    const unsigned long length = q->lengths ? q->lengths[i] : (data ? strlen(data) : 0);
    Value item = kNullValue;
    if (data) {
      int code = 0;
      if (typed) {
        Value t = ListGetItem(types, i + 1);
        code = t.type == kValNumber ? ClampToShort(ValueNumber(t)) : 0;
      }
      float f;
      switch (code) {
        case 0: case 1: item = NewText(std::string(data, length).c_str()); break;
        case 2: item = StoreBytes(data, length); break;
        case 3: item = ParseDecimal(data, length, &f) ? Number(f) : kNullValue; break;
        default: break;
      }
    }
    ListSetItem(values, i + 1, item);
    DecRefCount(item);
  }
  return Number(1);
}

Value DbErrorMsg(const Value& object) {
  if (DBQuery* q = QueryOf(object)) return NewText(q->ErrorText());
  if (DBConnection* c = ConnectionOf(object)) return NewText(c->ErrorText());
  return kNullValue;
}

Value DbClose(const Value& object) {
  if (DBQuery* q = QueryOf(object)) {
    q->Close();
    return Number(1);
  }
  if (DBConnection* c = ConnectionOf(object)) {
    c->Close();
    return Number(1);
  }
  return kNullValue;
}

Value DbIsConnected(const Value& connection) {
  DBConnection* c = ConnectionOf(connection);
  return c ? Number(c->IsConnected() ? 1 : 0) : kNullValue;
}

Value DbRowsAffected(const Value& query) {
  DBQuery* q = QueryOf(query);
  return q && q->affectedRows >= 0 ? Number(static_cast<float>(q->affectedRows)) : kNullValue;
}

Value DbRowCount(const Value& query) {
  DBQuery* q = QueryOf(query);
  int n = q ? q->RowCount() : -1;
  return n >= 0 ? Number(static_cast<float>(n)) : kNullValue;
}

Value DbQuote(const Value& connection, const Value& text) {
  DBConnection* c = ConnectionOf(connection);
  if (!c) return kNullValue;
  const char* s = TextOf(text);
  const unsigned length = static_cast<unsigned>(strlen(s));
  unsigned bound = c->QuoteBound(s, length);
  if (bound == 0) return kNullValue;
  std::vector<char> out(bound);
  if (!c->Quote(s, length, out.data(), bound)) return kNullValue;
  out.back() = 0;
  return NewText(out.data());
}

Value DbColumns(const Value& query, const Value& type) {
  DBQuery* q = QueryOf(query);
  if (!q) return kNullValue;
  // The query is held and every column described before any New proc runs: world code there
  // may drop the query or run other SQL on it (or raise, which unwinds through here).
  Held holdQuery(query, true);
  const int n = q->fieldCount > 0 ? q->fieldCount : 0;
  struct Column {
    bool described = false;
    std::string name, table;
    int type = 0, flags = 0, length = 0, maxLength = 0;
  };
  std::vector<Column> columns(n);
  for (int i = 0; i < n; ++i) {
    DBColumnInfo info;
    if (!q->ColumnInfo(i, &info)) continue;
    Column& c = columns[i];
    c.described = true;
    c.name = info.name ? info.name : "";
    c.table = info.table ? info.table : "";
    c.type = info.type, c.flags = info.flags, c.length = info.length, c.maxLength = info.maxLength;
  }
  uint32_t id = AllocateList(static_cast<uint32_t>(n));
  if (id == 0xFFFF) return kNullValue;
  Held list(MakeValue(id, kValList), false);
  for (int i = 0; i < n; ++i) {
    const Column& c = columns[i];
    if (!c.described) continue;
    Held name(NewText(c.name.c_str()), false), table(NewText(c.table.c_str()), false);
    ListSetItem(list.v, i + 1, name.v);
    Value args[7] = {name.v, table.v, Number(float(i)), Number(float(c.type)),
                     Number(float(c.flags)), Number(float(c.length)), Number(float(c.maxLength))};
    Held made(NewInstance(kNullValue, type.type, TypeIdOfData(type.data), 0xFFFF, args, 7), false);
    ListSetAssoc(list.v, name.v, made.v);
  }
  return list.Take();
}
