// Compile-time values as QZ source text.
#include "libvorn/builder/sourcetext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/builder/constvalues.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/instances.h"
#include "libvorn/builder/textmacros.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// Source-position items that may follow a list's marker: (file, {62, 132}) and (line, {62, 133}).
constexpr uint32_t kArrayFileMark = 132;
constexpr uint32_t kArrayLineMark = 133;
// Lists inside lists are interned inner first, so nesting is bounded by the table; this guards
// against a table that was filled by hand.
constexpr int kMaxDepth = 64;

// A heap text under construction. Once memory runs out every later append is dropped and the
// result is null.
class SourceWriter {
public:
  explicit SourceWriter(char* start) : buffer_(start) {}
  SourceWriter(const SourceWriter&) = delete;
  SourceWriter& operator=(const SourceWriter&) = delete;

  void Put(const char* text) {
    if (failed_ || !text) return;
    buffer_ = StrAppendRealloc(buffer_, text);
    if (!buffer_) failed_ = true;
  }
  // The text appended since mark (a length taken with Length), as a copy.
  std::string Since(size_t mark) const {
    size_t n = Length();
    return n > mark ? std::string(buffer_ + mark, n - mark) : std::string();
  }
  size_t Length() const { return buffer_ ? strlen(buffer_) : 0; }
  char* Take() {
    char* b = buffer_;
    buffer_ = nullptr;
    return b;
  }
  ~SourceWriter() { free(buffer_); }

  void Value(uint8_t code, uint32_t data, int depth);
  void Quoted(const char* text, char quote);
  void Pairs(const ::Value* items, uint32_t count, int depth);

private:
  void List(uint16_t arrayId, int depth);
  void Items(const ::Value* items, uint32_t from, uint32_t to, const char* separator, int depth);
  void MapPopulation(uint16_t id, int depth);

  char* buffer_;
  bool failed_ = false;
};

void SourceWriter::Quoted(const char* text, char quote) {
  char q[2] = {quote, 0};
  Put(q);
  const char* source = DecompileTextMacros(text ? text : "", quote);
  Put(source ? source : "");
  Put(q);
}

void SourceWriter::Items(const ::Value* items, uint32_t from, uint32_t to, const char* separator,
                         int depth) {
  for (uint32_t i = from; i < to; i++) {
    if (i > from) Put(separator);
    Value(items[i].type, items[i].data, depth);
  }
}

void SourceWriter::Pairs(const ::Value* items, uint32_t count, int depth) {
  for (uint32_t i = 0; i + 1 < count; i += 2) {
    if (i) Put(", ");
    const ::Value& key = items[i];
    const ::Value& value = items[i + 1];
    int position = static_cast<int>(i / 2 + 1);
    if (key.type == kValNumber) {
      float k = ValueNumber(key);
      if (k != static_cast<float>(position))
        BugPrintf("Invalid list index in associative list (%f/%d)\n", static_cast<double>(k),
                  position);
      Value(value.type, value.data, depth);
      continue;
    }
    Value(key.type, key.data, depth);
    Put(" = ");
    Value(value.type, value.data, depth);
  }
}

// The index of a list's marker: the last item after stepping back over the source-position
// pairs; -1 when the array holds no marker.
int MarkerIndex(const ValueArray* a) {
  int n = a->count;
  while (n >= 2 && a->items[n - 1].type == kValValueArray &&
         (a->items[n - 1].data == kArrayFileMark || a->items[n - 1].data == kArrayLineMark))
    n -= 2;
  if (n < 1 || a->items[n - 1].type != kValValueArray) return -1;
  return n - 1;
}

void SourceWriter::List(uint16_t arrayId, int depth) {
  const ValueArray* a = GetValueArray(arrayId);
  if (!a || a->count == 0) return;
  int m = MarkerIndex(a);
  if (m < 0) return;
  const ::Value* items = a->items;
  uint32_t n = static_cast<uint32_t>(m);
  switch (items[m].data) {
    case kArrayNew:
      if (n < 1) return;
      Put("new ");
      Value(items[0].type, items[0].data, depth);
      Put("(");
      Items(items, 1, n, ",", depth);
      Put(")");
      return;
    case kArrayList:
      Put("list(");
      Items(items, 0, n, ",", depth);
      Put(")");
      return;
    case kArrayAssocList:
      Put("list(");
      Pairs(items, n, depth);
      Put(")");
      return;
    case kArrayNewArglist: {
      if (n < 1) return;
      Put("new ");
      Value(items[0].type, items[0].data, depth);
      Put("(");
      const ValueArray* inner = nullptr;
      int im = -1;
      if (n >= 2 && items[1].type == kValValueArray) {
        inner = GetValueArray(static_cast<uint16_t>(items[1].data));
        if (inner && inner->count) im = MarkerIndex(inner);
      }
      uint32_t kind = im >= 0 ? inner->items[im].data : 0xFFFF;
      if (kind == kArrayList)
        Items(inner->items, 0, static_cast<uint32_t>(im), ",", depth);
      else if (kind == kArrayAssocList)
        Pairs(inner->items, static_cast<uint32_t>(im), depth);
      else
        BugPrintf("Unexpected arglist() type: %hu\n", static_cast<unsigned short>(kind));
      Put(")");
      return;
    }
    case kArrayNewList:
      Put("newlist(");
      Items(items, 0, n, ",", depth);
      Put(")");
      return;
    default:
      return;
  }
}

