// The builder's map-instance queries for hosts that show instances (names, icon states, layers,
// directions, flags, offsets, bounds, text glyphs), the instance parser, and the world's
// resources and directories.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/constvalues.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/instances.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/qzlexer.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/builder/textglyph.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/screenloc.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// The text of a text value, else null.
const char* TextOfValue(const Value& v) {
  if (v.type != kValText) return nullptr;
  // A record without text counts as an empty text, while a missing record gives null, so callers
  // can tell "" from no text at all.
  const StringRecord* s = GetCompiledString(static_cast<uint16_t>(v.data));
  return s ? (s->text ? s->text : "") : nullptr;
}

const char* StringText(uint16_t id) {
  const StringRecord* s = GetCompiledString(id);
  // Unlike TextOfValue, a record without text gives null here too, which lets callers fall through
  // to their own default.
  return s && s->text ? s->text : nullptr;
}

// The text of the setting when it is a text; *found says whether there is a setting at all.
const char* SettingText(const MapPop* p, uint16_t name, bool* found) {
  const MapPopEntry* e = InstanceSetting(p, name);
  *found = e != nullptr;
  // A setting that is no text, such as a number, gives null with *found true. GetInstanceName
  // needs that difference; the icon state, tag and glyph queries look only at the text.
  return e ? TextOfValue(e->value) : nullptr;
}

// Calls visit(name, value) for each entry of a type's settings of built-in vars, in order: the
// predefined-name id followed by the value in the compact word form.
template <typename Visit>
void ForEachBuiltinSetting(const ObjectTypeRecord* r, Visit visit) {
  if (!r) return;
  const IdArray* a = GetCompiledIdArray(r->builtinSettings);
  uint16_t name = 0;
  Value v = kNullValue;
  // NextSettingEntry moves i itself, past the name and however many words the value takes, so the
  // loop has no step of its own.
  for (uint32_t i = 0; NextSettingEntry(a, &i, &name, &v);) visit(name, v);
}

// The truth of a setting: null and erased references are false, texts by their string id,
// numbers by their value, everything else true.
bool SettingTruth(const Value& v) { return ValueIsTrue(v); }

// The bounds and size a `bounds` value gives: a number n is n by n, a location text a size
// (one position) or a box (a range); anything else resets to the icon size.
void ApplyBoundsValue(const Value& v, uint16_t iconWidth, uint16_t iconHeight, int* boundX,
                      int* boundY, int* width, int* height) {
  *boundX = *boundY = 0;
  *width = iconWidth;
  *height = iconHeight;
  // The number 16 gives a 16 by 16 box at offset 0,0, whatever the icon size.
  if (v.type == kValNumber) {
    *width = *height = ClampToUShort(ValueNumber(v));
    return;
  }
  const char* text = TextOfValue(v);
  // The result can be ignored because BoundsOfLocationText writes its outputs only on success, so
  // a text it refuses leaves the icon size set above.
  if (text) BoundsOfLocationText(text, boundX, boundY, width, height);
}

// The range is symmetric: -32768 becomes -32767, and 40000 becomes 32767.
int16_t ClampShortInt(int v) { return static_cast<int16_t>(v < -32767 ? -32767 : v > 32767 ? 32767 : v); }
// The 0..65535 sizes travel in the signed outputs of the interface as their 16 bits.
int16_t ClampSizeInt(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v)); }

}  // namespace

// Turns a location text into an offset and a size. The outputs are written only when true is
// returned, and ApplyBoundsValue relies on that to keep its defaults.
bool BoundsOfLocationText(const char* text, int* boundX, int* boundY, int* width, int* height) {
  if (!text) return false;
  ScreenLoc loc;
  const char* cursor = text;
  int n = ParseLocationText(nullptr, &cursor, &loc, false);
  if (n != 1 && n != 2) return false;
  int x1 = loc.corner1.x, y1 = loc.corner1.y, x2 = loc.corner2.x, y2 = loc.corner2.y;
  // A range needs both corners and a size both numbers; one unset coordinate refuses the whole
  // text.
  if (x1 == kScreenLocUnset || y1 == kScreenLocUnset || x2 == kScreenLocUnset ||
      y2 == kScreenLocUnset)
    return false;
  if (n == 1) {
    *boundX = *boundY = 0;
    *width = x1;
    *height = y1;
    return true;
  }
  // The corners may come in either order, so they are sorted first. Positions count from 1 and
  // both ends belong to the box: corners 2,3 and 17,10 give offset 1,2, width 17 - 1 = 16 and
  // height 10 - 2 = 8.
  int lowX = x1 < x2 ? x1 : x2, highX = x1 < x2 ? x2 : x1;
  int lowY = y1 < y2 ? y1 : y2, highY = y1 < y2 ? y2 : y1;
  *boundX = lowX - 1;
  *boundY = lowY - 1;
  *width = highX - *boundX;
  *height = highY - *boundY;
  return true;
}

