// Map-instance var editing.
#include "libvorn/builder/varedit.h"

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/builder/constvalues.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/instances.h"
#include "libvorn/builder/parsetypes.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/sourcetext.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/streditor.h"

namespace {

// Modifier bits of a type's var declarations.
constexpr uint16_t kModGlobal = 1, kModConst = 2, kModTmp = 4;
// Descriptor flags.
constexpr uint8_t kDescList = 1, kDescRange = 2, kDescConst = 4, kDescTmp = 8;

// The answer of the last editing operation that had something to say.
StringEditor& Message() {
  // One buffer serves all lists and calls, so an answer handed to a caller holds only until the
  // next Answer; a caller that keeps it must copy it.
  static StringEditor text;
  return text;
}

const char* Answer(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* Answer(const char* format, ...) {
  StringEditor& m = Message();
  m.Empty();
  va_list ap;
  va_start(ap, format);
  m.FormatV(format, ap);
  va_end(ap);
  return m.Terminate();
}

// Releases what the entry owns but not the entry itself, which lies inside the list's array.
// choiceCount must match the allocated choices, as it alone says how many texts to free.
void FreeEntry(VarEditEntry* e) {
  free(e->name);
  free(e->value);
  free(e->ids);
  for (uint16_t i = 0; i < e->choiceCount; i++) free(e->choices[i]);
  free(e->choices);
  memset(e, 0, sizeof *e);
}

VarEditEntry* Find(VarEditList* list, const char* name) {
  for (uint16_t i = 0; i < list->count; i++)
    if (strcmp(list->entries[i].name, name) == 0) return &list->entries[i];
  return nullptr;
}

// The entry of that name, added at the end when new (with no value and no marks).
VarEditEntry* Entry(VarEditList* list, const char* name) {
  // The answer points into list->entries, which the realloc below may move, so no entry pointer
  // may be kept across a later call that can add an entry.
  if (VarEditEntry* e = Find(list, name)) return e;
  // The 16-bit loop indexes used on the list can still reach a count of 0xFFFF; one more entry
  // would be out of their range.
  if (list->count == 0xFFFF) return nullptr;
  auto* grown = static_cast<VarEditEntry*>(realloc(list->entries, sizeof(VarEditEntry) * (list->count + 1u)));
  if (!grown) return nullptr;
  list->entries = grown;
  VarEditEntry* e = &list->entries[list->count];
  memset(e, 0, sizeof *e);
  e->name = StrDup(name);
  if (!e->name) return nullptr;
  // Counted only once the name exists. When StrDup fails, the zeroed slot lies beyond count, and
  // neither Find nor FreeVarEditList ever sees it.
  list->count++;
  return e;
}

// Takes over text, which must be malloc'ed or null, and must not be the entry's present value,
// since that is freed first.
void SetText(VarEditEntry* e, char* text) {
  free(e->value);
  e->value = text;
}

char* SourceOf(Value v) { return ValueSourceText(v); }

// An entry of the value's source text with the constraint marks that a built-in row gives.
enum class Kind { kPlain, kQuoted, kNumber, kRange, kIdList };

// Takes over text in every case, freeing it when no entry can be had, so callers can pass a fresh
// allocation straight in. Kind sets exactly one mark, or none for kPlain; low and high matter only
// to kRange.
VarEditEntry* Builtin(VarEditList* list, const char* name, char* text, Kind kind, int32_t low = 0,
                      int32_t high = 0) {
  VarEditEntry* e = Entry(list, name);
  if (!e) {
    free(text);
    return nullptr;
  }
  // A quoted entry has to hold a source expression, and an absent string is written as a pair of
  // quotes rather than as nothing.
  if (kind == Kind::kQuoted && (!text || !*text)) {
    free(text);
    text = StrDup("\"\"");
  }
  SetText(e, text);
  e->quotedText = kind == Kind::kQuoted;
  e->number = kind == Kind::kNumber;
  e->integerRange = kind == Kind::kRange;
  e->rangeLow = low;
  e->rangeHigh = high;
  e->idList = kind == Kind::kIdList;
  return e;
}

char* NumberText(double n) {
  char b[32];
  FormatSourceNumber(static_cast<float>(n), b);
  return StrDup(b);
}

// A compiled string in source form, or none when there is no such string.
char* StringValueText(uint16_t id) {
  return GetCompiledString(id) ? SourceOf(MakeValue(id, kValText)) : nullptr;
}

// The type chain of a record, the farthest parent first (parents are object-type ids once the
// compile has resolved them).
std::vector<const ObjectTypeRecord*> TypeChain(const ObjectTypeRecord* r) {
  // Root first matters to GetVarEditList, which applies the types in this order so that a child's
  // settings overwrite its parent's. The limit of 256 ends the walk should the parent ids form a
  // loop.
  std::vector<const ObjectTypeRecord*> chain;
  while (r && chain.size() < 256) {
    chain.insert(chain.begin(), r);
    if (r->parent == kNoTableId) break;
    const ObjectTypeRecord* next = GetCompiledObjectType(r->parent);
    if (!next || next == r) break;
    r = next;
  }
  return chain;
}

// Calls visit(name text, value) for each (name, compact words) entry of an id array; for var
// settings the name is a var-value id.
template <typename Visit>
void ForEachSetting(uint16_t arrayId, bool varNames, Visit visit) {
  // The array is read through NextSettingEntry, which moves i on by itself. varNames is passed on
  // inverted, because StringOrVarNameText takes true for a string id and false for a var-value id.
  // Entries whose name has no text are skipped.
  const IdArray* a = GetCompiledIdArray(arrayId);
  uint16_t name = 0;
  Value v = kNullValue;
  for (uint32_t i = 0; NextSettingEntry(a, &i, &name, &v);)
    if (const char* text = StringOrVarNameText(name, !varNames)) visit(text, v);
}

// Changes an entry that is already there and adds none, so a list without bound entries stays
// without them.
void SetNumberEntry(VarEditList* list, const char* name, int value) {
  if (VarEditEntry* e = Find(list, name)) SetText(e, NumberText(value));
}

// Converts and removes a `bounds` entry into the four bound entries.
void ConvertBounds(VarEditList* list) {
  // A plain number is a square size: 48 gives offset 0,0 and size 48 by 48. A quoted text is read
  // as a location text with offset and size. Anything else leaves 0,0 and 32 by 32.
  VarEditEntry* e = Find(list, "bounds");
  if (!e) return;
  int bx = 0, by = 0, w = 32, h = 32;
  const char* text = e->value ? e->value : "";
  char* end = nullptr;
  errno = 0;
  double n = strtod(text, &end);
  // The number must fill the whole text and be in range. For 1e999 strtod sets errno, the text
  // does not start with a quote either, and the size stays 32.
  if (end != text && *end == 0 && errno == 0) {
    w = h = ClampToUShort(static_cast<float>(n));
  } else {
    Value v;
    if (text[0] == '"' && ParseValueText(text, &v) && v.type == kValText) {
      const StringRecord* s = GetCompiledString(static_cast<uint16_t>(v.data));
      // Read into separate variables, so a location text that fails halfway cannot leave part of
      // its numbers in the result.
      int x = 0, y = 0, ww = 32, hh = 32;
      if (s && BoundsOfLocationText(s->text, &x, &y, &ww, &hh)) {
        bx = x;
        by = y;
        w = ww;
        h = hh;
      }
    }
  }
  FreeEntry(e);
  size_t index = static_cast<size_t>(e - list->entries);
  // The entries behind move down one place and take their owned pointers along. Entry pointers
  // taken before this call no longer name the same entries, which is why ApplyTypeSetting makes
  // the conversion its last step.
  memmove(e, e + 1, sizeof(VarEditEntry) * (list->count - index - 1));
  list->count--;
  SetNumberEntry(list, "bound_x", bx);
  SetNumberEntry(list, "bound_y", by);
  SetNumberEntry(list, "bound_width", w);
  SetNumberEntry(list, "bound_height", h);
}

// Fills in the built-in variables from the type's record. It has to run first: the definitions and
// settings applied later find these entries by name and overwrite their values, while the marks
// set here survive a mere setting.
void AddBuiltinEntries(VarEditList* list, uint8_t kind, const ObjectTypeRecord* r, const MobTypeRecord* mob) {
  static const char* const kGenders[] = {"neuter", "male", "female", "plural"};
  bool movable = kind == kValObjType || kind == kValMobType;
  bool atom = movable || kind == kValTurfType || kind == kValAreaType;
  Builtin(list, "tag", nullptr, Kind::kQuoted);
  Builtin(list, "name", StringValueText(r->name), Kind::kQuoted);
  if (VarEditEntry* g = Builtin(list, "gender", nullptr, Kind::kPlain)) {
    // The mask with 3 keeps the index inside the four names, whose order is that of the stored
    // number: 2 gives "female".
    uint32_t gender = (r->flags & kObjFlagGender) >> 6;
    SetText(g, AppendQuoted(kGenders[gender & 3], '"', nullptr));
    g->choice = true;
    g->choices = static_cast<char**>(calloc(4, sizeof(char*)));
    if (g->choices) {
      // Set only when the array exists, so that readers of choices and FreeEntry never index a
      // null pointer.
      g->choiceCount = 4;
      for (int i = 0; i < 4; i++) g->choices[i] = AppendQuoted(kGenders[i], '"', nullptr);
    }
  }
  Builtin(list, "desc", StringValueText(r->desc), Kind::kQuoted);
  Builtin(list, "suffix", StringValueText(r->suffix), Kind::kQuoted);
  Builtin(list, "text", StringValueText(r->text), Kind::kQuoted);
  char* icon = ValueSourceText(kValResource, r->icon, nullptr);
  Builtin(list, "icon", icon ? icon : StrDup(""), Kind::kPlain);
  Builtin(list, "icon_state", StringValueText(r->icon_state), Kind::kQuoted);
  Builtin(list, "dir", NumberText(r->dir), Kind::kRange, 0, 10);
  Builtin(list, "mouse_over_pointer", StrDup("null"), Kind::kPlain);
  Builtin(list, "mouse_drag_pointer", StrDup("null"), Kind::kPlain);
  Builtin(list, "mouse_drop_pointer", StrDup("null"), Kind::kPlain);
  Builtin(list, "mouse_drop_zone", NumberText((r->flags & kObjFlagMouseDropZone) ? 1 : 0), Kind::kRange, 0, 1);
  // The record stores the opacity less one, wrapped to two bits, so that zeroed flags mean 1:
  // stored 0 gives 1, stored 1 gives 2 and stored 3 gives 0.
  Builtin(list, "mouse_opacity", NumberText((((r->flags & kObjFlagMouseOpacity) >> 12) + 1) & 3),
          Kind::kRange, 0, 2);
  if (kind == kValMobType && mob) {
    Builtin(list, "key", StringValueText(mob->key), Kind::kQuoted);
    // One flags word holds both: the low 16 bits are sight and bit 16 is see_infrared. Flags of
    // 0x10004 show as sight 4 and see_infrared 1.
    Builtin(list, "sight", NumberText(mob->flags & 0xFFFF), Kind::kRange, 0, 127);
    Builtin(list, "see_invisible", NumberText(mob->see_invisible), Kind::kRange, 0, 101);
    Builtin(list, "see_in_dark", NumberText(mob->see_in_dark), Kind::kRange, 2, 255);
    Builtin(list, "see_infrared", NumberText((mob->flags & 0x10000) ? 1 : 0), Kind::kRange, 0, 1);
  }
  if (movable) {
    uint16_t w = 32, h = 32;
    BuilderGetMapIconSize(&w, &h);
    Builtin(list, "screen_loc", nullptr, Kind::kQuoted);
    Builtin(list, "contents", nullptr, Kind::kIdList);
    Builtin(list, "animate_movement", NumberText((r->flags & kObjFlagNoAnimation) ? 0 : 1), Kind::kRange, 0, 1);
    Builtin(list, "bound_x", NumberText(0), Kind::kNumber);
    Builtin(list, "bound_y", NumberText(0), Kind::kNumber);
    Builtin(list, "bound_width", NumberText(w), Kind::kNumber);
    Builtin(list, "bound_height", NumberText(h), Kind::kNumber);
    Builtin(list, "step_x", NumberText(0), Kind::kNumber);
    Builtin(list, "step_y", NumberText(0), Kind::kNumber);
    Builtin(list, "step_size", NumberText(w), Kind::kNumber);
  }
  if (atom) {
    Builtin(list, "opacity", NumberText((r->flags & kObjFlagOpacity) ? 1 : 0), Kind::kRange, 0, 1);
    Builtin(list, "density", NumberText((r->flags & kObjFlagDensity) ? 1 : 0), Kind::kRange, 0, 1);
    Builtin(list, "luminosity", NumberText((r->flags & kObjFlagLuminosity) >> 3), Kind::kRange, 0, 255);
    Builtin(list, "infra_luminosity", NumberText(0), Kind::kRange, 0, 255);
    Builtin(list, "invisibility", NumberText(0), Kind::kRange, 0, 101);
    Builtin(list, "layer", NumberText(r->layer), Kind::kNumber);
    Builtin(list, "pixel_x", NumberText(0), Kind::kNumber);
    Builtin(list, "pixel_y", NumberText(0), Kind::kNumber);
    Builtin(list, "pixel_z", NumberText(0), Kind::kNumber);
  }
}

// Takes a variable's declared value and lets its descriptor choose how it may be edited. A fixed
// list of values wins over a range, and a range over the input type.
void AddVarDefinition(VarEditList* list, uint16_t varValue, uint16_t modifiers) {
  const char* name = StringOrVarNameText(varValue, false);
  if (!name) return;
  VarEditEntry* e = Entry(list, name);
  if (!e) return;
  Value v = VarValueValue(varValue);
  const VarDescriptor* d = VarValueDescriptor(varValue);
  uint32_t input = d ? d->inputType : 0;
  uint8_t flags = d ? d->flags : 0;
  SetText(e, SourceOf(v));
  // The name may already have an entry, from a built-in row or a parent type. Its old marks are
  // cleared first, or it could end up with two kinds at once.
  e->quotedText = e->number = e->integerRange = e->choice = e->idList = false;
  e->iconFile = e->soundFile = e->anyFile = false;
  e->readOnly = false;
  e->temporary = (modifiers & kModTmp) || (flags & kDescTmp);
  if (flags & kDescList) {
    e->choice = true;
    // A parent's definition of the same name may have left choices here, so they are freed before
    // the array is replaced.
    for (uint16_t i = 0; i < e->choiceCount; i++) free(e->choices[i]);
    free(e->choices);
    e->choices = d->count ? static_cast<char**>(calloc(d->count, sizeof(char*))) : nullptr;
    e->choiceCount = e->choices ? d->count : 0;
    for (uint16_t i = 0; i < e->choiceCount; i++) e->choices[i] = SourceOf(d->values[i]);
  } else if (flags & kDescRange) {
    e->integerRange = true;
    e->rangeLow = d->rangeLow;
    e->rangeHigh = d->rangeHigh;
  } else if (input == kParseText) {
    e->quotedText = true;
    if (IsNullValue(v)) SetText(e, StrDup("\"\""));
  } else if (input & (kParseIcon | kParseSound | kParseFile)) {
    e->iconFile = input & kParseIcon;
    e->soundFile = input & kParseSound;
    e->anyFile = input & kParseFile;
    if (IsNullValue(v)) SetText(e, StrDup(""));
  } else if (input == kParseNum) {
    e->number = true;
  } else {
    e->readOnly = (modifiers & (kModGlobal | kModConst)) || (flags & kDescConst);
  }
}

void ApplyTypeSetting(VarEditList* list, const char* name, const Value& v, bool boundsNow) {
  VarEditEntry* e = Entry(list, name);
  if (!e) return;
  SetText(e, SourceOf(v));
  // A value set by a type is the default its instances start from, not a change of this instance,
  // so ApplyEditedVars must not write it into the instance.
  e->modified = false;
  e->readOnly = false;
  if (boundsNow && strcmp(name, "bounds") == 0) ConvertBounds(list);
}

// The ids of a newlist value (map instances before the newlist marker), or false.
bool InstanceIds(const Value& v, std::vector<uint16_t>* ids) {
  // Instances 5 and 9 followed by the marker give {5, 9}; the marker alone gives true with no ids.
  // Without the marker at the end the array is an ordinary value, and the caller shows its source
  // text instead.
  if (v.type != kValValueArray) return false;
  const ValueArray* a = GetValueArray(static_cast<uint16_t>(v.data));
  if (!a || a->count == 0) return false;
  const Value& last = a->items[a->count - 1];
  if (last.type != kValValueArray || last.data != kArrayNewList) return false;
  // An item that is no map instance keeps its place as 0xFFFF, so the positions in the list stay
  // as they were.
  for (uint16_t i = 0; i + 1 < a->count; i++)
    ids->push_back(a->items[i].type == kValMapInstance ? static_cast<uint16_t>(a->items[i].data) : 0xFFFF);
  return true;
}

// Copies ids before it frees the old ones, so a failed allocation leaves the entry as it was, and
// ids may even point at the entry's own array.
bool SetIds(VarEditEntry* e, const uint16_t* ids, uint16_t count) {
  uint16_t* copy = nullptr;
  if (count) {
    copy = static_cast<uint16_t*>(malloc(sizeof(uint16_t) * count));
    if (!copy) return false;
    memcpy(copy, ids, sizeof(uint16_t) * count);
  }
  free(e->ids);
  e->ids = copy;
  e->idCount = count;
  return true;
}

// The string id of a var name, interned.
uint16_t NameId(const char* name) {
  StringRecord r;
  InitStringRecord(&r);
  r.text = const_cast<char*>(name);
  return InternCompiledString(&r, true);
}

}  // namespace

// Builds the list in layers, each overwriting the one before: built-in rows, then each type from
// the root down, then the instance's own settings. The caller owns the list and releases it with
// FreeVarEditList; an unknown instance gives none.
VarEditList* VornBuilder::GetVarEditList(uint16_t instanceId) {
  const MapPop* p = InstanceOf(instanceId);
  if (!p) return nullptr;
  auto* list = static_cast<VarEditList*>(calloc(1, sizeof(VarEditList)));
  if (!list) return nullptr;
  list->instanceId = instanceId;
  // An instance that is a bare resource has no type to take variables from. Its single entry,
  // icon, stands for the instance's value itself, and ApplyEditedVars relies on that.
  if (p->value.type == kValResource) {
    if (VarEditEntry* e = Entry(list, "icon")) {
      char* text = ValueSourceText(p->value.type, p->value.data, nullptr);
      SetText(e, text ? text : StrDup(""));
      e->iconFile = true;
    }
    return list;
  }
  const ObjectTypeRecord* r = InstanceTypeRecord(p);
  if (!r) {
    FreeVarEditList(list);
    return nullptr;
  }
  const uint8_t kind = p->value.type;
  const MobTypeRecord* mob = kind == kValMobType ? GetCompiledMobType(static_cast<uint16_t>(p->value.data)) : nullptr;
  const bool movable = kind == kValObjType || kind == kValMobType;
  AddBuiltinEntries(list, kind, r, mob);
  for (const ObjectTypeRecord* t : TypeChain(r)) {
    // The array holds pairs of a var-value id and its modifiers; testing i + 1 keeps an odd last
    // word from being read as half a pair. A type's definitions come before its settings, so that
    // a setting finds its variable with the marks in place.
    if (const IdArray* vars = GetCompiledIdArray(t->vars))
      for (uint16_t i = 0; vars->ids && i + 1 < vars->count; i += 2)
        AddVarDefinition(list, vars->ids[i], vars->ids[i + 1]);
    ForEachSetting(t->varSettings, true, [&](const char* name, const Value& v) {
      ApplyTypeSetting(list, name, v, movable);
    });
    ForEachSetting(t->builtinSettings, false, [&](const char* name, const Value& v) {
      ApplyTypeSetting(list, name, v, movable);
    });
  }
  for (uint16_t i = 0; i < p->count; i++) {
    const MapPopEntry& s = p->entries[i];
    const char* name = StringOrVarNameText(s.varName, true);
    if (!name) continue;
    VarEditEntry* e = Entry(list, name);
    if (!e) continue;
    std::vector<uint16_t> ids;
    if (InstanceIds(s.value, &ids)) {
      e->idList = true;
      SetIds(e, ids.data(), static_cast<uint16_t>(ids.size()));
    } else {
      SetText(e, SourceOf(s.value));
    }
    // What the instance already sets counts as modified, because ApplyEditedVars builds the new
    // instance from modified entries alone and would otherwise drop it.
    e->modified = true;
    e->readOnly = false;
  }
  if (movable) ConvertBounds(list);
  return list;
}

// Answers null on success, else a message in the shared buffer. Apart from the range check the
// text is stored unread; ApplyEditedVars parses it and reports a bad expression.
const char* VornBuilder::SetEditedVar(VarEditList* list, const char* name, const char* valueText) {
  if (!list || !name) return Answer("Variable %s not found.\n", name ? name : "");
  VarEditEntry* e = Find(list, name);
  if (!e) return Answer("Variable %s not found.\n", name);
  if (e->readOnly) return Answer("Variable %s is read-only.\n", name);
  const char* text = valueText ? valueText : "";
  if (e->integerRange) {
    char* end = nullptr;
    double n = strtod(text, &end);
    while (end && (*end == ' ' || *end == '\t')) end++;
    // The number must use up the text except for trailing blanks: "5 " passes, while "5x" and the
    // empty text fail. NaN needs its own test, since both comparisons with the limits are false
    // for it.
    bool number = end != text && end && *end == 0 && !std::isnan(n);
    if (!number || n < e->rangeLow || n > e->rangeHigh)
      return Answer("Variable %s must be an integer between %ld and %ld.\n", name,
                    static_cast<long>(e->rangeLow), static_cast<long>(e->rangeHigh));
  }
  // Copied before the old value is freed, so valueText may be the entry's present text, and a
  // failed copy leaves the entry unchanged.
  char* copy = StrDup(text);
  if (!copy) {
    ReportOutOfMemory();
    return Answer("Variable %s not found.\n", name);
  }
  SetText(e, copy);
  e->modified = true;
  return nullptr;
}

const char* VornBuilder::SetEditedVarList(VarEditList* list, const char* name, const uint16_t* ids,
                                          uint16_t count) {
  VarEditEntry* e = list && name ? Find(list, name) : nullptr;
  if (!e) return Answer("Variable %s not found.\n", name ? name : "");
  // A null ids counts as an empty list whatever count says. The entry's text is left alone, as
  // ApplyEditedVars looks at idList first and then ignores the text.
  if (!SetIds(e, ids, ids ? count : 0)) {
    ReportOutOfMemory();
    return Answer("Variable %s not found.\n", name);
  }
  e->idList = true;
  e->modified = true;
  return nullptr;
}

// Builds a fresh instance from the old one's value and the modified entries, then stores it under
// the same id (replace) or interns it, which may give another id. Null means no message: with an
// instance that does not exist, or when storing fails, *id is kNoTableId. After a failure message
// *id is not written.
const char* VornBuilder::ApplyEditedVars(VarEditList* list, uint16_t* id, bool replace) {
  const MapPop* old = list ? InstanceOf(list->instanceId) : nullptr;
  if (!old) {
    if (id) *id = kNoTableId;
    return nullptr;
  }
  MapPop pop;
  InitMapPop(&pop);
  pop.value = old->value;
  const char* failure = nullptr;
  if (old->value.type == kValResource && list->count == 1) {
    VarEditEntry& e = list->entries[0];
    if (!e.modified) {
      if (id) *id = list->instanceId;
      return nullptr;
    }
    // The text becomes the instance's value and not a setting, so the new instance has no entries.
    if (!ParseValueText(e.value ? e.value : "", &pop.value))
      return Answer("Bad expression: %s.\n", e.value ? e.value : "");
  } else {
    // Every value is read before anything is stored, so a bad one changes nothing.
    std::vector<Value> values(list->count, kNullValue);
    for (uint16_t i = 0; i < list->count && !failure; i++) {
      VarEditEntry& e = list->entries[i];
      if (!e.modified) continue;
      if (e.idList) {
        ValueArray a;
        InitValueArray(&a);
        std::vector<Value> items;
        // The reverse of InstanceIds. An id of 0xFFFF becomes the null value through MakeValue and
        // is read back as 0xFFFF, so gaps survive the round trip.
        for (uint16_t k = 0; k < e.idCount; k++) items.push_back(MakeValue(e.ids[k], kValMapInstance));
        items.push_back(MakeValue(kArrayNewList, kValValueArray));
        a.items = items.data();
        a.count = static_cast<uint16_t>(items.size());
        values[i] = MakeValue(InternArray(&a), kValValueArray);
      } else if (!ParseValueText(e.value ? e.value : "", &values[i])) {
        failure = Answer("Bad expression: %s.\n", e.value ? e.value : "");
      }
    }
    for (uint16_t i = 0; i < list->count && !failure; i++) {
      if (!list->entries[i].modified) continue;
      MapPopEntry entry{NameId(list->entries[i].name), values[i]};
      if (!MapPopAppend(&pop, &entry)) failure = Answer("Bad expression: %s.\n", list->entries[i].name);
    }
  }
  uint16_t result = kNoTableId;
  if (!failure) {
    if (replace) {
      result = ReplaceMapPop(&pop, list->instanceId) ? list->instanceId : kNoTableId;
    } else {
      result = InternMapPop(&pop);
    }
  }
  // The failure text lies in the message buffer and not in pop, so it is still good after this.
  FreeMapPop(&pop);
  if (failure) return failure;
  if (id) *id = result;
  return nullptr;
}

void VornBuilder::FreeVarEditList(VarEditList* list) {
  if (!list) return;
  for (uint16_t i = 0; i < list->count; i++) FreeEntry(&list->entries[i]);
  free(list->entries);
  free(list);
}