void SourceWriter::MapPopulation(uint16_t id, int depth) {
  const MapPop* p = GetCompiledMapPop(id);
  if (!p) {
    BugPrintf("Invalid MapPop id: %hu\n", id);
    return;
  }
  Value(p->value.type, p->value.data, depth);
  if (!p->count) return;
  Put("{");
  for (uint16_t i = 0; i < p->count; i++) {
    if (i) Put("; ");
    const MapPopEntry& e = p->entries[i];
    const char* name = StringOrVarNameText(e.varName, true);
    Put(name ? name : "");
    Put(" = ");
    size_t mark = Length();
    Value(e.value.type, e.value.data, depth);
    std::string valueText = Since(mark);
    if (!name || valueText.empty())
      BugPrintf("Invalid MapPop assignment %s = %s\n", name ? name : "", valueText.c_str());
  }
  Put("}");
}

void SourceWriter::Value(uint8_t code, uint32_t data, int depth) {
  if (depth > kMaxDepth) return;
  switch (code) {
    case kValNull:
      Put("null");
      return;
    case kValText:
      if (const StringRecord* s = GetCompiledString(static_cast<uint16_t>(data)))
        Quoted(s->text, '"');
      return;
    case kValMobType:
    case kValObjType:
    case kValTurfType:
    case kValAreaType:
      Put(TypeValueText(code, static_cast<uint16_t>(data)));
      return;
    case kValResource: {
      WorldResources* world = CompilerWorld();
      CacheEntry* e = world ? world->EntryAt(data) : nullptr;
      if (e && e->name) Quoted(e->name, '\'');
      return;
    }
    case kValMapInstance:
      MapPopulation(static_cast<uint16_t>(data), depth + 1);
      return;
    case kValNumber: {
      char text[32];
      FormatSourceNumber(ValueNumber(code, data), text);
      Put(text);
      return;
    }
    case kValValueArray:
      List(static_cast<uint16_t>(data), depth + 1);
      return;
    default:
      return;
  }
}

}  // namespace

void FormatSourceNumber(float f, char* out) {
  snprintf(out, 32, "%.6g", static_cast<double>(f));
  if (!std::isfinite(f)) return;
  for (int digits = 7; digits <= 9 && strtof(out, nullptr) != f; digits++)
    snprintf(out, 32, "%.*g", digits, static_cast<double>(f));
}

char* ValueSourceText(uint8_t code, uint32_t data, char* buffer) {
  SourceWriter w(buffer);
  w.Value(code, data, 0);
  return w.Take();
}

char* ValueSourceText(Value v) {
  char* text = ValueSourceText(v.type, v.data, nullptr);
  return text ? text : StrDup("");
}

char* AppendQuoted(const char* text, char quote, char* buffer) {
  SourceWriter w(buffer);
  w.Quoted(text, quote);
  return w.Take();
}

char* AppendStringText(uint16_t stringId, char* buffer) {
  return ValueSourceText(kValText, stringId, buffer);
}

char* AppendResourceName(uint16_t resourceId, char* buffer) {
  return ValueSourceText(kValResource, resourceId, buffer);
}

const char* TypeValueText(uint8_t code, uint16_t id) { return TypePathText(code, id); }

const char* StringOrVarNameText(uint16_t id, bool isString) {
  if (!isString) id = VarValueName(id);
  const StringRecord* s = GetCompiledString(id);
  return s ? s->text : nullptr;
}

char* AssociativePairsText(const Value* elements, uint32_t count, char* buffer) {
  SourceWriter w(buffer);
  if (elements) w.Pairs(elements, count, 0);
  return w.Take();
}