// Collects the ids of the instances whose value equals that of id, id's own entry among them.
// Settings are not compared, so variants of one type all match. The list is heap memory that
// passes to the caller; an unknown id or a failed allocation leaves null and 0.
void VornBuilder::FindInstancesOfType(uint16_t id, uint16_t** list, uint16_t* count) {
  *list = nullptr;
  *count = 0;
  const MapPop* p = InstanceOf(id);
  if (!p) return;
  uint32_t n = CompiledMapPopCount();
  uint16_t found = 0;
  uint16_t* ids = nullptr;
  // Stopping before kNoTableId keeps that id out of the list, and keeps both the cast of i and the
  // 16-bit found from wrapping.
  for (uint32_t i = 0; i < n && i < kNoTableId; i++) {
    const MapPop* q = GetCompiledMapPop(static_cast<uint16_t>(i));
    if (!q || !ValuesEqual(q->value, p->value)) continue;
    // The result goes to a second pointer because a failed realloc leaves the old block allocated,
    // and ids is still needed to free it.
    uint16_t* grown = static_cast<uint16_t*>(realloc(ids, sizeof(uint16_t) * (found + 1u)));
    if (!grown) {
      ReportOutOfMemory();
      free(ids);
      return;
    }
    ids = grown;
    ids[found++] = static_cast<uint16_t>(i);
  }
  *list = ids;
  *count = found;
}

const char* VornBuilder::GetInstanceTypePath(uint16_t id) {
  const MapPop* p = InstanceOf(id);
  return p ? TypePathText(p->value.type, static_cast<uint16_t>(p->value.data)) : nullptr;
}

const char* VornBuilder::GetInstanceName(uint16_t id) {
  const MapPop* p = InstanceOf(id);
  bool found = false;
  const char* text = SettingText(p, kPredefName, &found);
  // A name setting wins even when it is no text: it then reads as empty instead of falling back to
  // the type's name.
  if (found) return text ? text : "";
  const ObjectTypeRecord* r = InstanceTypeRecord(p);
  const char* name = r ? StringText(r->name) : nullptr;
  return name ? name : "";
}

const char* VornBuilder::GetInstanceTag(uint16_t id) {
  bool found = false;
  // Only the instance's own setting counts here; the type record is not asked.
  const char* text = SettingText(InstanceOf(id), kPredefTag, &found);
  return text ? text : "";
}

const char* VornBuilder::GetInstanceIconStateName(uint16_t id) {
  const MapPop* p = InstanceOf(id);
  bool found = false;
  // A setting that is no text is passed over in favour of the type's state, unlike in
  // GetInstanceName. An empty text is still a text and is returned.
  if (const char* text = SettingText(p, kPredefIconState, &found)) return text;
  const ObjectTypeRecord* r = InstanceTypeRecord(p);
  const char* state = r ? StringText(r->icon_state) : nullptr;
  return state ? state : "";
}

float VornBuilder::GetInstanceLayer(uint16_t id) {
  const MapPop* p = InstanceOf(id);
  if (const MapPopEntry* e = InstanceSetting(p, kPredefLayer)) return ValueNumber(e->value);
  const ObjectTypeRecord* r = InstanceTypeRecord(p);
  return r ? r->layer : 0.0f;
}

uint8_t VornBuilder::GetInstanceDir(uint16_t id) {
  const MapPop* p = InstanceOf(id);
  if (const MapPopEntry* e = InstanceSetting(p, kPredefDir)) return ClampToByte(ValueNumber(e->value));
  const ObjectTypeRecord* r = InstanceTypeRecord(p);
  return r ? r->dir : 2;
}

// Maps the direction to an index from 0 to 7. South, and any value that is no single listed
// direction, gives 0.
uint8_t VornBuilder::GetInstanceDirIndex(uint16_t id) {
  switch (GetInstanceDir(id)) {
    case NORTH: return 1;
    case EAST: return 2;
    case WEST: return 3;
    case SOUTHEAST: return 4;
    case SOUTHWEST: return 5;
    case NORTHEAST: return 6;
    case NORTHWEST: return 7;
    default: return 0;
  }
}

bool VornBuilder::GetInstanceDensity(uint16_t id) {
  const MapPop* p = InstanceOf(id);
  // The setting decides even when it is false, so an instance set to 0 is not dense although its
  // type is.
  if (const MapPopEntry* e = InstanceSetting(p, kPredefDensity)) return SettingTruth(e->value);
  const ObjectTypeRecord* r = InstanceTypeRecord(p);
  return r && (r->flags & kObjFlagDensity);
}

bool VornBuilder::GetInstanceOpacity(uint16_t id) {
  const MapPop* p = InstanceOf(id);
  if (const MapPopEntry* e = InstanceSetting(p, kPredefOpacity)) return SettingTruth(e->value);
  const ObjectTypeRecord* r = InstanceTypeRecord(p);
  return r && (r->flags & kObjFlagOpacity);
}

uint8_t VornBuilder::GetInstanceLuminosity(uint16_t id) {
  const MapPop* p = InstanceOf(id);
  if (const MapPopEntry* e = InstanceSetting(p, kPredefLuminosity))
    return ClampToByte(ValueNumber(e->value));
  const ObjectTypeRecord* r = InstanceTypeRecord(p);
  // The type keeps its luminosity inside the flag word, starting at bit 3, so the masked bits are
  // shifted down: masked bits of 24 read as 3.
  return r ? static_cast<uint8_t>((r->flags & kObjFlagLuminosity) >> 3) : 0;
}

void VornBuilder::GetInstancePixelOffset(uint16_t id, int16_t* x, int16_t* y, int16_t* z) {
  const MapPop* p = InstanceOf(id);
  const uint16_t names[3] = {kPredefPixelX, kPredefPixelY, kPredefPixelZ};
  int16_t* outs[3] = {x, y, z};
  int16_t values[3] = {0, 0, 0};
  // Marks the axes the instance sets itself. Its settings are read first, so the pass over the
  // type's settings must skip those axes or it would overwrite them.
  bool set[3] = {false, false, false};
  for (int i = 0; i < 3; i++) {
    if (const MapPopEntry* e = InstanceSetting(p, names[i])) {
      values[i] = ClampToShort(ValueNumber(e->value));
      set[i] = true;
    }
  }
  ForEachBuiltinSetting(InstanceTypeRecord(p), [&](uint16_t name, const Value& v) {
    for (int i = 0; i < 3; i++)
      if (name == names[i] && !set[i]) values[i] = ClampToShort(ValueNumber(v));
  });
  for (int i = 0; i < 3; i++)
    if (outs[i]) *outs[i] = values[i];
}

void VornBuilder::GetInstanceBounds(uint16_t id, int16_t* stepX, int16_t* stepY, int16_t* boundX,
                                    int16_t* boundY, int16_t* width, int16_t* height) {
  uint16_t iconWidth = 32, iconHeight = 32;
  BuilderGetMapIconSize(&iconWidth, &iconHeight);
  int sx = 0, sy = 0, bx = 0, by = 0, w = iconWidth, h = iconHeight;
  const MapPop* p = InstanceOf(id);
  // Applies one setting on top of the values so far, so order matters. Bounds resets offset and
  // size together: bounds 16 followed by bound x 4 gives a 16 by 16 box at x 4, while the reverse
  // order loses the 4.
  auto apply = [&](uint16_t name, const Value& v) {
    float f = ValueNumber(v);
    switch (name) {
      case kPredefBounds: ApplyBoundsValue(v, iconWidth, iconHeight, &bx, &by, &w, &h); break;
      case kPredefStepX: sx = ClampToShort(f); break;
      case kPredefStepY: sy = ClampToShort(f); break;
      case kPredefBoundX: bx = ClampToShort(f); break;
      case kPredefBoundY: by = ClampToShort(f); break;
      case kPredefBoundWidth: w = ClampToUShort(f); break;
      case kPredefBoundHeight: h = ClampToUShort(f); break;
      default: break;
    }
  };
  ForEachBuiltinSetting(InstanceTypeRecord(p), apply);
  const uint16_t own[] = {kPredefStepX, kPredefStepY, kPredefBoundX,
                          kPredefBoundY, kPredefBoundWidth, kPredefBoundHeight};
  // The instance's own settings are applied after the type's so that they win.
  for (uint16_t name : own)
    if (const MapPopEntry* e = InstanceSetting(p, name)) apply(name, e->value);
  if (stepX) *stepX = ClampShortInt(sx);
  if (stepY) *stepY = ClampShortInt(sy);
  // Offsets and sizes taken from a location text have not been limited yet, so the narrowing to 16
  // bits happens here for all of them.
  if (boundX) *boundX = ClampShortInt(bx);
  if (boundY) *boundY = ClampShortInt(by);
  // A width of 40000 arrives as -25536; the receiver has to read the 16 bits as unsigned.
  if (width) *width = ClampSizeInt(w);
  if (height) *height = ClampSizeInt(h);
}

uint8_t VornBuilder::GetInstanceTextGlyph(uint16_t id, uint8_t* fgR, uint8_t* fgG, uint8_t* fgB,
                                       uint8_t* bgR, uint8_t* bgG, uint8_t* bgB,
                                       uint8_t* attribute) {
  // Light grey on black is written first, so the outputs are defined on the early returns of 255,
  // which mean no glyph.
  if (fgR) *fgR = 192;
  if (fgG) *fgG = 192;
  if (fgB) *fgB = 192;
  if (bgR) *bgR = 0;
  if (bgG) *bgG = 0;
  if (bgB) *bgB = 0;
  if (attribute) *attribute = 0;
  const MapPop* p = InstanceOf(id);
  bool found = false;
  const char* text = SettingText(p, kPredefText, &found);
  if (!text) {
    const ObjectTypeRecord* r = InstanceTypeRecord(p);
    text = r ? StringText(r->text) : nullptr;
  }
  // An empty text set on the instance ends here without a glyph: it is not null, so the type's
  // text was not consulted.
  if (!text || !*text) return 255;
  TextGlyph g;
  if (!FirstTextGlyph(text, &g)) return 255;
  if (fgR) *fgR = g.fg[0];
  if (fgG) *fgG = g.fg[1];
  if (fgB) *fgB = g.fg[2];
  if (bgR) *bgR = g.bg[0];
  if (bgG) *bgG = g.bg[1];
  if (bgB) *bgB = g.bg[2];
  if (attribute) *attribute = g.attribute;
  return g.character;
}

uint16_t VornBuilder::GetIconInstance(uint16_t id) {
  uint16_t icon = GetInstanceIcon(id);
  if (icon == kNoTableId) return kNoTableId;
  MapPop plain;
  InitMapPop(&plain);
  // The entry has the icon resource as its value where ordinary instances have a type.
  plain.value = MakeValue(icon, kValResource);
  return InternMapPop(&plain);
}

uint16_t VornBuilder::ParseInstance(const char* text) {
  // Cleared first so that the test at the end sees only errors raised by this parse.
  BuilderSetErr(false);
  if (!text || !GlobalLexer) return kNoTableId;
  QZToken saved = MakeQZToken(kEof);
  // The scan below overwrites the current token, so a copy is kept to put back afterwards.
  QZToken::Assign(&saved, &FrontEnd.token);
  // Read as a map file reads its instances: line ends and an unclosed brace never touch the
  // block structure of later reads.
  QZLexerBlockState blocks;
  blocks.Save(GlobalLexer, true);
  GlobalLexer->parenDepth = 1;
  GlobalLexer->PushTextPlain(text);
  // Loads the first token of the text, which ParseMapInstance starts from.
  ScanNext();
  uint16_t id = ParseMapInstance();
  // Has to be read before the old token is put back. Text left over after the instance makes the
  // whole parse fail.
  bool atEnd = FrontEnd.token.kind == kEof || FrontEnd.token.kind == kEnd;
  // The input is identified by the text pointer itself, and is removed even when the parse stopped
  // before its end.
  GlobalLexer->PopInputsTo(text);
  blocks.Restore();
  FrontEnd.token.Free();
  // The saved copy is handed over here, so it is not freed separately.
  FrontEnd.token = saved;
  return atEnd && !BuilderGetErr() ? id : kNoTableId;
}

// Returns the cache's own file handle, placed at the start of the entry's data. The caller must
// not close it, and a later call for the same cache moves its position. *cacheId is written only
// on success.
FILE* VornBuilder::OpenResource(uint16_t id, uint32_t* cacheId) {
  WorldResources* world = CompilerWorld();
  ResourceCache* cache = nullptr;
  CacheEntry* e = world ? world->EntryAndCacheAt(id, &cache) : nullptr;
  if (!e || !cache || !cache->file || fseek(cache->file, static_cast<long>(e->dataOffset), SEEK_SET) != 0) {
    CompileError(nullptr, "failed to read from cache");
    return nullptr;
  }
  if (cacheId) *cacheId = e->id;
  return cache->file;
}

void VornBuilder::GetResourceDirs(char*** list, uint32_t* count) {
  char** dirs = nullptr;
  *count = CollectFileDirs(&dirs);
  *list = dirs;
}

void VornBuilder::FreeStringList(char*** list, uint32_t* count) {
  if (!list) return;
  // The count is capped before it is narrowed, since a bare cast would turn 65536 into 0.
  uint16_t n = count ? static_cast<uint16_t>(*count > 0xFFFF ? 0xFFFF : *count) : 0;
  FreeTextArray(list, &n);
  if (count) *count = 0;
}
